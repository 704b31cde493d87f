/*
 * Decodes the MODCOD byte by table lookup and derives the length of the physical-layer frame from
 * the result. AcmToModPars picks the DVB-S2 table by position or the S2X tables by key;
 * NumSymbolsPerPlFrame feeds its modulation type to NumBitsPerSymbol and turns the bits per symbol
 * into slots and symbols. The functions keep no state, so they can be called in any order and from
 * several threads.
 */
#include "Channels/L3ModCod.h"

namespace {

// One DVB-S2 row. The row's position is the MODCOD less one, so rows must not be moved or left
// out; MODCODs 11, 17, 23 and 28 have no short frame.
struct Entry
{
    int m_ModType;
    int m_CodeRate;
    int m_Normal;       // frame bytes; -1 none
    int m_Short;
};

// DVB-S2 by MODCOD 1 to 28.
const Entry S2[28] = {
    {32, 7, 2001, 384},   {32, 8, 2676, 654},   {32, 9, 3216, 789},   {32, 0, 4026, 879},
    {32, 10, 4836, 1194}, {32, 1, 5380, 1329},  {32, 2, 6051, 1464},  {32, 3, 6456, 1554},
    {32, 4, 6730, 1644},  {32, 11, 7184, 1779}, {32, 12, 7274, -1},   {33, 10, 4836, 1194},
    {33, 1, 5380, 1329},  {33, 2, 6051, 1464},  {33, 4, 6730, 1644},  {33, 11, 7184, 1779},
    {33, 12, 7274, -1},   {34, 1, 5380, 1329},  {34, 2, 6051, 1464},  {34, 3, 6456, 1554},
    {34, 4, 6730, 1644},  {34, 11, 7184, 1779}, {34, 12, 7274, -1},   {35, 2, 6051, 1464},
    {35, 3, 6456, 1554},  {35, 4, 6730, 1644},  {35, 11, 7184, 1779}, {35, 12, 7274, -1},
};

// One S2X row. The key is the PLS code with its pilot bit cleared, hence always even.
struct S2xEntry
{
    int m_Key;
    int m_ModType;
    int m_CodeRate;
    int m_Bytes;
};

// Keys of normal frames stay below 216, which AcmToModPars relies on to tell the frame size. An
// even code in neither table, such as 176, is refused.
const S2xEntry S2xNormal[] = {
    {132, 32, 20, 2316}, {134, 32, 22, 3621}, {136, 32, 25, 4431}, {138, 60, 26, 4476}, {140, 60, 27, 4656},
    {142, 33, 29, 5151}, {144, 33, 32, 5601}, {146, 33, 34, 5826}, {148, 61, 0, 4026},  {150, 61, 24, 4296},
    {152, 61, 26, 4476}, {154, 34, 27, 4656}, {156, 34, 10, 4836}, {158, 61, 10, 4836}, {160, 34, 28, 5016},
    {162, 34, 29, 5151}, {164, 61, 1, 5376},  {166, 34, 32, 5601}, {168, 34, 34, 5826}, {170, 34, 36, 6276},
    {172, 34, 37, 6906}, {174, 62, 1, 5380},  {178, 35, 33, 5736}, {180, 35, 35, 5916}, {182, 35, 36, 6276},
    {184, 64, 33, 5736}, {186, 63, 35, 5916}, {190, 63, 36, 6276}, {194, 63, 3, 6456},  {198, 63, 4, 6730},
    {200, 65, 2, 6051},  {202, 65, 36, 6276}, {204, 67, 30, 5196}, {206, 67, 1, 5376},  {208, 67, 31, 5556},
    {210, 66, 33, 5736}, {212, 67, 35, 5916}, {214, 66, 2, 6051},
};

const S2xEntry S2xShort[] = {
    {216, 32, 18, 474},  {218, 32, 19, 519},  {220, 32, 21, 609},  {222, 32, 23, 924},  {224, 32, 24, 1059},
    {226, 32, 33, 1419}, {228, 33, 23, 924},  {230, 33, 24, 1059}, {232, 33, 27, 1149}, {234, 33, 33, 1419},
    {236, 34, 23, 924},  {238, 34, 24, 1059}, {240, 34, 27, 1149}, {242, 34, 10, 1194}, {244, 34, 33, 1419},
    {246, 35, 1, 1329},  {248, 35, 33, 1419},
};

// Returns false so that a caller can set the outputs and leave in one statement.
bool Fail(int& modType, int& codeRate, int& pilots, int& frameSize, int& frameBytes)
{
    modType = codeRate = pilots = frameSize = frameBytes = -1;
    return false;
}

} // namespace

