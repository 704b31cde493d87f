// Driver status codes of the emulated drivers. A driver answers a request
// with 0, with -1 and an errno value, or with its own status as a negative
// number; the library's driver access maps the status to a result code.
#ifndef NURVO_EMULATION_EMUSTATUS_H
#define NURVO_EMULATION_EMUSTATUS_H

enum EmuStatus : int
{
    EMU_ST_OUT_OF_MEM = 65538,
    EMU_ST_TOO_LONG = 65539,
    EMU_ST_INVALID_ARG = 65540,
    EMU_ST_NOT_SUPPORTED = 65541,
    EMU_ST_NOT_FOUND = 65542,
    EMU_ST_TIMEOUT = 65543,
    EMU_ST_NOT_INITIALIZED = 65544,
    EMU_ST_CONFIG = 65545,
    EMU_ST_IN_USE = 65546,
    EMU_ST_OUT_OF_RESOURCES = 65547,
    EMU_ST_DEVICE = 65549,           // hardware or image fault
    EMU_ST_BUSY = 65551,
    EMU_ST_NOT_STARTED = 65553,
    EMU_ST_BUF_TOO_SMALL = 65556,
    EMU_ST_BUF_TOO_LARGE = 65557,
    EMU_ST_EXCL_ACCESS_REQD = 65560,
    EMU_ST_LOCKED = 65561,
};

// The ioctl return value of a failed request.
inline int EmuFail(int status)
{
    return -status;
}

#endif // NURVO_EMULATION_EMUSTATUS_H
