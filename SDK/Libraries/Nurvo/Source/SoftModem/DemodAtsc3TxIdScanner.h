// Sweeps the kit's ATSC 3.0 transmitter-identification window over all
// 8,192 addresses, four at a time, and keeps the last level of each.
#ifndef NURVO_DEMODATSC3TXIDSCANNER_H
#define NURVO_DEMODATSC3TXIDSCANNER_H

#include "Nurvo.h"

#include <cstdint>
#include <vector>

struct RvDemodState;
struct RvAtsc3TxIdEntry;

class DemodAtsc3TxIdScanner
{
public:
    DemodAtsc3TxIdScanner();
    virtual ~DemodAtsc3TxIdScanner() = default;

    // Calls run under the engine lock; the kit reports on the same thread.
    NURVO_RESULT Start(RvDemodState* state);
    NURVO_RESULT Stop();
    // One step, after each sample block handed to the kit.
    NURVO_RESULT Next();
    NURVO_RESULT GetProgressCount(int64_t& count) const;
    NURVO_RESULT GetTxIdLevels(std::vector<float>& levels) const;
    float Threshold() const { return m_Threshold; }
    // The kit's report of the current window.
    static void DemodAtsc3TxId(void* context, RvAtsc3TxIdEntry* entries, int count);

    int First() const { return m_First; }
    int Last() const { return m_Last; }

private:
    void Measure();

    float m_Threshold = -38.0f;
    int64_t m_ProgressCount = 0;
    int m_First = 0;
    int m_Last = 0;
    bool m_Reported = false;
    std::vector<float> m_Levels;
    RvDemodState* m_pDemodState = nullptr;
};

#endif