namespace L3ModCod {

bool AcmToModPars(int acm, int& modType, int& codeRate, int& pilots, int& frameSize, int& frameBytes)
{
    // The pilot bit is masked out and bit 0 moves to the top. 34 gives key 16: MODCOD 4, normal
    // frame, 4026 bytes, with pilots; 36 gives key 18: the same MODCOD as a short frame, 879
    // bytes. 9 gives key 132, the first S2X row.
    const int key = ((acm >> 1) & 0x7E) + ((acm & 1) != 0 ? 128 : 0);
    if ((acm & 1) == 0)
    {
        const int modcod = key / 4;
        const bool isShort = (key & 2) != 0;
        // Five bits reach 31, so this also keeps the index inside the table.
        if (modcod < 1 || modcod > 28)
            return Fail(modType, codeRate, pilots, frameSize, frameBytes);
        const Entry& entry = S2[modcod - 1];
        const int bytes = isShort ? entry.m_Short : entry.m_Normal;
        if (bytes < 0)
            return Fail(modType, codeRate, pilots, frameSize, frameBytes);
        modType = entry.m_ModType;
        codeRate = entry.m_CodeRate;
        frameSize = isShort ? 8 : 0;
        frameBytes = bytes;
    }
    else
    {
        const S2xEntry* found = nullptr;
        for (const S2xEntry& entry : S2xNormal)
            if (entry.m_Key == key)
                found = &entry;
        for (const S2xEntry& entry : S2xShort)
            if (entry.m_Key == key)
                found = &entry;
        if (found == nullptr)
            return Fail(modType, codeRate, pilots, frameSize, frameBytes);
        modType = found->m_ModType;
        codeRate = found->m_CodeRate;
        // Short S2X rows start at key 216.
        frameSize = key >= 216 ? 8 : 0;
        frameBytes = found->m_Bytes;
    }
    pilots = (acm >> 1) & 1;
    return true;
}

int NumBitsPerSymbol(int modType)
{
    switch (modType)
    {
    case 32: return 2;
    case 33: case 60: return 3;
    case 34: case 61: return 4;
    case 35: case 62: return 5;
    case 63: case 64: return 6;
    case 65: return 7;
    case 66: case 67: return 8;
    default: return -1;
    }
}

// The fixed figures are 90 symbols per slot plus a 90-symbol header: 360 slots give 360 * 90 + 90
// = 32490.
int NumSymbolsPerPlFrame(int acm)
{
    if (acm < 8)
        return NumSymbolsPerDummyFrame;
    int modType = 0, codeRate = 0, pilots = 0, frameSize = 0, frameBytes = 0;
    if (!AcmToModPars(acm, modType, codeRate, pilots, frameSize, frameBytes))
        return -1;
    const int bits = NumBitsPerSymbol(modType);
    int slots = 0;
    int symbols = 0;
    if (frameSize == 8)
    {
        // The short rows of both tables use only modulation types of 2 to 5 bits.
        switch (bits)
        {
        case 2: slots = 90; symbols = 8190; break;
        case 3: slots = 60; symbols = 5490; break;
        case 4: slots = 45; symbols = 4140; break;
        case 5: slots = 36; symbols = 3330; break;
        default: return -1;
        }
    }
    else
    {
        switch (bits)
        {
        case 2: slots = 360; symbols = 32490; break;
        case 3: slots = 240; symbols = 21690; break;
        case 4: slots = 180; symbols = 16290; break;
        case 5: slots = 144; symbols = 13050; break;
        case 6: slots = 120; symbols = 10890; break;
        // 64800 bits at 7 per symbol fill 102.9 slots, rounded up to 103.
        case 7: slots = 103; symbols = 9360; break;
        case 8: slots = 90; symbols = 8190; break;
        default: return -1;
        }
    }
    // A block of 36 pilot symbols follows every 16 slots, but none comes after the last slot,
    // hence the minus one: 360 slots get 22 blocks, 792 symbols, making 33282.
    if (pilots != 0)
        symbols += (slots - 1) / 16 * 36;
    return symbols;
}

} // namespace L3ModCod
