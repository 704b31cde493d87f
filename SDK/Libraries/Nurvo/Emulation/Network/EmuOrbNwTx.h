// The transmit channel of a classic card's Ethernet port: it takes the
// records the library wrote into the ring registered with it (24-byte shared
// header: read offset, write offset, start reference, ring size), checks each
// transmit descriptor, and sends the frame on the port's host interface
// (AF_PACKET) when the card's reference clock reaches the start reference
// plus the descriptor's time. Entering send writes the start reference;
// with MAC type 1 (descriptor byte 7 = 3) the card fills the IPv4 and UDP
// checksums and skips the 2-byte alignment gap. An empty ring while sending
// raises the underflow flag (2); a bad descriptor the sync-error flag (4)
// and empties the ring. Its thread ("emu orb nw tx") is a card thread
// (Core/EmuCpuAccount.h).
#ifndef NURVO_EMULATION_EMUORBNWTX_H
#define NURVO_EMULATION_EMUORBNWTX_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class EmuOrbNwTx
{
public:
    explicit EmuOrbNwTx(std::function<uint64_t()> ticks);
    ~EmuOrbNwTx();
    EmuOrbNwTx(const EmuOrbNwTx&) = delete;
    EmuOrbNwTx& operator=(const EmuOrbNwTx&) = delete;

    // The registered block (null: released); the thread no longer touches
    // an old block when this returns.
    void SetBuffer(uint8_t* block, int size);
    // Driver control: 0 idle, 1 hold, 3 send; fd is the packet socket of the
    // port's interface (-1: frames go nowhere), taken over by the channel.
    void SetControl(int control, int fd);
    void Reset();
    void Flags(int32_t& status, int32_t& latched);
    void ClearFlags(int32_t mask);

private:
    void Loop();
    bool SendNext(uint64_t& waitTicks);

    std::function<uint64_t()> m_Ticks;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::thread m_Thread;
    bool m_Stop = false;
    uint8_t* m_pBlock = nullptr;
    int m_Size = 0;
    int m_Control = 0;
    int m_Fd = -1;
    uint64_t m_Unwrapped = 0;
    int32_t m_Status = 0;
    int32_t m_Latched = 0;
};

#endif // NURVO_EMULATION_EMUORBNWTX_H
