// The protocol layers of the channelised SDI receivers: attaching with an
// owner name, configuring, reading the DMA buffer the driver maps into the
// process, format events and video-standard detection. The receiver block's
// own layer (KyPalSDIRX) lives with its proxy.
#ifndef NURVO_PROXIES_KYPALSDIRX_H
#define NURVO_PROXIES_KYPALSDIRX_H

#include "Proxies/KyAf.h"
#include "Proxies/KyProxySdiRx.h"

// The owner name of a channel attach: the caller's, or the process name, a
// colon and the process id; at most 64 characters.
std::string KySdiChannelOwner(const std::string& owner);

class KyPalCHSDIRX : public KyPalSpecific<KyProxyCHSDIRX>
{
public:
    enum RxControl : int { RX_IDLE = 0, RX_RECEIVE = 1 };

    explicit KyPalCHSDIRX(KyProxy& proxy) : KyPalSpecific<KyProxyCHSDIRX>(proxy) {}

    NURVO_RESULT Attach(bool flag, const std::string& owner = std::string());
    NURVO_RESULT Detach();
    // Maps the DMA buffer; once per layer (4279 after that).
    NURVO_RESULT Configure(const KyProxyCHSDIRX::Configuration& config);
    NURVO_RESULT GetDmaBufPtr(const unsigned char*& buffer) const;
    NURVO_RESULT GetDmaBufSize(int& size) const;
    NURVO_RESULT GetMaxLoad(int& maxLoad) const;
    NURVO_RESULT GetLoad(int& load);
    NURVO_RESULT GetReadOffset(unsigned& offset) const;
    NURVO_RESULT GetWriteOffset(unsigned& offset);
    const unsigned char* GetReadPointer(int& load, int& contiguous);
    const unsigned char* GetReadPointer(int& load);
    const unsigned char* GetReadPointer();
    NURVO_RESULT Peek(unsigned char* buffer, int n);
    NURVO_RESULT Read(unsigned char* buffer, int n);
    // At most the load (4110 otherwise).
    NURVO_RESULT Seek(int step);
    NURVO_RESULT SetReadOffset(unsigned offset);
    NURVO_RESULT SetRxControl(int control);
    NURVO_RESULT GetRxControl(int& control) const;
    NURVO_RESULT GetStreamAlignment(int& alignment);
    // 4129 while idle; none within the time-out gives 4157.
    NURVO_RESULT WaitForFmtEvent(int timeout, int& counter, int& value, bool& flag);
    NURVO_RESULT DetectVidStd(KyDetVidStd& detected, bool singleLink);

private:
    NURVO_RESULT LoadOf(unsigned& load);

    const unsigned char* m_pDmaBuf = nullptr;
    int m_BufSize = 0;
    int m_MaxLoad = 0;
    unsigned m_ReadOffset = 0;
    int m_RxControl = RX_IDLE;
};

class KyPalCHSDIRXPHYONLY : public KyPalSpecific<KyProxyCHSDIRXPHYONLY>
{
public:
    explicit KyPalCHSDIRXPHYONLY(KyProxy& proxy) : KyPalSpecific<KyProxyCHSDIRXPHYONLY>(proxy) {}

    NURVO_RESULT Attach(bool flag, const std::string& owner = std::string());
    NURVO_RESULT Detach();
    NURVO_RESULT Configure(const KyProxyCHSDIRXPHYONLY::Configuration& config);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT DetectVidStd(KyDetVidStd& detected, bool singleLink);
};

#endif // NURVO_PROXIES_KYPALSDIRX_H
