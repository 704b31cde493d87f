// Matrix utility: logger thread, CRC-8, strides, clock and profiles.
#include "Matrix/MxUtility.h"

#include "Util/MxVidStdPropsSdi.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

//-----------------------------------------------------------------------------
// Logger thread

MxUtilityLogger::~MxUtilityLogger()
{
    // Stopped here, while this class's work step still exists.
    Stop();
}

// Runs on the owner's thread before the new thread exists, so the lock and the event are in place
// when the first RunDoProc looks at them.
NURVO_RESULT MxUtilityLogger::StartBegin()
{
    m_pLinesLock = Xp::Instance()->NewCritSec();
    if (m_pLinesLock != nullptr)
        m_pLinesLock->Init();
    m_pLinesEvent = Xp::Instance()->NewEvent();
    if (m_pLinesEvent != nullptr)
        m_pLinesEvent->Init(false);
    return NURVO_OK;
}

// MxThread2::Stop calls this after the thread has finished, so the logger thread no longer waits
// on the event when it is closed. Lines queued after its last pass are dropped unprinted.
NURVO_RESULT MxUtilityLogger::StopEnd()
{
    MxCloseAndDelete(m_pLinesEvent);
    MxCloseAndDelete(m_pLinesLock);
    m_Lines.clear();
    m_NumLines = 0;
    return NURVO_OK;
}

void MxUtilityLogger::Log(const char* text)
{
    // The lock and event exist only while the thread runs: without them the
    // line has nobody to print it.
    if (m_pLinesLock == nullptr || m_pLinesEvent == nullptr)
        return;
    CritSecAutoLock lock(m_pLinesLock);
    m_Lines.emplace_back(text);
    m_NumLines++;
    // Several lines queued before the thread wakes leave a single signal. That is enough, because
    // RunDoProc takes the whole list at once.
    m_pLinesEvent->Set();
}

void MxUtilityLogger::RunDoProc()
{
    // The 100 ms limit brings an idle thread back to Run, which then checks the stop event.
    // Without it a stop would have to wait for the next log line.
    if (m_pLinesEvent == nullptr || m_pLinesEvent->WaitTimeout(100) != NURVO_OK)
        return;
    std::list<std::string> lines;
    {
        CritSecAutoLock lock(m_pLinesLock);
        // Only the swap happens under the lock. Printing follows outside it, so a slow DbgPrint
        // does not hold up threads that call Log.
        lines.swap(m_Lines);
        m_NumLines = 0;
    }
    while (!lines.empty())
    {
        const std::string line = lines.front();
        lines.pop_front();
        Xp::Instance()->DbgPrint(line.c_str());
    }
}

//-----------------------------------------------------------------------------
// MxUtility

MxUtility* MxUtility::Instance()
{
    // Built on first use, after the platform factory, and destroyed before it.
    static MxUtility instance;
    return &instance;
}

MxUtility::MxUtility() : m_pStartLock(Xp::Instance()->NewCritSec())
{
    if (m_pStartLock != nullptr)
        m_pStartLock->Init();
    // Each entry is the CRC of one byte, worked out bit by bit from the top. For i = 1, seven
    // shifts give 0x80 and the eighth drops the top bit and applies 0x1D, so entry 1 is 0x1D.
    for (int i = 0; i < 256; i++)
    {
        unsigned crc = static_cast<unsigned>(i);
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x1D) & 0xFF : (crc << 1) & 0xFF;
        m_CrcTable[i] = static_cast<unsigned char>(crc);
    }
}

MxUtility::~MxUtility()
{
    // The base destructor stops a thread that still runs after this. Its work step does not use
    // the start lock, so the lock may go first.
    MxCloseAndDelete(m_pStartLock);
}

void MxUtility::StartLogger()
{
    CritSecAutoLock lock(m_pStartLock);
    // Only the change from 0 to 1 starts the thread; further starts just raise the count, and each
    // needs its own StopLogger.
    if (m_StartCount++ == 0)
    {
        KyMxSchedulingArgs args;
        args.m_Policy = 0;
        args.m_Priority = 19;
        MxThread2::Start(args);
    }
}

