// The protocol layers of the FIFOs of a stream: the burst FIFO (receive and
// transmit) and the data FIFO of a transmit stream turn the block's over- or
// underflow counter into the channel's sticky flag; the memory-backed FIFO
// reports its sizes and load. Each layer is a copy of its proxy, so the
// proxy's operations are available on it.
#ifndef NURVO_PROXIES_KYPALFIFO_H
#define NURVO_PROXIES_KYPALFIFO_H

#include "Proxies/KyAf.h"
#include "Proxies/KyProxyDataPath.h"

#include <mutex>

// The flag bookkeeping over a counter the block keeps. The owner's thread
// may clear the flags while a data thread reads them: each operation reads
// the counter and updates the flags under the layer's lock.
class KyFifoFlags
{
public:
    // The FIFO's over/underflow flag of the channel flags.
    static constexpr int FIFO_FLAG = 2;

    // Only with bit 1 of flags: re-reads the counter and clears both flags.
    NURVO_RESULT ClearFlags(int flags);
    NURVO_RESULT UpdateFlags();
    // Each flag 2 or 0: changed at this update, changed since the clear.
    NURVO_RESULT GetFlags(int& flags, int& latched);

protected:
    virtual ~KyFifoFlags() {}
    virtual NURVO_RESULT ReadCount(unsigned& count) = 0;

private:
    NURVO_RESULT UpdateLocked();

    std::mutex m_Lock;
    unsigned m_LastCount = 0;
    bool m_Changed = false;
    bool m_Latched = false;
};

// The burst FIFO; both directions count in the same block counter.
class KyPalBURSTFIFO : public KyPalTransparent<KyProxyBURSTFIFO>, public KyFifoFlags
{
public:
    explicit KyPalBURSTFIFO(const KyProxy& proxy) : KyPalTransparent<KyProxyBURSTFIFO>(proxy) {}
    NURVO_RESULT GetBurstFifoSize(int& size);
    NURVO_RESULT GetBurstFifoLoad(int& load);

protected:
    NURVO_RESULT ReadCount(unsigned& count) override { return GetOverUnderflowCount(count); }
};

class KyPalBURSTFIFO_Rx : public KyPalBURSTFIFO
{
public:
    explicit KyPalBURSTFIFO_Rx(const KyProxy& proxy) : KyPalBURSTFIFO(proxy) {}
};

class KyPalBURSTFIFO_Tx : public KyPalBURSTFIFO
{
public:
    explicit KyPalBURSTFIFO_Tx(const KyProxy& proxy) : KyPalBURSTFIFO(proxy) {}
};

class KyPalDATAFIFO_Tx : public KyPalTransparent<KyProxyDATAFIFO>, public KyFifoFlags
{
public:
    explicit KyPalDATAFIFO_Tx(const KyProxy& proxy) : KyPalTransparent<KyProxyDATAFIFO>(proxy) {}
    NURVO_RESULT GetFifoSize(int& size);
    NURVO_RESULT GetMaxFifoSize(int& size);
    NURVO_RESULT GetFifoLoad(int& load);

protected:
    NURVO_RESULT ReadCount(unsigned& count) override { return GetUnderflowCount(count); }
};

class KyPalDDRFIFO_Tx : public KyPalTransparent<KyProxyDDRFIFO>
{
public:
    explicit KyPalDDRFIFO_Tx(const KyProxy& proxy) : KyPalTransparent<KyProxyDDRFIFO>(proxy) {}
    NURVO_RESULT GetFifoSize(int& size);
    NURVO_RESULT GetBurstSize(int& size);
    NURVO_RESULT GetFifoLoad(int& load);
};

#endif // NURVO_PROXIES_KYPALFIFO_H
