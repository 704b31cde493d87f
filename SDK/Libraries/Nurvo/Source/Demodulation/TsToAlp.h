// Reassembly of ATSC 3.0 link-layer (ALP) packets carried in TS packets on
// PID 0x2D: collects the data between two start packets and hands each
// whole ALP packet on, with the PLP id that a preceding marker packet
// (0x08 0x00 0x05 0xF1 ...) names.
#ifndef NURVO_DEMODULATION_TSTOALP_H
#define NURVO_DEMODULATION_TSTOALP_H

#include "Channels/TrpFmtConverter.h"

class TsToAlp
{
public:
    static constexpr int BUFFER_SIZE = 66560;
    static constexpr int ALP_PID = 0x2D;

    explicit TsToAlp(IConverterOutput& output);
    virtual ~TsToAlp();
    TsToAlp(const TsToAlp&) = delete;
    TsToAlp& operator=(const TsToAlp&) = delete;

    // Takes one 188-byte TS packet; ainca: signalling packets carry no
    // additional header of their own.
    void ExtractAlp(unsigned char const* packet, KyTimeOfDay time, bool ainca);
    // Hands on the whole ALP packets collected since the last start.
    void ForwardAlp(bool ainca);
    // Bytes collected and not yet handed on.
    int Fill() const { return m_Fill; }
    // A new reception: forgets the bytes collected and the PLP marker read
    // before it.
    void Restart();

private:
    void Reset();
    bool Append(unsigned char const* data, int count);
    // The length of the ALP packet at the data; 0 when it cannot be told
    // from the bytes left. Sets marker for an empty marker packet.
    int PacketLength(unsigned char const* data, int left, bool ainca, bool& marker);
    // Adds the header extension at the offset to the total; false when its
    // header does not lie within the bytes left.
    bool AddExtension(unsigned char const* data, int left, int at, int& total);

    unsigned char* m_pBuffer;
    int m_Fill = 0;
    int m_PlpId = -1;
    int m_State = 0;
    KyTimeOfDay m_StartTime;
    IConverterOutput* m_pOutput;
};

#endif // NURVO_DEMODULATION_TSTOALP_H