void MxUtility::StopLogger()
{
    CritSecAutoLock lock(m_pStartLock);
    // The thread is awaited with the start lock held, so a StartLogger on another thread cannot
    // begin before the old thread and its event are gone.
    if (--m_StartCount == 0)
        MxThread2::Stop();
}

void MxUtility::Log(LogLevel enabled, LogLevel level, const char* sourceFile, unsigned line,
                    const char* format, ...)
{
    if (static_cast<int>(enabled) < static_cast<int>(level))
        return;
    // Tenths of milliseconds of UTC time.
    const long long t = MxTimer::Time() / 100;
    static long long origin = 0;
    static std::once_flag originOnce;
    std::call_once(originOnce, [t] { origin = t; });

    char text[MAX_LINE];
    int used = std::snprintf(text, sizeof(text), "%s(%d): [%.1lf ms] ", sourceFile != nullptr ? sourceFile : "",
                             static_cast<int>(line), static_cast<double>(t - origin) / 10.0);
    if (used < 0)
        return;
    // Room for the newline and the terminator: a longer line is cut.
    const int room = MAX_LINE - 1;
    // snprintf returns the length it wanted, which may exceed the buffer. The cap of 1022 keeps
    // the index inside the text and leaves vsnprintf at least one byte.
    if (used > room - 1)
        used = room - 1;
    va_list args;
    va_start(args, format);
    const int wrote = std::vsnprintf(text + used, static_cast<size_t>(room - used), format, args);
    va_end(args);
    // vsnprintf also reports the uncut length. After a 40-character prefix 983 bytes are left, so
    // a message of 2000 characters adds 982 and the newline lands at index 1022.
    if (wrote > 0)
        used += wrote < room - used ? wrote : room - used - 1;
    text[used] = '\n';
    text[used + 1] = '\0';
    Logger::Log(text);
}

unsigned char MxUtility::ComputeCrc8(const unsigned char* data, int length) const
{
    unsigned char crc = 0xFF;
    // The remainder so far and the next byte together pick the table entry. A single byte 0xFE
    // gives index 0xFF ^ 0xFE = 1 and so 0x1D. Null data or a length of 0 returns the initial
    // 0xFF.
    for (int i = 0; data != nullptr && i < length; i++)
        crc = m_CrcTable[crc ^ data[i]];
    return crc;
}

int MxUtility::ToStride(int bytes, int alignment)
{
    // An alignment of 0 or less aligns nothing.
    if (alignment <= 0)
        return bytes;
    // Division instead of a bit mask allows alignments that are no power of two: 100 bytes at 48
    // give 147 / 48 = 3, so 144.
    return ((bytes + alignment - 1) / alignment) * alignment;
}

int MxUtility::ToStride(KyMxPixelFormat format, int plane, int width, int alignment)
{
    int bytes = 0;
    switch (format)
    {
    case KY_PXFMT_UYVY422_8B: case KY_PXFMT_YUYV422_8B: case KY_PXFMT_Y_16B: case KY_PXFMT_YUV422P2_16B:
        bytes = 2 * width;
        break;
    case KY_PXFMT_UYVY422_10B: case KY_PXFMT_UYVY422_10B_NBO: case KY_PXFMT_YUYV422_10B:
        // Two 10-bit symbols per pixel, rounded up to whole bytes: 3 pixels are 60 bits and take 8
        // bytes.
        bytes = (20 * width + 7) / 8;
        break;
    case KY_PXFMT_UYVY422_16B: case KY_PXFMT_YUYV422_16B:
        bytes = 4 * width;
        break;
    case KY_PXFMT_Y_8B: case KY_PXFMT_YUV422P2_8B: case KY_PXFMT_YUV420P2_8B:
        bytes = width;
        break;
    case KY_PXFMT_YUV422P_8B:
        // Planes after the first hold half as many samples, rounded up so that an odd width keeps
        // its last one: width 5 gives 3.
        bytes = plane == 0 ? width : (width + 1) / 2;
        break;
    case KY_PXFMT_YUV422P_16B:
        bytes = plane == 0 ? 2 * width : 2 * ((width + 1) / 2);
        break;
    case KY_PXFMT_BGR_8B:
        bytes = 3 * width;
        break;
    case KY_PXFMT_V210:
        // Three symbols share a 32-bit word, and a started word counts in full: 1280 pixels are
        // 2560 symbols, 854 words and 3416 bytes.
        bytes = ((2 * width + 2) / 3) * 4;
        break;
    // An unlisted format keeps 0 bytes, and the stride stays 0 at any positive alignment.
    default:
        break;
    }
    return ToStride(bytes, alignment);
}

