// Input rows of the public matrix process on the emulated /dev/KyPcie4:
// a callback that keeps what each row's frames carried, and row
// configurations.
#ifndef NURVO_MATRIXMEMORYLESS_TESTS_MXMEMLESSROWRIG_H
#define NURVO_MATRIXMEMORYLESS_TESTS_MXMEMLESSROWRIG_H

#include "MxMemlessInputRig.h"
#include "Matrix/IMxFrame.h"
#include "MatrixMemoryless/MxFrame.h"
#include "MatrixMemoryless/MxPreProcessMemless.h"
#include "MatrixMemoryless/MxProcessMemless.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// What one callback saw of one row's frame.
struct MemlessSeen
{
    int64_t m_CbFrame = 0;      // the callback's frame number
    int m_NumSkipped = 0;
    int64_t m_FrameNo = -1;
    KyMxFrameStatus m_Status = KY_FRMSTATUS_OK;
    KyTimeOfDay m_Time;
    int m_Index = -1;           // the frame index its first DID 0x50 packet carries
    bool m_PictureOk = false;   // as the row's check found it
    std::vector<SdiAncPacket> m_Packets;
};

using MemlessCheck = std::function<bool(KyMxFrame& frame, int index)>;

// What a frame carries: number, status, time stamp, packets (with the frame
// index of the first DID 0x50 packet) and the check of its picture.
inline MemlessSeen MemlessLookAt(KyMxFrame* frame, const MemlessCheck& check)
{
    MemlessSeen s;
    if (frame == nullptr)
        return s;
    s.m_FrameNo = static_cast<IMxFrame*>(frame)->m_FrameNo;
    s.m_Status = frame->m_Status;
    s.m_Time = frame->m_TimeOfDay;
    if (frame->m_AuxDataValid)
    {
        // The VANC packets, then those of the HANC but for the embedded
        // audio's (DIDs 0xE0-0xE7), which fill it.
        thread_local std::vector<KyMxAncPacket> packets(8192);
        int vanc = 16;
        if (frame->AncGetPacket(-1, -1, packets.data(), vanc, 4, -1, 0, -1, -1) != NURVO_OK)
            vanc = 0;
        int hanc = static_cast<int>(packets.size()) - vanc;
        if (frame->AncGetPacket(-1, -1, packets.data() + vanc, hanc, 2, -1, 0, -1, -1) != NURVO_OK)
            hanc = 0;
        for (int i = 0; i < vanc + hanc && i < static_cast<int>(packets.size()); ++i)
            if (packets[static_cast<size_t>(i)].m_Did < 0xE0 || packets[static_cast<size_t>(i)].m_Did > 0xE7)
            {
                SdiAncPacket p;
                const KyMxAncPacket& packet = packets[static_cast<size_t>(i)];
                p.m_Did = packet.m_Did;
                p.m_Sdid = packet.m_SdidOrDbn;
                p.m_Line = packet.m_Line;
                p.m_Words.assign(packet.m_pUdw, packet.m_pUdw + packet.m_Dc);
                s.m_Packets.push_back(p);
                if (s.m_Index < 0 && p.m_Did == 0x50 && p.m_Words.size() >= 2)
                    s.m_Index = (p.m_Words[0] & 0xFF) | (p.m_Words[1] & 0xFF) << 8;
            }
    }
    s.m_PictureOk = check && s.m_Status == KY_FRMSTATUS_OK && check(*frame, s.m_Index);
    return s;
}

// Keeps what the callbacks see; a row's check of the picture runs in the
// callback (the frame's buffers are valid only there).
class MemlessCollector
{
public:
    using Check = MemlessCheck;

    explicit MemlessCollector(int numRows) : m_Rows(static_cast<size_t>(numRows)), m_Checks(m_Rows.size()) {}

    static void Callback(KyMxData* data, void* context) { static_cast<MemlessCollector*>(context)->OnData(*data); }

    void SetCheck(int row, Check check) { m_Checks[static_cast<size_t>(row)] = std::move(check); }
    // Waits until the first row has seen count frames; false after the
    // time-out (seconds of the wall clock: a bound far above the frames').
    bool WaitFor(size_t count, int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_Rows[0].size() >= count; });
    }
    // Waits until a frame of the row satisfies the condition, or the first
    // row has seen count frames; whether such a frame came. The time-out
    // (seconds of the wall clock) ends the wait only when no callback came
    // for that long.
    bool WaitForFrame(int row, const std::function<bool(const MemlessSeen&)>& condition, size_t count,
                      int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (size_t checked = 0;;)
        {
            const std::vector<MemlessSeen>& frames = m_Rows[static_cast<size_t>(row)];
            for (; checked < frames.size(); ++checked)
                if (condition(frames[checked]))
                    return true;
            const size_t had = m_Rows[0].size();
            if (had >= count ||
                !m_Cond.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_Rows[0].size() != had; }))
                return false;
        }
    }
    std::vector<MemlessSeen> Row(int row)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Rows[static_cast<size_t>(row)];
    }
    // Stops taking frames (they go on arriving).
    void Freeze()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Frozen = true;
    }

