// Messages and progress of the long flash operations.
#include "Programming/FlashReporter.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

// Formatted messages of the verification.
constexpr int VerifyMessageSize = 128;

} // namespace

void FlashReporter::Say(const wchar_t* text)
{
    if (m_pMsgCallback != nullptr)
        m_pMsgCallback(m_pContext, text);
}

void FlashReporter::Say(int size, const wchar_t* format, ...)
{
    // A size of 0 or less must return here, because text.back() below needs a buffer with at least
    // one element.
    if (m_pMsgCallback == nullptr || size <= 0)
        return;
    std::vector<wchar_t> text(static_cast<size_t>(size), L'\0');
    va_list args;
    va_start(args, format);
    // A text that does not fit is cut; the buffer stays terminated.
    if (std::vswprintf(text.data(), text.size(), format, args) < 0)
        text.back() = L'\0';
    va_end(args);
    m_pMsgCallback(m_pContext, text.data());
}

void FlashReporter::Progress(double percentage)
{
    if (m_pProgressCallback != nullptr)
        m_pProgressCallback(m_pContext, static_cast<int>(percentage));
}

// Counts the differing bytes seen in a row, so that messages go out only where a run starts or
// ends. With address 0x100 and bytes 2 to 4 differing, i = 2 reports 0x102, and i = 5, where run
// is 3, reports 0x104 as the last address.
bool FlashReporter::ReportDifferences(const uint8_t* expected, const uint8_t* read,
                                      uint32_t count, uint32_t address)
{
    if (std::memcmp(expected, read, count) == 0)
        return false;
    uint32_t run = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (expected[i] != read[i])
        {
            if (run++ == 0)
                Say(VerifyMessageSize, L"Verification failed from address 0x%08X...", address + i);
            continue;
        }
        // After a run of 1 the first message has already named the only bad address; 0 means no
        // run is open.
        if (run >= 2)
            Say(VerifyMessageSize, L"To address 0x%08X.", address + i - 1);
        run = 0;
    }
    return true;
}