int MxUtility::PixelFmt2NumPlanes(KyMxPixelFormat format)
{
    switch (format)
    {
    case KY_PXFMT_UYVY422_8B: case KY_PXFMT_UYVY422_10B: case KY_PXFMT_UYVY422_16B:
    case KY_PXFMT_UYVY422_10B_NBO: case KY_PXFMT_YUYV422_8B: case KY_PXFMT_YUYV422_10B:
    case KY_PXFMT_YUYV422_16B: case KY_PXFMT_Y_8B: case KY_PXFMT_Y_16B: case KY_PXFMT_BGR_8B:
    case KY_PXFMT_V210:
        return 1;
    case KY_PXFMT_YUV422P2_8B: case KY_PXFMT_YUV422P2_16B: case KY_PXFMT_YUV420P2_8B:
        return 2;
    // Three planes is also the answer for an unlisted format, which IsPlanar therefore reports as
    // planar.
    default:
        return 3;
    }
}

bool MxUtility::IsPlanar(KyMxPixelFormat format)
{
    return PixelFmt2NumPlanes(format) > 1;
}

int MxUtility::PixelFmt2DataFormat(KyMxPixelFormat format)
{
    // UYVY and YUYV of one depth share a value, so the result does not tell the symbol order.
    // Formats with several planes, V210 and BGR get -1.
    switch (format)
    {
    case KY_PXFMT_UYVY422_8B: case KY_PXFMT_YUYV422_8B: case KY_PXFMT_Y_8B:
        return 32;
    case KY_PXFMT_UYVY422_10B: case KY_PXFMT_YUYV422_10B:
        return 64;
    case KY_PXFMT_UYVY422_16B: case KY_PXFMT_YUYV422_16B: case KY_PXFMT_Y_16B:
        return 128;
    case KY_PXFMT_UYVY422_10B_NBO:
        return 256;
    default:
        return -1;      // no transfer format
    }
}

int MxUtility::VidStd2FrameRate(const KyVideoStandard& vidStd)
{
    const int code = vidStd.m_VidStd;
    if (code < 50 || code > 89)
        return -1;
    // The variant is set to 0, so only the code decides the rate.
    const KyFractionInt fps = MxVidStdPropsSdi::Fps(KyVideoStandard{code, 0});
    // 23.976 shows as 2398, 29.97 as 2997, 59.94 as 5994.
    return static_cast<int>((100LL * fps.m_Num + fps.m_Den / 2) / fps.m_Den);
}

const char* NurvoMxFrameStatus2Str(KyMxFrameStatus status)
{
    static const char* const NAMES[10] = {
        "KY_FRMSTATUS_OK",        "KY_FRMSTATUS_SKIPPED",   "KY_FRMSTATUS_DISABLED",
        "KY_FRMSTATUS_DUPLICATE", "KY_FRMSTATUS_LATE",      "KY_FRMSTATUS_NO_SIGNAL",
        "KY_FRMSTATUS_WRONG_VIDSTD", "KY_FRMSTATUS_DEV_DISCONNECTED",
        "KY_FRMSTATUS_ERROR_INTERNAL", "KY_FRMSTATUS_INVALID",
    };
    // The number of the status is the index into NAMES, so the order of the names must follow the
    // enum's values.
    const int value = static_cast<int>(status);
    return value >= 0 && value < 10 ? NAMES[value] : "???";
}

//-----------------------------------------------------------------------------
// Clock and profiles

int64_t MxTimer::Time()
{
    KyDateTime now;
    now.FromUtcNow();
    const KyFraction us = now.m_Time * KyFraction(1000000);
    // Rounded down, also before 1970.
    long long whole = us.m_Num / us.m_Den;
    // Integer division cuts toward zero: -3 / 2 gives -1 with a remainder, and the step down makes
    // it -2.
    if (us.m_Num % us.m_Den != 0 && us.m_Num < 0)
        whole--;
    return whole;
}

