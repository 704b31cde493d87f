// Parsers of received ancillary data: find the packets of HANC or VANC
// symbols line by line and record them in a table of contents, read single
// packets, and pull audio samples and channel presence out of audio packets.
//
// SD data is one word stream; HD data is a chroma and a luma stream
// interleaved word by word, chroma first. A packet's position is its symbol
// index in SD and its word-pair index in interleaved HD data.
#ifndef NURVO_MATRIX_ANCPARSER_H
#define NURVO_MATRIX_ANCPARSER_H

#include "Matrix/AncPacket.h"
#include "Matrix/KySdiSymbolPtr.h"

class AncParser
{
public:
    // An SD parser for codes 88 and 89, an HD parser otherwise; owned by the
    // caller. Null when out of memory.
    static AncParser* Create(const KyVideoStandard& vidStd);

    // Records the packets of symbols [start, n) in the table, the first line
    // numbered firstLine (HD HANC takes its numbers from the EAVs). The area
    // must begin with a timing reference. format is not used.
    virtual NURVO_RESULT Parse(const uint16_t* symbols, int n, int format, int space,
                               AncCacheToc& toc, int firstLine, int start) = 0;
    virtual ~AncParser() {}

    // Reads the packet at the pointer: the user words as they stand, no
    // further than the buffer the pointer spans; the checksum field is -1
    // when the checksum word lies behind the buffer. NURVO_E_INTERNAL when
    // the pointer is not on a whole ADF, DID, SDID and DC.
    template <class P>
    static NURVO_RESULT GetPacket(AncPacket& packet, KySdiSymbolPtr16bBase<P> ptr);
};

class SdAncParser : public AncParser
{
public:
    NURVO_RESULT Parse(const uint16_t* symbols, int n, int format, int space, AncCacheToc& toc,
                       int firstLine, int start) override;

    // Appends the samples of the requested channels of the ST 272 audio
    // packet at the pointer: count holds the capacity in samples on input
    // and the samples written on output, mask the requested channels on
    // input and those delivered on output. Only whole word triplets inside
    // the packet's user words and the buffer are read.
    static NURVO_RESULT GetAudio(void* buffer, int& count, int& mask, int format,
                                 KySdiSymbolPtr16bBase<SdiSymbolPropSD> ptr);
};

class HdAncParser : public AncParser
{
public:
    // Both streams, chroma first; the first failure is returned.
    NURVO_RESULT Parse(const uint16_t* symbols, int n, int format, int space, AncCacheToc& toc,
                       int firstLine, int start) override;
    // One stream (1 chroma, 2 luma) of interleaved data.
    virtual NURVO_RESULT Parse(const uint16_t* symbols, int n, int format, int space,
                               AncCacheToc& toc, int stream, int firstLine, int start);

    // The channels present in the ST 299-1 audio packet at the pointer (V
    // clear); the pointer is left on the first channel word (word 8).
    // NURVO_E_INTERNAL unless it is a whole packet with 24 user words.
    template <class P>
    static NURVO_RESULT GetAudioChannels(KySdiSymbolPtr16bBase<P>& ptr, int& mask);
};

//-----------------------------------------------------------------------------

template <class P>
NURVO_RESULT AncParser::GetPacket(AncPacket& packet, KySdiSymbolPtr16bBase<P> ptr)
{
    const int left = ptr.NumLeft();
    if (left < 6 || !AncCode::Is000(ptr[0]) || !AncCode::Is3FF(ptr[1]) || !AncCode::Is3FF(ptr[2]))
        return NURVO_E_INTERNAL;
    const int dc = ptr[5] & 0xFF;
    const NURVO_RESULT res = packet.Create(dc);
    if (res != NURVO_OK)
        return res;
    packet.m_Did = ptr[3] & 0xFF;
    packet.m_SdidOrDbn = ptr[4] & 0xFF;
    const int n = dc < left - 6 ? dc : left - 6;
    for (int i = 0; i < n; i++)
        packet.m_pUserWords[i] = ptr[6 + i];
    packet.m_NumUserWords = n;
    packet.m_Checksum = 6 + dc < left ? (ptr[6 + dc] & 0x1FF) : -1;
    return NURVO_OK;
}

template <class P>
NURVO_RESULT HdAncParser::GetAudioChannels(KySdiSymbolPtr16bBase<P>& ptr, int& mask)
{
    const int left = ptr.NumLeft();
    if (left < 31 || !AncCode::Is000(ptr[0]) || !AncCode::Is3FF(ptr[1]) || !AncCode::Is3FF(ptr[2])
        || (ptr[5] & 0xFF) != 24)
        return NURVO_E_INTERNAL;
    ptr += 8;
    mask = 0;
    for (int c = 0; c < 4; c++)
        if ((ptr[3 + 4 * c] & 0x10) == 0)
            mask |= 1 << c;
    return NURVO_OK;
}

#endif // NURVO_MATRIX_ANCPARSER_H
