// Messages and progress of the long flash operations, sent through the
// caller's optional callbacks.
#ifndef NURVO_PROGRAMMING_FLASHREPORTER_H
#define NURVO_PROGRAMMING_FLASHREPORTER_H

#include "Programming/KyDeviceInt.h"

#include <cstdint>

class FlashReporter
{
public:
    FlashReporter(void* context, pKyMsgCallback msgCallback, pKyProgressCallback progressCallback)
        : m_pContext(context), m_pMsgCallback(msgCallback), m_pProgressCallback(progressCallback)
    {}

    // One message, formatted into a buffer of size wide characters (longer
    // texts are cut).
    void Say(const wchar_t* text);
    void Say(int size, const wchar_t* format, ...);
    // The percentage, truncated.
    void Progress(double percentage);

    // Compares what was written with what was read back from the flash at
    // the byte address, reporting each run of differing bytes: its first
    // address and, for a run of two or more bytes that ends before the data
    // do, its last. True when they differ.
    bool ReportDifferences(const uint8_t* expected, const uint8_t* read, uint32_t count,
                           uint32_t address);

private:
    void* m_pContext;
    pKyMsgCallback m_pMsgCallback;
    pKyProgressCallback m_pProgressCallback;
};

#endif // NURVO_PROGRAMMING_FLASHREPORTER_H
