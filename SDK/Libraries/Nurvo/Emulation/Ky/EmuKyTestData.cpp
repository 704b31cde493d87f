/*
 * Answers the commands of a test source or sink by reading and writing the test fields of its
 * port's EmuKyStream. Placed binds that stream and has to run before Reboot and Handle, which both
 * lock it. Handle keeps the stream's lock for the whole command, except while it sleeps in WAIT or
 * RUN_TEST, so that others can use the stream meanwhile.
 */
#include "Ky/EmuKyTestData.h"

#include "Ky/EmuKyPcieCard.h"
#include "Core/EmuStatus.h"

#include <thread>

// Where the layouts leave an effect open: a wait for an interval that was
// never started answers "not started"; a one-shot test sets the rate and
// reports what the counters gained during its interval.

namespace {

// The sink's command numbers; the source's map onto them.
enum TestOp : int
{
    GET_CHECK, GET_ERRORS, GET_PATTERN, GET_RATE, GET_MODE, GET_INTERVAL, GET_FLOWS, RUN_TEST,
    SET_CHECK, SET_PATTERN, SET_RATE, SET_MODE, SET_INTERVAL, START, WAIT, NO_OP
};

// The index is the source's command number: its command 2 becomes GET_MODE. The order of the
// entries is therefore part of the command interface.
const TestOp SourceOps[] = {NO_OP, GET_RATE, GET_MODE, GET_FLOWS, GET_INTERVAL, RUN_TEST,
                            SET_PATTERN, SET_RATE, SET_MODE, SET_INTERVAL, START, WAIT};

} // namespace

bool EmuKyTestData::Load(const EmuSection& section, std::string& error)
{
    if (!section.GetInt("top-rate", m_TopRate, error))
        return false;
    if (m_TopRate == 0 || m_TopRate < -1)
    {
        error = section.Where() + ": \"top-rate\" is positive or -1";
        return false;
    }
    return true;
}

void EmuKyTestData::Placed()
{
    m_pStream = &m_pCard->Stream(m_Port);
    std::lock_guard<std::mutex> guard(m_pStream->m_Mutex);
    m_pStream->m_TestMode = 0;
    m_pStream->m_TestTopRate = m_TopRate;
}

void EmuKyTestData::Reboot()
{
    std::lock_guard<std::mutex> guard(m_pStream->m_Mutex);
    m_pStream->m_TestMode = 0;
    m_pStream->m_TestRate = -1;
    m_pStream->m_TestTopRate = m_TopRate;
    m_pStream->m_Check = false;
    m_IntervalStarted = false;
}

int EmuKyTestData::Handle(EmuKyRequest& request)
{
    int command = request.m_Command;
    // The range is checked before the table is indexed; a number outside it falls through to "not
    // supported".
    if (!m_Sink)
        command = command >= 0 && command < 12 ? SourceOps[command] : NO_OP;
    else if (command < 0 || command > WAIT)
        command = NO_OP;
    EmuKyStream& stream = *m_pStream;
    std::unique_lock<std::mutex> lock(stream.m_Mutex);
    const int32_t value = request.In<int32_t>(0);
    switch (command)
    {
    case GET_CHECK: request.Out<int32_t>(0, stream.m_Check ? 1 : 0); return 0;
    case GET_ERRORS: request.Out<uint32_t>(0, stream.m_Errors); return 0;
    case GET_PATTERN: request.Out<int32_t>(0, stream.m_Pattern); return 0;
    case GET_RATE: request.Out<int64_t>(0, stream.m_TestRate); return 0;
    case GET_MODE: request.Out<int32_t>(0, stream.m_TestMode); return 0;
    case GET_INTERVAL: request.Out<int32_t>(0, m_Interval); return 0;
    case GET_FLOWS: request.Out<uint32_t>(0, stream.m_Flows); return 0;
    case SET_CHECK: stream.m_Check = value != 0; return 0;
    case SET_PATTERN:
        if (value != 0 && value != 1)
            return EMU_ST_INVALID_ARG;
        // A new pattern starts from its first word again.
        stream.m_Pattern = value;
        stream.m_PatternPos = 0;
        return 0;
    case SET_RATE: stream.m_TestRate = request.In<int64_t>(0); return 0;
    case SET_MODE:
        if (value < 0 || value > 2)
            return EMU_ST_INVALID_ARG;
        // Only the change into mode 2 restarts the pattern and the pace; setting 2 again leaves a
        // running test undisturbed. Repace first counts the bytes moved so far at the old rate.
        if (value == 2 && stream.m_TestMode != 2)
        {
            stream.m_PatternPos = 0;
            stream.Repace(stream.TestRate(), std::chrono::steady_clock::now());
        }
        stream.m_TestMode = value;
        return 0;
    case SET_INTERVAL:
        if (value <= 0)
            return EMU_ST_INVALID_ARG;
        m_Interval = value;
        return 0;
    case START:
        m_IntervalStarted = true;
        m_IntervalEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(m_Interval);
        return 0;
    case WAIT:
    {
        if (!m_IntervalStarted)
            return EMU_ST_NOT_STARTED;
        // The end is copied under the lock, as another START may move it during the sleep.
        const auto end = m_IntervalEnd;
        lock.unlock();
        std::this_thread::sleep_until(end);
        return 0;
    }
    case RUN_TEST:
    {
        // The input holds the 64-bit rate at 0 and the interval at 8.
        const int32_t interval = request.In<int32_t>(8);
        if (interval <= 0)
            return EMU_ST_INVALID_ARG;
        stream.m_TestRate = request.In<int64_t>(0);
        // The counters are never reset here: the answer is their gain over the interval, and the
        // unsigned difference stays right across a wrap.
        const uint32_t flows = stream.m_Flows;
        const uint32_t errors = stream.m_Errors;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(interval));
        lock.lock();
        request.Out<uint32_t>(0, stream.m_Flows - flows);
        if (m_Sink)
            request.Out<uint32_t>(4, stream.m_Errors - errors);
        return 0;
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}
