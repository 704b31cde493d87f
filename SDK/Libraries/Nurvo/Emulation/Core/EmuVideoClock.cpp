/*
 * Derives card time from the host's steady clock as a stored base plus the real time since m_Epoch
 * times the factor. Load and Set share one parser; Set also moves the base, so that a new factor
 * affects only the time that follows.
 */
#include "Core/EmuVideoClock.h"

#include <cstdlib>
#include <thread>

EmuVideoClock::EmuVideoClock() : m_Epoch(std::chrono::steady_clock::now()) {}

namespace {

// The factor and the ideal flag of a `video-clock` text.
bool ParseVideoClock(const std::string& text, double& factor, bool& ideal)
{
    ideal = text == "ideal";
    factor = 1.0;
    if (text == "real" || text == "ideal")
        return true;
    // The whole text must be a number: empty text and trailing characters fail, and so does NaN,
    // which fails the comparisons.
    char* end = nullptr;
    factor = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && factor > 0.0 && factor <= 1000.0;
}

const char* const VideoClockError = "\"video-clock\" is real, ideal or a factor above 0 up to 1000";

} // namespace

bool EmuVideoClock::Load(const EmuSection& section, std::string& error)
{
    std::string text = "real";
    if (!section.GetString("video-clock", text, error))
        return false;
    double factor = 1.0;
    bool ideal = false;
    if (!ParseVideoClock(text, factor, ideal))
    {
        error = section.Where() + ": " + VideoClockError;
        return false;
    }
    m_Factor = factor;
    m_Ideal = ideal;
    return true;
}

bool EmuVideoClock::Set(const std::string& text, std::string& error)
{
    double factor = 1.0;
    bool ideal = false;
    if (!ParseVideoClock(text, factor, ideal))
    {
        error = VideoClockError;
        return false;
    }
    // Card time goes on from where it stands.
    const int64_t now = NowNs();
    m_Epoch = std::chrono::steady_clock::now();
    // The old factor must have been applied before this point. After 2 s at 0.25 the base becomes
    // 0.5 s; without it the new factor would rescale the past and card time would jump.
    m_EpochNs = now;
    m_Factor = factor;
    m_Ideal = ideal;
    return true;
}

int64_t EmuVideoClock::NowNs() const
{
    const auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_Epoch);
    return m_EpochNs + static_cast<int64_t>(static_cast<double>(real.count()) * m_Factor);
}

std::chrono::nanoseconds EmuVideoClock::RealOf(int64_t ns) const
{
    // At factor 0.25, 1 ms of card time takes 4 ms of real time.
    return std::chrono::nanoseconds(ns <= 0 ? 0 : static_cast<int64_t>(static_cast<double>(ns) / m_Factor));
}

// Returns at once when the time has passed. Later tries aim 50, 100 and 150 microseconds further,
// and after four it returns even if card time is still short.
void EmuVideoClock::SleepUntilNs(int64_t ns) const
{
    // The factor's rounding may leave card time a little short: sleep again.
    for (int tries = 0; tries < 4 && NowNs() < ns; ++tries)
        std::this_thread::sleep_until(m_Epoch + RealOf(ns - m_EpochNs) + std::chrono::microseconds(tries * 50));
}
