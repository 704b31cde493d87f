// The conversion tasks of one kind that a memoryless line processor keeps
// (of one link for HANC and VANC): the free ones in order, the one taking
// lines, and the sequence number of the last one collected, which a thread
// can wait for.
#ifndef NURVO_MATRIXMEMORYLESS_MXLINETASKLIST_H
#define NURVO_MATRIXMEMORYLESS_MXLINETASKLIST_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

template <class T>
struct MxLineTaskList
{
    std::vector<std::unique_ptr<T>> m_Tasks;
    std::deque<T*> m_Free;      // the front one takes lines
    int m_NumBusy = 0;
    T* m_pCur = nullptr;
    int64_t m_NextSeq = 0;
    int64_t m_LastDoneSeq = -2; // -2 reset, -1 none yet
    std::mutex m_Mutex;
    std::condition_variable m_Cond;

    // Until the task of that number is collected (or the list is reset).
    void WaitOnSeqNum(int64_t seq)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait(lock, [&] { return m_LastDoneSeq >= seq || m_LastDoneSeq == -2; });
    }
    void SetLastDone(int64_t seq)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_LastDoneSeq = seq;
        }
        m_Cond.notify_all();
    }
    // Deletes the tasks and releases every waiter.
    void Reset()
    {
        SetLastDone(-2);
        m_Tasks.clear();
        m_Free.clear();
        m_NumBusy = 0;
        m_pCur = nullptr;
        m_NextSeq = 0;
        SetLastDone(-1);
    }
    void Add(T* task)
    {
        m_Tasks.emplace_back(task);
        m_Free.push_back(task);
    }
};

#endif // NURVO_MATRIXMEMORYLESS_MXLINETASKLIST_H
