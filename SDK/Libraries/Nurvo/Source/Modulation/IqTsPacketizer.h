// Packs 16-bit I/Q sample pairs into 188-byte transport-stream packets of
// 12-bit samples with frame-start markers, so that I/Q samples can travel
// to an ASI or IP port.
#ifndef NURVO_MODULATION_IQTSPACKETIZER_H
#define NURVO_MODULATION_IQTSPACKETIZER_H

#include "Nurvo.h"

#include <cstdint>
#include <vector>

class IqTsPacketizer
{
public:
    // 0: 61 pairs of 3 bytes after a 5-byte header; 1: 60 pairs in groups of
    // three little-endian words after an 8-byte header with PID and
    // continuity counter.
    enum SampleFormatType : int
    {
        FORMAT_0 = 0,
        FORMAT_1 = 1,
    };

    IqTsPacketizer();
    virtual ~IqTsPacketizer() = default;

    NURVO_RESULT Init(SampleFormatType format, int frameLength, int pid);
    // Packet bytes that CreateTsp calls on numPairs more pairs complete.
    int GetProducedSize(int numPairs) const;
    // Takes as many pairs (I first) as fit into the current packet; packet
    // is the completed packet or null.
    NURVO_RESULT CreateTsp(const uint16_t* samples, int numPairs, int& consumed, uint8_t*& packet);

    // One sample to its 12-bit field, with dither bit d.
    static int Quantize(int16_t s, int d);

private:
    uint8_t m_Packet[188];
    int m_Pid;
    int m_ContCount;
    uint16_t m_Staged[2 * 61];
    int m_NumStaged;
    SampleFormatType m_Format;
    int m_PairsPerPacket;
    int m_FrameLength;
    int m_SinceFrameStart;
    std::vector<uint16_t> m_QuantTable;
    int m_DitherAcc;
};

#endif