MxProfile::MxProfile()
{
    for (Stats& stats : m_Stats)
        stats.m_FramePeriod = 0;
    // Sets a period of 1000000 / 50 = 20000 microseconds until the owner calls Init with its own
    // rate.
    Init(KyFractionInt{50, 1});
}

void MxProfile::Init(const KyFractionInt& frameRate)
{
    Clear();
    // A rate of 0 has no period: the period stays.
    if (frameRate.m_Num == 0)
        return;
    const int64_t period = static_cast<int64_t>(frameRate.m_Den) * 1000000 / frameRate.m_Num;
    for (Stats& stats : m_Stats)
        stats.m_FramePeriod = period;
}

void MxProfile::Clear()
{
    for (Stats& stats : m_Stats)
    {
        stats.m_Sum = 0;
        stats.m_Max = 0;
        // The largest value, so that the first sample becomes the minimum. It stays there while
        // m_Count is 0.
        stats.m_Min = ~0ULL;
        stats.m_Count = 0;
        stats.m_Lag = 0;
        stats.m_PeakLag = 0;
    }
    m_HadPauses = false;
    m_Paused = false;
    m_StartTime = 0;
    m_PauseStart = 0;
    m_PausedTime = 0;
    m_LastActiveTime = 0;
}

void MxProfile::Start()
{
    m_Paused = false;
    m_StartTime = MxTimer::Time();
    m_PausedTime = 0;
}

void MxProfile::Pause()
{
    // A second Pause must not move the start of the pause, or the time before it would count as
    // active.
    if (m_Paused)
        return;
    m_PauseStart = MxTimer::Time();
    m_Paused = true;
}

void MxProfile::Resume()
{
    if (!m_Paused)
        return;
    m_PausedTime += MxTimer::Time() - m_PauseStart;
    m_Paused = false;
}

// Needs a Start before it, since the elapsed time counts from m_StartTime. Started at 0, paused
// from 300 to 500 and stopped at 1000, a sample has 1000 elapsed and 800 active.
void MxProfile::Stop()
{
    if (m_PausedTime != 0)
        m_HadPauses = true;
    const int64_t now = MxTimer::Time();
    const int64_t elapsed = now - m_StartTime;
    // A pause still open ends now, so its time is taken out of the active time as well.
    if (m_Paused)
    {
        m_PausedTime += now - m_PauseStart;
        m_Paused = false;
    }
    AddSample(elapsed, elapsed - m_PausedTime);
}

void MxProfile::Add(Stats& stats, uint64_t x)
{
    stats.m_Sum += x;
    if (x > stats.m_Max)
        stats.m_Max = x;
    if (x < stats.m_Min)
        stats.m_Min = x;
    // Time beyond the frame period carries over to the next sample, with one period as the floor.
    // At a period and lag of 20000, a sample of 30000 gives 29998; a following 10000 gives 19996,
    // which is raised to 20000.
    const int64_t lag = stats.m_Lag + static_cast<int64_t>(x) - stats.m_FramePeriod - 2;
    stats.m_Lag = lag > stats.m_FramePeriod ? lag : stats.m_FramePeriod;
    if (stats.m_Lag > stats.m_PeakLag)
        stats.m_PeakLag = stats.m_Lag;
    stats.m_Count++;
}

void MxProfile::AddSample(int64_t elapsed, int64_t active)
{
    // A clock stepped back gives no negative time.
    const uint64_t e = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
    const uint64_t a = active > 0 ? static_cast<uint64_t>(active) : 0;
    m_LastActiveTime = static_cast<int64_t>(a);
    // Decided once, before Add raises the count. The 100th sample sees 99 and puts both of its
    // times into the warm-up entries; asked again after the first Add, its active time would go to
    // entry 3.
    const bool warmUp = m_Stats[0].m_Count <= 99;
    Add(m_Stats[warmUp ? 0 : 1], e);
    Add(m_Stats[warmUp ? 2 : 3], a);
}
