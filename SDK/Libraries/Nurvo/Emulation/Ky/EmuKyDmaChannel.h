// The DMA channel (CDMAC) of the emulated block-based card. The emulation
// runs in the library's process, so the channel works on the host ring at
// the address that registered it: a device thread moves the channel's offset
// at the rate of the port's source or sink and never overtakes the host's
// offset (except in test mode 2, where it ignores the host).
//
// Keys of its [block] section:
//   granularity = N    ring sizes are multiples of N pages (default 1)
//   reserve = BITS     the ring keeps BITS / 8 bytes free (default 0)
//   reorder-size = N   reorder-buffer size in bytes (default 16384)
//   rate = N           bytes per second of the port's ASI input or output
//                      while its test source or sink does not run; 0 (the
//                      default): as fast as the host keeps up
//   input = FILE       receive: the transport stream the input carries
//                      (looped; relative names lie in the emulation
//                      directory); without it, null packets
//   capture = FILE     transmit: where the output's bytes go (appended)
//   feeds = N          transmit: the bytes are ASI code words (two bytes a
//                      symbol) that leave on the line to port N's ASI
//                      receiver (EmuKyAsiLine) while the burst FIFO runs;
//                      that port's receive channel then carries the
//                      receiver's transparent-packet records
//   partner-feeds = P N  with "feeds": while port P is configured as this
//                      port's double buffer (IODIR OUTPUT or INTOUTPUT,
//                      DBLBUF, this port) and its SDI PHY runs, it repeats
//                      the line to port N's ASI receiver
//   loop-to = PORT     transmit: the bytes go, in order, into the loop of
//                      that port (numbered from 1), as fast as it has room
//   loop = true        receive: the bytes come from the port's loop, as
//                      they arrive
//   bb-frames = true   receive: the baseband frames of a demodulator
//                      (EmuBbFrames.h, whose bb- keys it reads), played from
//                      their start each time the channel starts
//   builtin = KIND     receive without "input": a demodulator's built-in
//                      stream of that kind (trp, ps or iq; EmuKyDemodStreams.h)
//                      at the rate, from its start each time the channel
//                      starts; EmuControl::InjectKySyncLoss puts junk bytes
//                      into it
//   sdi-frames = true  transmit: the ring carries memoryless SDI frames that
//                      the port's framer, protocol block and physical layer
//                      send (EmuKySdiTx.h)
//   sdi-feeds = N      with sdi-frames: the input port (from 1) they reach
// While the port's I/O standard is an SDI standard when the channel starts,
// a "feeds" channel sends its bytes (the serialised frames) unpaced on the
// SDI line to that port instead, and the fed port's own receive channel
// takes them from there, as they arrive.
// A modulator port's sample clock (EmuKyStream::m_SampleByteRate) replaces
// the rate key while it is set.
#ifndef NURVO_EMULATION_EMUKYDMACHANNEL_H
#define NURVO_EMULATION_EMUKYDMACHANNEL_H

#include "Signals/EmuBbFrames.h"
#include "Ky/EmuKyDemodStreams.h"
#include "Ky/EmuKyBlocks.h"
#include "Ky/EmuKyAsiLine.h"
#include "Ky/EmuKyStream.h"
#include "Ky/EmuKySdiTx.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <thread>

class EmuKyDmaChannel : public EmuKyBlock
{
public:
    ~EmuKyDmaChannel() override;

    bool Load(const EmuSection& section, std::string& error) override;
    void Placed() override;
    bool LocksItself() const override { return true; }
    bool TakesExclusiveAccess() const override { return true; }
    void Reboot() override;
    int Handle(EmuKyRequest& request) override;

private:
    typedef std::chrono::steady_clock Clock;

    int HandleLocked(EmuKyRequest& request, std::unique_lock<std::mutex>& lock);
    void Start(std::unique_lock<std::mutex>& lock);
    void Stop(std::unique_lock<std::mutex>& lock);
    void Run();
    // One step of the device: moves what the rate allows (stream locked).
    void Tick(Clock::time_point now);
    void TickReceive(Clock::time_point now);
    void TickTransmit(Clock::time_point now);
    void TickLine(Clock::time_point now);
    // Moves what the ring holds into the line's burst FIFO.
    void FillLine();
    void ReceiveRecords(size_t room);
    // The port's own rate: its sample clock's, else the rate key's.
    int64_t PortRate(const EmuKyStream& stream) const;
    // Bytes due since the start at the rate (a multiple of 4).
    int64_t Due(int64_t rate, Clock::time_point now, int64_t& done) const;
    void Produce(uint8_t* to, size_t size);
    void Deliver(const uint8_t* from, size_t size);
    void ProduceInto(size_t size);
    void DeliverFrom(size_t size);
    void CloseFiles();

    EmuKyStream* m_pStream = nullptr;
    int m_Granularity = 1;
    int m_Reserve = 0;
    int m_ReorderSize = 16384;
    int64_t m_Rate = 0;
    std::string m_InputName;
    std::string m_CaptureName;
    int m_Feeds = 0;
    std::unique_ptr<EmuKyAsiLine> m_pLine;
    int m_Partner = 0;                          // port P of "partner-feeds"
    int m_PartnerFeeds = 0;                     // port N
    std::unique_ptr<EmuKyAsiLine> m_pPartnerLine;
    // Whether the partner was configured as this port's double buffer when
    // the channel started, and its SDI PHY.
    std::atomic<bool> m_PartnerConfigured{false};
    const EmuKyBlock* m_pPartnerPhy = nullptr;
    int m_LoopTo = 0;
    bool m_SdiFrames = false;
    int m_SdiFeeds = 0;
    std::unique_ptr<EmuKySdiTx> m_pSdiTx;
    bool m_FromLoop = false;
    EmuKyStream* m_pLoopTo = nullptr;
    EmuBbFrames::Config m_BbConfig;
    std::unique_ptr<EmuBbFrames> m_pBbFrames;   // while a frame source runs
    EmuKyBuiltIn m_BuiltIn = EmuKyBuiltIn::None;
    std::unique_ptr<EmuKyBuiltInSource> m_pBuiltIn; // while it runs
    // The SDI line the channel sends on or receives from while it runs in
    // an SDI standard; null otherwise.
    EmuKyStream::Loop* m_pSdiLine = nullptr;

    // Channel state (guarded by the stream's lock).
    uint8_t* m_pRing = nullptr;
    uint32_t m_Size = 0;
    int m_Direction = 0;                // 0 receive, 1 transmit
    int m_Mode = 0;
    int m_TestMode = 0;
    uint32_t m_Device = 0;              // the channel's offset
    uint32_t m_Host = 0;                // the host's offset
    uint64_t m_Profile[3] = {};         // bytes, transfers, steps
    uint32_t m_Waits = 0;               // steps the ring held the channel back
    int m_ReorderExtreme = 0;
    Clock::time_point m_Start;          // of the current rate
    int64_t m_PacedRate = 0;            // the rate the channel runs at
    int64_t m_DoneIo = 0;               // bytes at the port's own rate
    int64_t m_DoneTest = 0;             // bytes at the test block's rate
    bool m_TestRunning = false;
    std::FILE* m_pInput = nullptr;
    uint64_t m_NullPos = 0;
    std::FILE* m_pCapture = nullptr;

    std::thread m_Thread;
    std::condition_variable m_Wake;
    bool m_Stopping = false;
};

#endif // NURVO_EMULATION_EMUKYDMACHANNEL_H
