// The kit's demodulator state, shared by its source files.
#ifndef DVBMD_DEMODSTATE_H
#define DVBMD_DEMODSTATE_H

#include "dvbmd_demod.h"

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace dvbmd_demod {

// Keeps what one demodulator instance needs between calls: the settings and callbacks read at
// init, the open handles, the measured counters and the values forced by tests. Kit calls such as
// the write put a CallGuard on the state, which counts overlapping use by a second thread but does
// not hold that thread back. The forced values have a mutex of their own, so a test can change
// them while a write runs.
struct Signalling;

struct Handle
{
    enum Kind { Plp, T2Mi, DabSub, DabEti, Plot } kind;
    long long id = 0;
    int plp = 0;
    int mode = 0;
    RvDabSubchPars dab{};
    int plotKind = 0;
    // Last rate passed to the rate callback. -1 equals no positive rate, so the first one measured
    // is reported.
    double reportedRate = -1;
    long long frames = 0;
};

struct PlpCounters
{
    long long frames = 0;
    // Cleared by reset flag 16, while flag 4 clears fec; frames runs on through both.
    long long blocksSinceReset = 0;
    RvFecStats fec{};
};

// Deletes the signalling part (Signalling.cpp).
struct SignallingDeleter
{
    void operator()(Signalling* p) const;
};

} // namespace dvbmd_demod

struct RvDemodState
{
    const RvDemodulator* demod = nullptr;
    unsigned char block[RV_DEMOD_PARAMS_SIZE] = {};
    double sampleRate = 0;
    bool ifMode = false;
    double ifFreq = 0;
    // Kept from one write to the next, so that the mixer has no phase jump where two buffers meet.
    double ncoPhase = 0;
    bool merOn = true;
    void* context = nullptr;
    RvDemodWriteData writeData = nullptr;
    RvDemodSetTsRate setTsRate = nullptr;
    RvDemodPlot plot = nullptr;
    RvDemodWriteFib writeFib = nullptr;
    RvLoopDemod* loop = nullptr;
    std::vector<short> pairs;
    std::vector<std::unique_ptr<dvbmd_demod::Handle>> handles;
    std::atomic<std::thread::id> owner{};
    int depth = 0;              // nesting of the owner's calls

    // Measured.
    long long framesOk = 0;
    long long framesBad = 0;
    long long fibCount = 0;
    std::map<int, dvbmd_demod::PlpCounters> plps;
    bool singleRateReported = false;
    double reportedSingleRate = -1;

    // Test hooks, guarded by hookLock.
    std::mutex hookLock;
    // -1 leaves the lock to measurement, 1 forces it on, 0 or anything above 1 forces it off.
    int forceLock = -1;
    double mer = NAN;
    double snr = NAN;
    double freqShift = 0;
    double sampleRateOffset = 0;
    bool plpListSet = false;
    std::set<int> plpList;
    // Added once per good frame: 3 corrected bits give 30 after ten frames.
    long long addCorrBits = 0, addVitErrors = 0, addLdpcErrors = 0, addBchFailed = 0, addUncorr = 0;
    long long resyncs = 0, l1Errors = 0;
    long long corrBits = 0, vitErrors = 0, uncorrPackets = 0;
    std::vector<std::vector<unsigned char>> fibs;
    std::vector<std::pair<int, std::vector<unsigned char>>> subFrames;
    int tiiEnable = 0;
    float tiiThreshold = 0;
    std::unique_ptr<dvbmd_demod::Signalling, dvbmd_demod::SignallingDeleter> signalling;
    std::atomic<bool> bypass{false};
};

namespace dvbmd_demod {

extern std::atomic<long long> g_ThreadViolations;

// Marks a kit call of one state; counts calls from a second thread that
// overlap a call in progress (calls nested in a callback are the same
// thread's).
class CallGuard
{
public:
    explicit CallGuard(RvDemodState* s) : m_State(s)
    {
        if (m_State == nullptr)
            return;
        const std::thread::id me = std::this_thread::get_id();
        std::thread::id expected{};
        if (m_State->owner.compare_exchange_strong(expected, me))
            m_State->depth = 1;
        else if (expected == me)
            ++m_State->depth;
        else
        {
            // The call still goes ahead; dropping the pointer keeps its destructor from touching
            // the owner's depth.
            ++g_ThreadViolations;
            m_State = nullptr;
        }
    }
    ~CallGuard()
    {
        // A call nested in a callback takes depth from 2 to 1 and leaves the owner set; just the
        // outermost call frees the state.
        if (m_State != nullptr && --m_State->depth == 0)
            m_State->owner.store(std::thread::id{});
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

private:
    RvDemodState* m_State;
};

bool Locked(RvDemodState& s);
std::vector<int> PlpIds(RvDemodState& s);
bool Is(RvDemodState* s, int kind);
// Signalling contents (Signalling.cpp): made when the state is, reported
// during each write.
Signalling* NewSignalling();
void SignallingOnWrite(RvDemodState& s);
void SignallingFillTps(RvDemodState& s, RvDvbTDemodInfo& info);
void SignallingFillPlp(RvDemodState& s, RvDvbT2DemodPlpInfo& plp);
void SignallingFillPlp(RvDemodState& s, RvDvbC2DemodPlpInfo& plp);

} // namespace dvbmd_demod

#endif
