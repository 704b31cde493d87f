// The packets a matrix frame's table of contents refuses, with the answer
// each gets, shared by the tests of the table and of both engines' frames;
// and a fill of a frame's packet store up to its refusal.
#ifndef NURVO_MATRIXDATA_TESTS_MXANCREFUSEDPACKETS_H
#define NURVO_MATRIXDATA_TESTS_MXANCREFUSEDPACKETS_H

#include "Nurvo.h"

#include <utility>
#include <vector>

struct MxAncRefusedPacket
{
    const char* m_What;
    int m_Dc;
    bool m_Words;               // user words given
    NURVO_RESULT m_Result;
};

inline const std::vector<MxAncRefusedPacket>& MxAncRefusedPackets()
{
    static const std::vector<MxAncRefusedPacket> cases = {
        {"a negative count", -1, true, NURVO_E_INVALID_SIZE},
        {"256 words", 256, true, NURVO_E_INVALID_SIZE},
        {"no words for its count", 4, false, NURVO_E_INVALID_ANC},
    };
    return cases;
}

// The packet of a case on a line: DID 0x61, SDID 0x01, the words given
// when the case has them (at least its count of them).
inline KyMxAncPacket MxAncPacketOf(const MxAncRefusedPacket& c, uint16_t* words, int line)
{
    KyMxAncPacket p;
    p.m_Did = 0x61;
    p.m_SdidOrDbn = 0x01;
    p.m_Dc = c.m_Dc;
    p.m_pUdw = c.m_Words ? words : nullptr;
    p.m_Line = line;
    return p;
}

// Adds 255-word packets until one is refused: its answer and the number
// added before it.
template <class Add>
std::pair<NURVO_RESULT, int> MxAncFillStore(Add add)
{
    std::vector<uint16_t> words(255, 0x200);
    KyMxAncPacket p = MxAncPacketOf({"255 words", 255, true, NURVO_OK}, words.data(), 10);
    for (int added = 0; added < 100000; added++)
    {
        const NURVO_RESULT result = add(p);
        if (result != NURVO_OK)
            return {result, added};
    }
    return {NURVO_OK, 100000};
}

#endif // NURVO_MATRIXDATA_TESTS_MXANCREFUSEDPACKETS_H
