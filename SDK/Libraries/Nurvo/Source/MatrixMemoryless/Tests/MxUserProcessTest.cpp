// The user-callback stage: its refusals, one named thread per callback and
// phase, every callback of a phase on the frame time's data, and exactly one
// report per phase, also for a trigger that comes while the thread stops.
#include "MatrixMemoryless/MxUserProcess.h"
#include "MxThreadNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Notes the phases reported to the process.
class UserProcessDouble : public MxUserProcess
{
public:
    UserProcessDouble() : MxUserProcess(nullptr) {}
    ~UserProcessDouble() override { Reset(); }

    bool WaitForReports(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_Reports.size() >= count; });
    }
    std::vector<int> Reports()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Reports;
    }

protected:
    void PhaseDone(int phase) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Reports.push_back(phase);
        m_Cv.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    std::vector<int> m_Reports;
};

struct UserCbLog
{
    std::mutex m_Mutex;
    std::vector<std::pair<int64_t, int>> m_Calls;   // frame, callback
};

void UserCbFirst(KyMxData* data, void* context)
{
    UserCbLog* log = static_cast<UserCbLog*>(context);
    std::lock_guard<std::mutex> lock(log->m_Mutex);
    log->m_Calls.emplace_back(data->m_FrameNo, 0);
}

void UserCbSecond(KyMxData* data, void* context)
{
    UserCbLog* log = static_cast<UserCbLog*>(context);
    std::lock_guard<std::mutex> lock(log->m_Mutex);
    log->m_Calls.emplace_back(data->m_FrameNo, 1);
}

void UserCbNothing(KyMxData*, void*) {}

// Two callbacks that note their frames.
class MxUserProcessTwoCb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(NURVO_OK, m_User.AddCallback(UserCbFirst, &m_Log));
        ASSERT_EQ(NURVO_OK, m_User.AddCallback(UserCbSecond, &m_Log));
    }

    UserCbLog m_Log;
    UserProcessDouble m_User;
};

TEST(MxUserProcess, RefusesWhatItCannotRun)
{
    UserProcessDouble user;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, user.Start_Init(1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, user.AddCallback(nullptr, nullptr));
    for (int i = 0; i < MxUserProcess::MAX_CALLBACKS; i++)
        ASSERT_EQ(NURVO_OK, user.AddCallback(UserCbNothing, nullptr));
    EXPECT_EQ(NURVO_E_OUT_OF_RESOURCES, user.AddCallback(UserCbNothing, nullptr));
    EXPECT_EQ(NURVO_E_INVALID_ARG, user.Start_Init(10));
    EXPECT_EQ(NURVO_E_INVALID_ARG, user.Start_Init(0));
    EXPECT_EQ(NURVO_E_STATE, user.Start_Threads(KyMxSchedulingArgs()));
    EXPECT_EQ(MxUserProcess::STATE_IDLE, user.State());

    ASSERT_EQ(NURVO_OK, user.Reset());
    ASSERT_EQ(NURVO_OK, user.AddCallback(UserCbNothing, nullptr));
    ASSERT_EQ(NURVO_OK, user.Start(KyMxSchedulingArgs(), 2));
    EXPECT_EQ(NURVO_E_STARTED, user.Start(KyMxSchedulingArgs(), 2));
    EXPECT_EQ(NURVO_E_STARTED, user.AddCallback(UserCbNothing, nullptr));
    EXPECT_EQ(NURVO_E_STATE, user.Start_Init(2));
    EXPECT_EQ(NURVO_E_STATE, user.Stop_Cleanup());
    EXPECT_EQ(NURVO_OK, user.Stop());
    EXPECT_EQ(MxUserProcess::STATE_IDLE, user.State());
    // Callbacks survive a stop; Reset removes them.
    EXPECT_EQ(1, user.NumCallbacks());
    EXPECT_EQ(NURVO_OK, user.Reset());
    EXPECT_EQ(0, user.NumCallbacks());
}