private:
    void OnData(KyMxData& data)
    {
        std::vector<MemlessSeen> seen(m_Rows.size());
        for (size_t r = 0; r < m_Rows.size() && r < data.m_Rows.size(); ++r)
        {
            seen[r] = MemlessLookAt(data.m_Rows[r].m_CurFrame, m_Checks[r]);
            seen[r].m_CbFrame = data.m_FrameNo;
            seen[r].m_NumSkipped = data.m_NumSkipped;
        }
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            if (m_Frozen)
                return;
            for (size_t r = 0; r < m_Rows.size(); ++r)
                m_Rows[r].push_back(std::move(seen[r]));
        }
        m_Cond.notify_all();
    }

    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<std::vector<MemlessSeen>> m_Rows;
    std::vector<Check> m_Checks;
    bool m_Frozen = false;
};

// Threads of the ordinary policy: on a loaded machine the real-time ones
// would take the processors from the emulated card.
inline KyMxThreadScheduling MemlessTestScheduling()
{
    KyMxThreadScheduling scheduling;
    scheduling.m_IoThreads = KyMxSchedulingArgs{{}, 1, 1};
    scheduling.m_ProcThreads = KyMxSchedulingArgs{{}, 0, 0};
    scheduling.m_CbThreads = KyMxSchedulingArgs{{}, 0, 0};
    return scheduling;
}

// The memoryless process that keeps what its input stages deliver, before
// the callbacks (whose queue drops frames that come late for them).
class MemlessRecordingProcess : public MxProcessMemless
{
public:
    explicit MemlessRecordingProcess(int numRows) : m_Rows(static_cast<size_t>(numRows)), m_Checks(m_Rows.size())
    {
        SetThreadScheduling(MemlessTestScheduling());
    }
    ~MemlessRecordingProcess() override
    {
        Stop();
        Reset();
    }

    void SetCheck(int row, MemlessCheck check) { m_Checks[static_cast<size_t>(row)] = std::move(check); }
    void EvPreProcDone(int row, MxFrame* frame) override
    {
        if (row >= 0 && static_cast<size_t>(row) < m_Rows.size())
        {
            MemlessSeen seen = MemlessLookAt(frame, m_Checks[static_cast<size_t>(row)]);
            {
                std::lock_guard<std::mutex> guard(m_Mutex);
                m_Rows[static_cast<size_t>(row)].push_back(std::move(seen));
            }
            m_Cond.notify_all();
        }
        MxProcessMemless::EvPreProcDone(row, frame);
    }
    // Until the row's stage delivered count frames (seconds of the wall
    // clock, far above the frames').
    bool WaitFor(int row, size_t count, int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(seconds),
                               [&] { return m_Rows[static_cast<size_t>(row)].size() >= count; });
    }
    // Until a delivered frame of the row satisfies the condition; its place.
    int WaitUntil(int row, const std::function<bool(const MemlessSeen&)>& condition, size_t from = 0,
                  int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        int found = -1;
        m_Cond.wait_for(lock, std::chrono::seconds(seconds), [&] {
            const std::vector<MemlessSeen>& frames = m_Rows[static_cast<size_t>(row)];
            for (size_t i = from; i < frames.size(); ++i)
                if (condition(frames[i]))
                {
                    found = static_cast<int>(i);
                    return true;
                }
            return false;
        });
        return found;
    }
    std::vector<MemlessSeen> Delivered(int row)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Rows[static_cast<size_t>(row)];
    }
    size_t NumDelivered(int row)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Rows[static_cast<size_t>(row)].size();
    }
    MxPreProcessMemless* Stage(int row) { return static_cast<MxPreProcessMemless*>(PreProcess(row)); }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<std::vector<MemlessSeen>> m_Rows;
    std::vector<MemlessCheck> m_Checks;
};

// A video row of the format, with ANC packets.
inline KyMxRowConfig MemlessVideoRow(KyMxPixelFormat format, bool anc = true)
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_VideoEnable = true;
    c.m_Video.m_PixelFormat = format;
    c.m_AuxDataEnable = anc;
    c.m_AuxData.m_Sdi.m_AncPackets.m_Enable = anc;
    return c;
}

// A raw row of 10-bit lines.
inline KyMxRowConfig MemlessRawRow(int startLine, int numLines)
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_RawDataEnable = true;
    c.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_10B;
    c.m_RawData.m_Sdi.m_StartLine = startLine;
    c.m_RawData.m_Sdi.m_NumLines = numLines;
    return c;
}

// The bytes of a video buffer's line of plane 0.
inline const uint8_t* MemlessLine(const KyMxVideoBuf& video, int plane, int line)
{
    const KyMxVideoPlaneBuf& p = video.m_Planes[plane];
    return p.m_pBuf + static_cast<size_t>(line) * static_cast<size_t>(p.m_Stride);
}

#endif // NURVO_MATRIXMEMORYLESS_TESTS_MXMEMLESSROWRIG_H
