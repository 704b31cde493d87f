// Services the matrix engines share: the matrix logger thread, CRC-8, stride
// and pixel-format helpers, the microsecond clock and frame-timing statistics.
#ifndef NURVO_MATRIX_MXUTILITY_H
#define NURVO_MATRIX_MXUTILITY_H

#include "Matrix/MxThread2.h"

#include <cstdint>
#include <list>
#include <string>

// The thread that prints the matrix log lines.
class MxUtilityLogger : public MxThread2
{
public:
    MxUtilityLogger() : MxThread2("Mx Log Thread") {}
    ~MxUtilityLogger() override;

    // Queues one finished line; dropped while the thread does not run.
    void Log(const char* text);

protected:
    NURVO_RESULT StartBegin() override;
    NURVO_RESULT StopEnd() override;
    void RunDoProc() override;

    std::list<std::string> m_Lines;
    size_t m_NumLines = 0;
    IXpCritSec* m_pLinesLock = nullptr;
    IXpEvent* m_pLinesEvent = nullptr;  // automatic reset
};

class MxUtility : public MxUtilityLogger
{
public:
    typedef MxUtilityLogger Logger;

    static MxUtility* Instance();

    // The logger thread runs from the first start to the stop that matches it.
    void StartLogger();
    void StopLogger();
    // Formats and queues a line when enabled is at least level.
    void Log(LogLevel enabled, LogLevel level, const char* sourceFile, unsigned line,
             const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 6, 7)))
#endif
        ;
    // CRC-8 with polynomial x^8 + x^4 + x^3 + x^2 + 1, initial value 0xFF,
    // no reflection and no final inversion.
    unsigned char ComputeCrc8(const unsigned char* data, int length) const;

    // Bytes of one line of one plane, rounded up to the alignment (-1 or 0:
    // none).
    static int ToStride(KyMxPixelFormat format, int plane, int width, int alignment);
    static int ToStride(int bytes, int alignment);
    static int PixelFmt2NumPlanes(KyMxPixelFormat format);
    static bool IsPlanar(KyMxPixelFormat format);
    // The data format of frame-buffer transfers of a packed format.
    static int PixelFmt2DataFormat(KyMxPixelFormat format);
    // Frames per second x 100; -1 for a standard without one.
    static int VidStd2FrameRate(const KyVideoStandard& vidStd);

    // Longest log line with its newline and terminator.
    static constexpr int MAX_LINE = 1024;

private:
    MxUtility();
    ~MxUtility() override;

    int m_StartCount = 0;
    IXpCritSec* m_pStartLock;
    unsigned char m_CrcTable[256];
};

// Microseconds of UTC time.
class MxTimer
{
public:
    static int64_t Time();
};

// Frame-timing statistics of a stage or callback phase: elapsed and active
// (pauses excluded) times of the warm-up (the first 100 samples) and after it.
class MxProfile
{
public:
    struct Stats
    {
        uint64_t m_Sum;
        uint64_t m_Max;
        uint64_t m_Min;
        uint64_t m_Count;
        int64_t m_FramePeriod;
        int64_t m_Lag;
        int64_t m_PeakLag;
    };

    MxProfile();
    virtual ~MxProfile() {}

    // Clears and sets the frame period; a rate of 0 keeps the period.
    void Init(const KyFractionInt& frameRate);
    void Clear();
    void Start();
    void Pause();
    void Resume();
    void Stop();
    // Times in microseconds; below 0 counts as 0.
    void AddSample(int64_t elapsed, int64_t active);

    Stats m_Stats[4];
    bool m_HadPauses;
    int64_t m_StartTime;
    int64_t m_PauseStart;
    int64_t m_PausedTime;
    bool m_Paused;
    int64_t m_LastActiveTime;

private:
    static void Add(Stats& stats, uint64_t x);
};

#endif // NURVO_MATRIX_MXUTILITY_H