TEST_F(MxUserProcessTwoCb, EveryCallbackHasAThreadPerPhase)
{
    MxUserProcess& user = m_User;
    ASSERT_EQ(NURVO_OK, user.Start_Init(3));
    ASSERT_EQ(3, user.NumPhases());
    for (int p = 0; p < 3; p++)
    {
        ASSERT_EQ(2u, user.PhaseThreads(p).size());
        for (int c = 0; c < 2; c++)
            EXPECT_EQ(p * 65536 + c, user.PhaseThreads(p)[c]->m_Id);
    }
    ASSERT_EQ(NURVO_OK, user.Start_Threads(KyMxSchedulingArgs()));
    // Callback threads of an earlier test may still be ending.
    const std::multiset<std::string> names = {"MX CbThread 0.0", "MX CbThread 1.0", "MX CbThread 2.0",
                                              "MX CbThread 0.1", "MX CbThread 1.1", "MX CbThread 2.1"};
    EXPECT_EQ(names, MxThreadNamesBecome(names, "MX CbThread"));
    ASSERT_EQ(NURVO_OK, user.Stop());
    EXPECT_TRUE(MxThreadNamesBecome({}, "MX CbThread").empty());
    EXPECT_EQ(0, user.NumPhases());
}

TEST_F(MxUserProcessTwoCb, APhaseRunsEveryCallbackAndReportsOnce)
{
    UserProcessDouble& user = m_User;
    ASSERT_EQ(NURVO_OK, user.Start(KyMxSchedulingArgs(), 2));
    constexpr int Cycles = 40;
    KyMxData data[2];
    for (int i = 0; i < Cycles; i++)
    {
        KyMxData& d = data[i % 2];
        d.m_FrameNo = 100 + i;
        d.m_Phase = i % 2;
        user.CallUserCallbacks(&d);
        // A phase is called again only after its report.
        if (i % 2 == 1)
        {
            ASSERT_TRUE(user.WaitForReports(static_cast<size_t>(i + 1)));
        }
    }
    ASSERT_EQ(NURVO_OK, user.Stop());
    const std::vector<int> reports = user.Reports();
    ASSERT_EQ(static_cast<size_t>(Cycles), reports.size());
    EXPECT_EQ(Cycles / 2, std::count(reports.begin(), reports.end(), 0));
    EXPECT_EQ(Cycles / 2, std::count(reports.begin(), reports.end(), 1));
    std::vector<std::pair<int64_t, int>> calls = m_Log.m_Calls;
    std::sort(calls.begin(), calls.end());
    ASSERT_EQ(static_cast<size_t>(2 * Cycles), calls.size());
    for (int i = 0; i < Cycles; i++)
    {
        EXPECT_EQ(std::make_pair(int64_t(100 + i), 0), calls[2 * i]);
        EXPECT_EQ(std::make_pair(int64_t(100 + i), 1), calls[2 * i + 1]);
    }
}

TEST_F(MxUserProcessTwoCb, ATriggerDuringTheStopStillCompletesThePhase)
{
    UserProcessDouble& user = m_User;
    ASSERT_EQ(NURVO_OK, user.Start_Init(1));
    // Each thread has its trigger once.
    EXPECT_EQ(NURVO_E_INIT_ERROR, user.PhaseThreads(0)[0]->Init());
    // The threads are made but do not run: the triggers stay set, as for a
    // stop that came before the threads looked at them.
    KyMxData data;
    user.CallUserCallbacks(&data);
    for (MxUserProcess::MxCbThread* thread : user.PhaseThreads(0))
        thread->RunEnd();
    EXPECT_EQ(std::vector<int>{0}, user.Reports());
    EXPECT_TRUE(m_Log.m_Calls.empty());
    // A trigger is counted once: it was taken by the first look.
    user.PhaseThreads(0)[0]->RunEnd();
    EXPECT_EQ(1u, user.Reports().size());
}

} // namespace
