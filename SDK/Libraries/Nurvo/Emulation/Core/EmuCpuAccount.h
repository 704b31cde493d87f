// The processor time the emulated cards spend on their data planes: what a
// real card's hardware would do and the host would not pay for (SDI symbols,
// HANC packing, CRCs and checksums, the DMA engines' copies). Benchmarks
// read it to tell the card's work from the library's.
//
// Two ways in:
// - a card thread of its own holds a CardThread for as long as it runs: all
//   its processor time is the card's;
// - a host thread that enters a card's data plane (a DMA request done within
//   the request) holds a Scope around that work: the thread's processor time
//   between the two ends is the card's. Scopes nest (only the outermost
//   counts) and count nothing on a card thread, whose time counts whole.
#ifndef NURVO_EMULATION_EMUCPUACCOUNT_H
#define NURVO_EMULATION_EMUCPUACCOUNT_H

#include <cstdint>

class EmuCpuAccount
{
public:
    class Scope
    {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        int64_t m_StartNs = -1;     // -1: an inner scope or a card thread
    };

    class CardThread
    {
    public:
        CardThread();
        ~CardThread();
        CardThread(const CardThread&) = delete;
        CardThread& operator=(const CardThread&) = delete;

    private:
        void* m_pEntry;
    };

    // Nanoseconds of processor time all cards have spent so far in this
    // process: closed scopes, card threads that ended and those that run.
    static int64_t CardNs();
};

#endif // NURVO_EMULATION_EMUCPUACCOUNT_H
