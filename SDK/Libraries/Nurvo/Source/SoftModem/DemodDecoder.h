// Decoders that every delivery of a demodulated stream passes through: the
// plain pass-through and the DAB+ superframe decoder.
#ifndef NURVO_DEMODDECODER_H
#define NURVO_DEMODDECODER_H

#include "Nurvo.h"

#include <cstdint>
#include <vector>

struct RvRs;

// A CRC register of m_Width bits, most significant bit first.
struct CrcGenerator
{
    int m_Width;
    int m_Polynomial;
    int m_Init;
    int m_FinalXor;
    int m_Mask;
    int ComputeCrc(const uint8_t* data, int length) const;
};

typedef void (*DemodWriteFunc)(void* opaque, KyStreamSelPars& sel, const uint8_t* data, int length,
                               KyFractionInt64 time);

class DemodDecoder
{
public:
    virtual ~DemodDecoder() = default;
    virtual void Decode(const uint8_t* data, int length, DemodWriteFunc write, void* opaque, KyStreamSelPars& sel,
                        KyFractionInt64 time);
};

// DAB+ audio: five logical frames form a superframe protected by RS(120,110)
// columns and a Fire code; its AAC access units go out with ADTS headers.
class AacDecoder : public DemodDecoder
{
public:
    explicit AacDecoder(int bitRateKbps);
    ~AacDecoder() override;
    AacDecoder(const AacDecoder&) = delete;
    AacDecoder& operator=(const AacDecoder&) = delete;

    void Decode(const uint8_t* data, int length, DemodWriteFunc write, void* opaque, KyStreamSelPars& sel,
                KyFractionInt64 time) override;

private:
    int m_NumBytes = 0;
    std::vector<uint8_t> m_Buffer;      // 7 spare bytes, then one superframe
    RvRs* m_pRs = nullptr;
    int m_AudioBytes = 0;
    int m_N = 0;
};

#endif
