// The DVB-S2/S2X MODCOD table: entry n describes the modulation kit's
// MODCOD number n by modulation type, code rate and FEC frame.
#ifndef NURVO_MODULATION_MODCODTABLE_H
#define NURVO_MODULATION_MODCODTABLE_H

#include "Nurvo.h"

namespace ModCodTable {

constexpr int NUM_ENTRIES = 133;

struct Entry
{
    int m_ModType;
    int m_CodeRate;
    int m_FecFrame;
    bool m_DvbS2X;
};

// Entry n (0 to 132); an empty entry has type, rate and frame -1.
const Entry& At(int index);

// The first entry matching all three; index -1 and a code saying which of
// the three has no match otherwise.
NURVO_RESULT DvbS2X_2TableIdx(int modType, int codeRate, int fecFrame, int& index);

} // namespace ModCodTable

#endif
