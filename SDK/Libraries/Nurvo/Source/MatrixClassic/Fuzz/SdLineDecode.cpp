// Feeds arbitrary luma lines to the WSS and Line 21 decoders: the first byte
// picks the decoder, the rest are the samples, in a block of their exact size
// so that the sanitizers catch a read past the line.
#include "MatrixClassic/MxActionLine21.h"
#include "MatrixClassic/MxActionWss.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool wss = (data[0] & 1) != 0;
    const std::vector<uint8_t> line(data + 1, data + size);
    const int width = int(line.size());
    if (wss)
    {
        KyMxSdWss rec;
        Zod1_0::MxActionWssDec::DecodeLine(rec, line.data(), width);
        if (rec.m_NumBits > 14 || (rec.m_Type != 0 && rec.m_Type != 1))
            __builtin_trap();
    }
    else
    {
        KyMxLine21 rec;
        Zod1_0::MxActionLine21Dec::DecodeLine(rec, line.data(), width);
        if (rec.m_Byte1 < 0 || rec.m_Byte1 > 255 || rec.m_Byte2 < 0 || rec.m_Byte2 > 255)
            __builtin_trap();
    }
    return 0;
}
