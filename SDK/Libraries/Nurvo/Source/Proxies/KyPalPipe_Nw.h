// One pipe of the network block of an Ethernet port: opening and closing it,
// a ring buffer shared with the device with the host's offset, status, IP
// filtering and driver events. Every pipe request carries the pipe id where
// other block requests carry the instance uuid.
//
// The device moves its own offset concurrently; calls on one layer must not
// overlap.
#ifndef NURVO_PROXIES_KYPALPIPE_NW_H
#define NURVO_PROXIES_KYPALPIPE_NW_H

#include "Proxies/KyAf.h"
#include "Proxies/KyProxyDataPath.h"

class KyPalPipe_Nw : public KyPalTransparent<KyProxyNw>
{
public:
    // 0 and 1 receive kinds, 2 and 3 transmit kinds, 4 none.
    enum PipeType : int { PIPE_RX_0 = 0, PIPE_RX_1 = 1, PIPE_TX_2 = 2, PIPE_TX_3 = 3, PIPE_NONE = 4 };
    struct PipeProperties
    {
        int m_Capabilities = 0;     // bit 0 receives, bit 1 transmits
        int m_Granularity = 0;      // pages
        int m_Reserve = 0;          // bits
        PipeType m_PipeType = PIPE_NONE;
    };
    typedef int PipeStatusFlags;
    typedef int PipeErrorFlags;

    explicit KyPalPipe_Nw(const KyProxy& proxy) : KyPalTransparent<KyProxyNw>(proxy) {}
    // Idles, releases the buffer and closes the pipe, in that order.
    ~KyPalPipe_Nw() override;

    NURVO_RESULT AttachPipe(PipeType first, PipeType second);
    // Makes the network function of a core's port on af and attaches its
    // pipe of the kinds given; the pipe layer comes before the proxy.
    static NURVO_RESULT OpenOnPort(KyAf& af, KyProxyCORE* core, int port, PipeType first, PipeType second,
                                   KyPalPipe_Nw*& pipe, KyProxyNw*& nw);
    NURVO_RESULT DetachPipe();
    NURVO_RESULT AllocateSharedBuffer(int size, unsigned char** buffer, int& bufSize, int& maxLoad, int extra);
    NURVO_RESULT AllocateSharedBuffer(int size, int& bufSize);
    NURVO_RESULT ReleaseSharedBuffer();
    NURVO_RESULT GetProperties(PipeProperties& properties);
    NURVO_RESULT GetStatus(KyOperationalStatus& status, PipeStatusFlags& flags, PipeErrorFlags& errors);
    // The device's offset for the side it moves, else the host's.
    NURVO_RESULT GetReadOffset(unsigned& offset);
    NURVO_RESULT GetWriteOffset(unsigned& offset);
    NURVO_RESULT SetReadOffset(unsigned offset);
    NURVO_RESULT SetWriteOffset(unsigned offset);
    NURVO_RESULT GetLoad(int& load);
    const unsigned char* GetRxReadPointer(int& load, int& contiguous);
    const unsigned char* GetRxReadPointer(int& load);
    const unsigned char* GetRxReadPointer();
    // The ring at the host offset; contiguous is limited to the free space.
    unsigned char* GetTxWritePointer(int& free, int& contiguous);
    unsigned char* GetSharedBufPtr() const { return m_pBuffer; }
    // At most the load (receive) or the free space (transmit): 4110.
    NURVO_RESULT Seek(int step);
    NURVO_RESULT Write(const unsigned char* data, int n);
    NURVO_RESULT IssuePipeFlush();
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT RegisterEvent(IXpTrigEvtDriver* event, unsigned value);
    NURVO_RESULT DeregisterEvent(IXpTrigEvtDriver* event);
    // Null pointers leave their part out; all null and all false clears the
    // filter. Needs an open pipe (4117).
    NURVO_RESULT SetIpFilter(const unsigned char* srcAddress, const unsigned char* dstAddress,
                             const unsigned short* const* srcPorts, const unsigned short* const* dstPorts, bool enable,
                             bool srcIpv6, bool dstIpv6, int value1, int value2);

    bool IsAttached() const { return m_Attached; }
    unsigned PipeId() const { return m_PipeId; }

private:
    bool Receives() const { return (m_Capabilities & 1) != 0; }
    bool Transmits() const { return (m_Capabilities & 2) != 0; }
    KyProxyRequest PipeRequest(int command, size_t payload) const;
    NURVO_RESULT SendPipe(KyProxyRequest& request, KyProxyBuffer* reply) const;
    NURVO_RESULT PipeWord(int command, unsigned& value) const;
    NURVO_RESULT PipeSet(int command, int32_t value) const;
    // The device's offset (read offset of a transmit pipe, write offset of a
    // receive pipe).
    NURVO_RESULT DeviceOffset(unsigned& offset) const;
    NURVO_RESULT FreeOf(unsigned& free);
    NURVO_RESULT EventRequest(int command, IXpTrigEvtDriver* event, const unsigned* value);
    // Frees the shared buffer, inherited by children again.
    void FreeSharedBuffer();

    unsigned char* m_pBuffer = nullptr;
    int m_BufSize = 0;
    int m_MaxLoad = 0;
    unsigned m_HostOffset = 0;
    int m_Capabilities = 0;
    unsigned m_PipeId = 0;
    bool m_Attached = false;
};

#endif // NURVO_PROXIES_KYPALPIPE_NW_H
