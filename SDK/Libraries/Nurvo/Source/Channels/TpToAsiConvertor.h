// Line coding of a transport stream for an ASI output: every byte becomes an
// 8b/10b code group (running disparity kept), K28.5 commas fill the line of
// 27,000,000 symbols per second up to the set rate. Three placements: normal
// (stuffing spread between data symbols), burst (packets back to back,
// stuffing between packets) and on time (each packet when the 54 MHz time
// stamp in front of it is reached). Output: one 16-bit little-endian word per
// symbol, the first-transmitted bit in bit 0.
#ifndef NURVO_CHANNELS_TPTOASICONVERTOR_H
#define NURVO_CHANNELS_TPTOASICONVERTOR_H

#include "Nurvo.h"

#include <cstdint>

class TpToAsiConvertor
{
public:
    // 27,000,000 symbols per second x 1504 bits per 188-byte packet.
    static constexpr long long LINE = 40608000000LL;

    struct CodeEntry
    {
        uint16_t m_Code;
        uint16_t m_NextRd;
    };
    // Data code groups by byte x 2 + running disparity (0 RD-, 1 RD+), and
    // K28.5 by running disparity.
    static const CodeEntry* DataTable();
    static const CodeEntry* CommaTable();

    TpToAsiConvertor();
    virtual ~TpToAsiConvertor() {}

    NURVO_RESULT SetTxMode(int mode);
    NURVO_RESULT SetBitrate(KyFraction rate);
    NURVO_RESULT Start();
    void Stop() { m_Started = false; }
    NURVO_RESULT Convert(unsigned char const* in, int inLen, unsigned char* out, int outBytes, int& consumed,
                         int& produced);
    // One K28.5 (a stuffing symbol, as the line idles) at out: 2 bytes.
    void StuffComma(unsigned char* out);
    void ComputeTspLoad(int symbolBytes, int& tsBytes) const;
    NURVO_RESULT GetFlags(int& status, int& latched) const;
    NURVO_RESULT ClearFlags(int mask);

    // Whether a packet is under way (its next symbol is data); raw data has
    // no packets.
    bool InPacket() const { return m_Position != 0 && !m_Raw; }
    int InputPacketSize() const { return m_F0; }
    int OutputPacketSize() const { return m_F4; }
    // D, E and K of the rate (for checks).
    long long RateIncrement() const { return m_D; }
    long long RateModulus() const { return m_E; }
    int ForcedCommas() const { return m_K; }

private:
    // The packet start of the normal and burst placements; false when the
    // call must end.
    bool PacketStart(unsigned char const* in, int inLen, int& ip, uint16_t* out, int outSyms, int& op);
    void ConvertNormal(unsigned char const* in, int inLen, int& ip, uint16_t* out, int outSyms, int& op);
    void ConvertBurst(unsigned char const* in, int inLen, int& ip, uint16_t* out, int outSyms, int& op);
    void ConvertOnTime(unsigned char const* in, int inLen, int& ip, uint16_t* out, int outSyms, int& op);
    void PacketDone();
    void SyncError()
    {
        m_SyncErr = true;
        m_SyncErrLatched = true;
    }

    int m_F0 = -1;
    int m_F4 = -1;
    int m_F8 = -1;
    int m_Skip = 0;
    int m_Position = 0;
    bool m_Started = false;
    bool m_Burst = true;
    bool m_Raw = false;
    bool m_OnTime = false;
    bool m_SyncErr = false;
    bool m_SyncErrLatched = false;
    bool m_SyncChecked = false;
    int m_K = 0;
    int m_Commas = 0;
    int m_Rd = 0;
    int m_OtState = 0;
    int m_WindowBytes = 0;
    uint32_t m_Window = 0;
    uint32_t m_OutTime = 0;
    uint32_t m_PktTime = 0;
    bool m_FirstStamp = true;
    KyFraction m_Rate{-1, 1};
    long long m_D = -1;
    long long m_E = -1;
    long long m_A = -1;
};

#endif // NURVO_CHANNELS_TPTOASICONVERTOR_H
