// The baseband-frame (L3) input channel of block-based devices: a thread
// reads the raw frame stream from the port's DMA channel (fed by a burst
// FIFO), filters the frames by input stream, re-inserts the dummy frames the
// demodulator dropped, or turns the data fields of transport-stream frames
// back into 188-byte packets with their own time stamps and a measured rate.
//
// Receive modes: TS modes 17 to 20 and 25; L3 frame modes 21 (the selected
// stream), 22 (the selected stream with dummy frames) and 26 (every frame
// with dummy frames); bit 24 adds time stamps (0x1000011 to 0x1000013,
// 0x1000015, 0x1000016, 0x1000019, 0x100001A).
//
// The thread and the application's operations share one lock; reading the
// FIFO takes none.
#ifndef NURVO_CHANNELS_L3INPCHANNEL_BB2_H
#define NURVO_CHANNELS_L3INPCHANNEL_BB2_H

#include "Channels/BitrateMeas.h"
#include "Channels/L3InpChannel.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalFifo.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class IDevice;

class L3InpChannel_Bb2 : public L3InpChannel
{
public:
    static constexpr int RecordSize = 212;

    // The PALs are not owned. Without enable the channel stays invalid.
    L3InpChannel_Bb2(KyPalCDMAC_Rx* dma, KyPalBURSTFIFO_Rx* burstFifo, IDevice* device, int port, KyCaps caps,
                     bool enable);
    ~L3InpChannel_Bb2() override;

    NURVO_RESULT ClearFlags(int flags) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetFlags(int& flags, int& latched) override;
    NURVO_RESULT GetTsRateBps(int& rate) override;
    NURVO_RESULT SetRxMode(int mode) override;
    int Port() const { return m_PortIndex; }
    IDevice* Device() const { return m_pDevice; }
    NURVO_RESULT GetStreamSelection(KyDvbS2StreamSelPars& pars);
    NURVO_RESULT SetStreamSelection(KyDvbS2StreamSelPars& pars);

    // Turns the data field of a transport-stream frame (frame points at its
    // prefix, length excludes the padding) into TS packets. SYNCD, UPL and
    // the deleted-null counts are checked against the data field first.
    void L3ToTsPackets(unsigned char* frame, int length, bool npd, bool issyi, bool ccm, long long legacyStamp,
                       int& nullPackets, int& packets);
    // Writes one packet in the receive mode's form.
    void WriteTsPacket(const unsigned char* packet, int size, long long legacyStamp);

protected:
    NURVO_RESULT ClearFlagsHw(int flags) override;
    NURVO_RESULT ReadL3FramesFromHw() override;
    NURVO_RESULT GetFlagsHw(int& flags, int& latched) override;
    NURVO_RESULT ResetHw(int mode) override;
    NURVO_RESULT SetRxControlHw(int control) override;

private:
    void Run();
    void StopThread();

    bool m_LegacyStamp = true;
    int m_PortIndex;
    IDevice* m_pDevice;
    KyPalCDMAC_Rx* m_pDma;
    KyPalBURSTFIFO_Rx* m_pBurstFifo;
    std::thread m_Thread;
    std::mutex m_StopMutex;
    std::condition_variable m_StopEvent;
    bool m_Stop = false;
    std::recursive_mutex m_Lock;
    long long m_PacketSeq = 0;
    long long m_TsTimeStamp = 0;
    long long m_TsTimeStampRem = 0;
    BitrateMeas m_BitrateMeas{10000000000LL, 250};
    long long m_TsRate = 0;
    int m_PartialLength = 0;
    unsigned char m_Partial[188] = {};
    unsigned char m_NullPacket[188] = {};
    int m_SelectedStream = 0;
};

#endif // NURVO_CHANNELS_L3INPCHANNEL_BB2_H
