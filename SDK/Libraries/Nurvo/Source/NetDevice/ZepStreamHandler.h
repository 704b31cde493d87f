// What the input and output stream handlers of a network device's port share:
// the Vtlp client channel to the port's UDP endpoint, the poll thread that
// keeps the link alive and notices a silent device, the flag words, the idle
// times and the dating of status datagrams.
#ifndef NURVO_NETDEVICE_ZEPSTREAMHANDLER_H
#define NURVO_NETDEVICE_ZEPSTREAMHANDLER_H

#include "NetDevice/VtlpChannel.h"
#include "NetDevice/VtlpRxTimeAnchor.h"

#include <atomic>

class ZepStreamHandler
{
public:
    // Flag bits common to both directions (current and latched).
    static constexpr int FlagStatusBit9 = 0x02;
    static constexpr int FlagStatusBit10 = 0x04;
    static constexpr int FlagNoData = 0x40;
    static constexpr int FlagDevError = 0x80;

    ZepStreamHandler();
    virtual ~ZepStreamHandler();
    ZepStreamHandler(const ZepStreamHandler&) = delete;
    ZepStreamHandler& operator=(const ZepStreamHandler&) = delete;

    // The poll thread, then the channel's receiving.
    NURVO_RESULT Start();
    // Stops both and frees the channel and the FIFO; 0 also when detached.
    NURVO_RESULT Detach();
    NURVO_RESULT GetFlags(int& flags, int& latched);
    // Current flags := 0; the mask's bits cleared in the latched flags.
    NURVO_RESULT ClearFlags(int mask);

protected:
    // Resets idle times, flags and the time anchor; keeps the two intervals.
    void ResetStream(int keepAliveMs, int noDataMs);
    // A client channel to the device's UDP port that calls `callback`.
    NURVO_RESULT OpenChannel(const unsigned char deviceIp[4], int udpPort, unsigned char localIp[4],
                             int& localPort, VtlpCallback callback);
    // Stops the poll thread and the channel and frees the channel.
    void CloseChannel();
    // Sends one datagram, clearing the send idle time first.
    NURVO_RESULT SendVtlpMessage(const VtlpMessage& message);
    // A datagram arrived: the receive idle time restarts; a status extension
    // is dated and its status bits 9 and 10 and error word returned as flags.
    int NoteReceived(VtlpMessage& message);
    // Sets bits in the current and latched flags.
    void RaiseFlags(int bits);
    // The direction's FIFO: freed at detach, and its own latched flags.
    virtual void ReleaseFifo() = 0;
    virtual int FifoFlags() { return 0; }
    virtual void ClearFifoFlags(int /*mask*/) {}

    bool m_Attached = false;
    VtlpChannel* m_pChannel = nullptr;
    std::atomic<int> m_CurFlags{0};
    std::atomic<int> m_LatchedFlags{0};
    std::atomic<int> m_RecvIdleMs{0};

private:
    static void PollMain(void* self);
    void PollLoop();

    IXpThread* m_pPollThread;
    bool m_Polling = false;
    std::atomic<bool> m_StopPoll{false};
    std::atomic<int> m_SendIdleMs{0};
    int m_KeepAliveMs = 0;
    int m_NoDataMs = 0;
    VtlpRxTimeAnchor m_Anchor;
};

#endif // NURVO_NETDEVICE_ZEPSTREAMHANDLER_H
