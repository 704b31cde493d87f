// Feeds arbitrary SDI symbols to the frame alignment check: the first byte
// picks the standard, the second the symbol form, the third how many bytes
// the buffer falls short of or exceeds a frame; the rest fills the start of
// the first and of the last line. The buffer is allocated to its exact size,
// so the sanitizers catch a read past it.
#include "Matrix/HdSdiUtil.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int code = 48 + data[0] % 44;     // 48 to 91: unknown and 4K codes too
    const int variant = (data[0] / 44) % 3;
    const int flags = data[1] << 1;         // any combination of the form bits
    const int delta = static_cast<int8_t>(data[2]);
    data += 3;
    size -= 3;
    const KyVideoStandard std{code, variant};
    KyVidStdInfo info;
    long long frameBytes = 4096;
    if (NurvoGetVidStdInfo(std, info) < 4096 && info.m_FrameNumSymbols > 0)
        frameBytes = (static_cast<long long>(HdSdiUtil::SymbolBits(flags)) * info.m_FrameNumSymbols + 7) / 8;
    const long long bytes = frameBytes + delta;
    if (bytes <= 0)
        return 0;
    std::vector<unsigned char> frame(static_cast<size_t>(bytes), 0);
    const size_t head = size / 2 < frame.size() ? size / 2 : frame.size();
    std::memcpy(frame.data(), data, head);
    if (info.m_NumLines > 0 && info.m_LineNumSymbols > 0)
    {
        const long long lastLine = static_cast<long long>(info.m_NumLines - 1) * info.m_LineNumSymbols
            * HdSdiUtil::SymbolBits(flags) / 8;
        if (lastLine < bytes)
        {
            const size_t room = static_cast<size_t>(bytes - lastLine);
            const size_t tail = size - head < room ? size - head : room;
            std::memcpy(frame.data() + lastLine, data + head, tail);
        }
    }
    const NURVO_RESULT result = HdSdiUtil::CheckFrameSync(frame.data(), static_cast<int>(bytes), std, flags);
    if (result != NURVO_OK && result != NURVO_E_OUT_OF_SYNC && result != NURVO_E_BUF_TOO_SMALL
        && result != NURVO_E_INVALID_VIDSTD)
        __builtin_trap();
    return 0;
}
