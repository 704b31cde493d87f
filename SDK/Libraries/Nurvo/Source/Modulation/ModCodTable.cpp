/*
 * Holds the MODCOD list as a constant table whose position is the MODCOD number, and looks it up
 * in both directions. At goes from number to entry, and DvbS2X_2TableIdx scans for the number that
 * fits a type, rate and frame. Unused numbers are filled with entries of -1, which keep the later
 * ones in place; the search refuses -1 as an argument so that it cannot match them.
 */
#include "Modulation/ModCodTable.h"

namespace ModCodTable {

namespace {

// E and XE are both empty and differ in the m_DvbS2X flag alone, so a caller detects an unused
// number by its -1 fields and not by the flag.
constexpr Entry E = {-1, -1, -1, false};
constexpr Entry XE = {-1, -1, -1, true};

constexpr Entry S2(int type, int rate, int frame)
{
    return {type, rate, frame, false};
}

constexpr Entry X(int type, int rate, int frame)
{
    return {type, rate, frame, true};
}

// Code-rate codes used below.
constexpr int R1_2 = 0, R2_3 = 1, R3_4 = 2, R4_5 = 3, R5_6 = 4, R1_4 = 7, R1_3 = 8, R2_5 = 9,
              R3_5 = 10, R8_9 = 11, R9_10 = 12, R1_5 = 16, R2_9 = 17, R11_45 = 18, R4_15 = 19,
              R13_45 = 20, R14_45 = 21, R9_20 = 22, R7_15 = 23, R8_15 = 24, R11_20 = 25,
              R5_9 = 26, R26_45 = 27, R28_45 = 28, R23_36 = 29, R29_45 = 30, R31_45 = 31,
              R25_36 = 32, R32_45 = 33, R13_18 = 34, R11_15 = 35, R7_9 = 36, R77_90 = 37;
// Frame codes as stored in m_FecFrame and expected in the fecFrame argument of the search.
constexpr int N = 0, M = 4, S = 8;

// The position is the number, so entries must not be inserted, removed or reordered. The first row
// fills 0 and 1, which makes S2(32, R1_4, N) number 2 and its S variant number 3.
const Entry kTable[NUM_ENTRIES] = {
    E, E,
    S2(32, R1_4, N), S2(32, R1_4, S), S2(32, R1_3, N), S2(32, R1_3, S),
    S2(32, R2_5, N), S2(32, R2_5, S), S2(32, R1_2, N), S2(32, R1_2, S),
    S2(32, R3_5, N), S2(32, R3_5, S), S2(32, R2_3, N), S2(32, R2_3, S),
    S2(32, R3_4, N), S2(32, R3_4, S), S2(32, R4_5, N), S2(32, R4_5, S),
    S2(32, R5_6, N), S2(32, R5_6, S), S2(32, R8_9, N), S2(32, R8_9, S),
    S2(32, R9_10, N), E,
    S2(33, R3_5, N), S2(33, R3_5, S), S2(33, R2_3, N), S2(33, R2_3, S),
    S2(33, R3_4, N), S2(33, R3_4, S), S2(33, R5_6, N), S2(33, R5_6, S),
    S2(33, R8_9, N), S2(33, R8_9, S), S2(33, R9_10, N), E,
    S2(34, R2_3, N), S2(34, R2_3, S), S2(34, R3_4, N), S2(34, R3_4, S),
    S2(34, R4_5, N), S2(34, R4_5, S), S2(34, R5_6, N), S2(34, R5_6, S),
    S2(34, R8_9, N), S2(34, R8_9, S), S2(34, R9_10, N), E,
    S2(35, R3_4, N), S2(35, R3_4, S), S2(35, R4_5, N), S2(35, R4_5, S),
    S2(35, R5_6, N), S2(35, R5_6, S), S2(35, R8_9, N), S2(35, R8_9, S),
    S2(35, R9_10, N), E,
    // 58: normal frames of the second generation's extensions
    X(32, R13_45, N), X(32, R9_20, N), X(32, R11_20, N), X(60, R5_9, N), X(60, R26_45, N),
    X(33, R23_36, N), X(33, R25_36, N), X(33, R13_18, N), X(61, R1_2, N), X(61, R8_15, N),
    X(61, R5_9, N), X(34, R26_45, N), X(34, R3_5, N), X(61, R3_5, N), X(34, R28_45, N),
    X(34, R23_36, N), X(61, R2_3, N), X(34, R25_36, N), X(34, R13_18, N), X(34, R7_9, N),
    X(34, R77_90, N), X(62, R2_3, N), XE, X(35, R32_45, N), X(35, R11_15, N),
    X(35, R7_9, N), X(64, R32_45, N), X(63, R11_15, N), XE, X(63, R7_9, N),
    XE, X(63, R4_5, N), XE, X(63, R5_6, N), X(65, R3_4, N),
    X(65, R7_9, N), X(67, R29_45, N), X(67, R2_3, N), X(67, R31_45, N), X(66, R32_45, N),
    X(67, R11_15, N), X(66, R3_4, N),
    // 100: short frames
    X(32, R11_45, S), X(32, R4_15, S), X(32, R14_45, S), X(32, R7_15, S), X(32, R8_15, S),
    X(32, R32_45, S), X(33, R7_15, S), X(33, R8_15, S), X(33, R26_45, S), X(33, R32_45, S),
    X(34, R7_15, S), X(34, R8_15, S), X(34, R26_45, S), X(34, R3_5, S), X(34, R32_45, S),
    X(35, R2_3, S), X(35, R32_45, S),
    // 117: very-low-SNR set
    X(57, R2_9, N), X(58, R1_5, M), X(58, R11_45, M), X(58, R1_3, M), X(59, R1_5, S),
    X(59, R11_45, S), XE, XE, XE,
    X(58, R1_5, S), X(58, R4_15, S), X(58, R1_3, S),
    XE, XE, XE, XE,
};

} // namespace

const Entry& At(int index)
{
    // Static, so the returned reference stays valid after the call. Numbers below 0 or from 133 up
    // get this empty entry instead of reading outside the table.
    static const Entry none = E;
    return index >= 0 && index < NUM_ENTRIES ? kTable[index] : none;
}

NURVO_RESULT DvbS2X_2TableIdx(int modType, int codeRate, int fecFrame, int& index)
{
    // Set before any check so that each error return leaves -1 in index.
    index = -1;
    if (modType == -1)
        return NURVO_E_INVALID_MODTYPE;
    if (codeRate == -1)
        return NURVO_E_INVALID_RATE;
    if (fecFrame == -1)
        return NURVO_E_FECFRAMESIZE;
    // These two flags record how far the best match got, which decides the error code after the
    // loop.
    bool typeSeen = false;
    bool rateSeen = false;
    for (int i = 1; i < NUM_ENTRIES; i++)
    {
        const Entry& e = kTable[i];
        if (e.m_ModType != modType)
            continue;
        typeSeen = true;
        // The rate counts as seen only within entries of the requested type; the same rate under
        // another type does not help.
        if (e.m_CodeRate != codeRate)
            continue;
        rateSeen = true;
        if (e.m_FecFrame == fecFrame)
        {
            index = i;
            return NURVO_OK;
        }
    }
    if (!typeSeen)
        return NURVO_E_INVALID_MODTYPE;
    // Type 33 with rate code 7 finds the type but not the rate and gives NURVO_E_INVALID_RATE.
    // Type 32 with rate code 12 and frame 8 finds both, since number 22 has frame 0, and gives
    // NURVO_E_FECFRAMESIZE.
    return rateSeen ? NURVO_E_FECFRAMESIZE : NURVO_E_INVALID_RATE;
}

} // namespace ModCodTable
