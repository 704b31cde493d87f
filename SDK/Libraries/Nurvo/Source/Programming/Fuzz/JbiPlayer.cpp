// Fuzzes the Jam player: CRC check and execution of arbitrary bytes with a
// null JTAG back end and tight run limits.
#include "Programming/JbiPlayer.h"

#include <cstddef>
#include <cstdint>

namespace {

bool Prepare()
{
    // No hooks: no cycles, TDO reads 0, texts and delays are dropped.
    jbi_set_hooks(nullptr);
    JbiLimits limits = jbi_default_limits();
    limits.MaxMemoryBytes = 16u << 20;
    limits.MaxSteps = 200000;
    limits.MaxTckCycles = 4000000;
    limits.MaxDelayMicroseconds = 1000000;
    jbi_set_limits(&limits);
    return true;
}

const char* const InitList[] = {"DO_PROGRAM=1", "DO_VERIFY=0", "DO_SECURE=1", "DO_BLANKCHECK=1", "COUNT=3", nullptr};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool prepared = Prepare();
    (void)prepared;
    unsigned short expected = 0, actual = 0;
    jbi_check_crc(data, static_cast<long>(size), &expected, &actual);
    long errorAddress = 0;
    int exitCode = 0, format = 0;
    jbi_execute(data, static_cast<long>(size), nullptr, 0, "PROGRAM", InitList, 1, &errorAddress, &exitCode, &format);
    return 0;
}
