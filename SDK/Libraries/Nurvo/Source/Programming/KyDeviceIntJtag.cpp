// The internal device API: JTAG programming with Jam byte code.
//
// Placeholder: these operations answer NURVO_E_NOT_SUPPORTED until the JTAG
// runs are built.
#include "Programming/KyDeviceInt.h"

NURVO_RESULT KyDeviceInt::EepromExecuteJtag(const unsigned char* image, uint32_t size,
                                            const char* action, void* context,
                                            pKyMsgCallback msgCallback,
                                            pKyProgressCallback progressCallback, bool verify,
                                            bool bypass)
{
    (void)image;
    (void)size;
    (void)action;
    (void)context;
    (void)msgCallback;
    (void)progressCallback;
    (void)verify;
    (void)bypass;
    return IsAttached() ? NURVO_E_NOT_SUPPORTED : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT KyDeviceInt::EepromEraseJtag(const unsigned char* image, int size, void* context,
                                          pKyMsgCallback msgCallback,
                                          pKyProgressCallback progressCallback, bool verify,
                                          bool bypass)
{
    return EepromExecuteJtag(image, static_cast<uint32_t>(size), "ERASE", context, msgCallback,
                             progressCallback, verify, bypass);
}

NURVO_RESULT KyDeviceInt::EepromEraseJtag(const unsigned char* image, int size, bool verify,
                                          bool bypass)
{
    return EepromEraseJtag(image, size, nullptr, nullptr, nullptr, verify, bypass);
}

NURVO_RESULT KyDeviceInt::EepromProgramJtag(const unsigned char* image, int size, void* context,
                                            pKyMsgCallback msgCallback,
                                            pKyProgressCallback progressCallback, bool verify,
                                            bool bypass)
{
    return EepromExecuteJtag(image, static_cast<uint32_t>(size), "PROGRAM", context, msgCallback,
                             progressCallback, verify, bypass);
}

NURVO_RESULT KyDeviceInt::EepromProgramJtag(const unsigned char* image, int size, bool verify,
                                            bool bypass)
{
    return EepromProgramJtag(image, size, nullptr, nullptr, nullptr, verify, bypass);
}
