// The frame check of the classic SD-SDI channels as FindFrame calls it on a
// frame read from the FIFO: the frame after its time-stamp words, with the
// format flags of the receive mode (and those of the SDI-over-IP channel).
// Each frame starts as a black frame in sync, then the input's byte errors
// are applied and its length may be off. The check reads nothing past the
// frame (which ends where its buffer ends) and accepts every frame that was
// left in sync. The block-based channels' check has its own target
// (Matrix/Fuzz/CheckFrameSync.cpp).
#include "Channels/Fuzz/ConverterRing.h"
#include "Matrix/KySdiUtility.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Room for the largest frame checked; frames end at its end.
constexpr size_t Capacity = 4u << 20;

unsigned char* Tail(size_t bytes)
{
    static unsigned char* buffer = new unsigned char[Capacity];
    return buffer + (Capacity - bytes);
}

// Applies the rest of the input as byte errors: (offset, xor) pairs, the
// offset mostly near a line start. True when anything changed.
bool Corrupt(fuzz::Input& in, unsigned char* data, long long bytes, long long lineBytes)
{
    bool changed = false;
    while (in.Left() >= 4)
    {
        const uint8_t kind = in.Byte();
        const int a = in.Int(65536);
        const uint8_t x = in.Byte();
        long long at = (kind & 1) != 0 ? static_cast<long long>(a) * (lineBytes > 0 ? lineBytes : 1) + kind / 2 % 16
                                       : static_cast<long long>(a) * 97;
        at %= bytes;
        data[at] = static_cast<unsigned char>(data[at] ^ x);
        changed = changed || x != 0;
    }
    return changed;
}

void CheckSd(fuzz::Input& in)
{
    // The format flags the classic channels derive from the receive mode,
    // and those of the SDI-over-IP channel.
    static const int Flags[] = {0x49, 0x51, 0x4A, 0x52, 0x29, 0x31, 0x2A, 0x32, 0x21, 0x41, 0x89, 0x91};
    const uint8_t setup = in.Byte();
    const int flags = Flags[setup % 12];
    const int delta = (setup & 0x80) != 0 ? static_cast<int>(in.Byte() % 5) - 2 : 0;
    int frameBytes = KySdiUtility::GetFrameSizeBytes(flags);
    const bool sized = frameBytes > 0;
    if (!sized)
        frameBytes = 4 * (1 + in.Int(4096));
    const long long bytes = static_cast<long long>(frameBytes) + 4LL * delta;
    if (bytes < 4)
        return;
    auto* frame = reinterpret_cast<unsigned int*>(Tail(static_cast<size_t>(bytes)));
    std::memset(frame, 0, static_cast<size_t>(bytes));
    bool inSync = false;
    if (sized && delta >= 0)
    {
        int made = frameBytes;
        inSync = KySdiUtility::CreateBlackFrame(frame, made, flags) == NURVO_OK;
    }
    const bool changed = Corrupt(in, reinterpret_cast<unsigned char*>(frame), bytes, 1728 * 10 / 8);
    KySdiUtility utility(true);
    const NURVO_RESULT result = utility.CheckFrameSync(frame, static_cast<int>(bytes), flags);
    if (!sized && result != NURVO_E_UNSUP_FORMAT)
        std::abort();
    if (inSync && !changed && delta == 0 && result != NURVO_OK)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    CheckSd(in);
    return 0;
}
