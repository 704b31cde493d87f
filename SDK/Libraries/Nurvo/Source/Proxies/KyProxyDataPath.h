// Proxies of the data-path blocks: the DMA channel between device and host
// memory, the burst, data and memory-backed FIFOs of a stream, the front end
// of the device's memory, the clock-domain crossing of a stream and the
// network block of an Ethernet port.
#ifndef NURVO_PROXIES_KYPROXYDATAPATH_H
#define NURVO_PROXIES_KYPROXYDATAPATH_H

#include "Proxies/KyProxy.h"

#include <vector>

constexpr unsigned KY_IOCTL_DDRFRONT = KyBlockIoctl(24, 0x9D);      // 0xC018CD9D
constexpr unsigned KY_IOCTL_NW = KyBlockIoctl(32, 0x97);            // 0xC020CD97
constexpr unsigned KY_IOCTL_NW_PIPE = KyBlockIoctl(32, 0x98);       // 0xC020CD98
constexpr unsigned KY_IOCTL_NW_PIPE_OP = KyBlockIoctl(72, 0x9A);    // 0xC048CD9A
constexpr unsigned KY_IOCTL_CDMAC = KyBlockIoctl(32, 0x66);         // 0xC020CD66
constexpr unsigned KY_IOCTL_BURSTFIFO = KyBlockIoctl(24, 0x8E);     // 0xC018CD8E
constexpr unsigned KY_IOCTL_DATAFIFO = KyBlockIoctl(24, 0xAB);      // 0xC018CDAB
constexpr unsigned KY_IOCTL_DDRFIFO = KyBlockIoctl(20, 0xAC);       // 0xC014CDAC
constexpr unsigned KY_IOCTL_DATACDC = KyBlockIoctl(20, 0xA2);       // 0xC014CDA2

// One DMA channel with a ring buffer in host memory.
class KyProxyCDMAC : public KyProxyBase<KY_PROXY_CDMAC>
{
public:
    enum DmaDirection : int { DMA_RX = 0, DMA_TX = 1 };
    enum DmaTestMode : int { DMA_TEST_NONE = 0, DMA_TEST_1 = 1, DMA_TEST_2 = 2 };
    struct DmaProperties
    {
        int m_Capabilities = 0;     // bit 0 can receive, bit 1 can transmit
        int m_Granularity = 0;      // ring sizes are multiples of this many pages
        int m_Reserve = 0;          // bits; a ring keeps reserve / 8 bytes free
        int m_ReorderBufSize = 0;   // bytes
    };
    struct DmaProfiling
    {
        uint64_t m_Counter1 = 0;
        uint64_t m_Counter2 = 0;
        uint64_t m_Counter3 = 0;
        uint32_t m_Counter4 = 0;
    };
    typedef int DmaStatusFlags;
    typedef int DmaErrorFlags;

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT AllocateBuffer(unsigned char* buffer, int size, DmaDirection direction);
    NURVO_RESULT ClearReorderBufMinMax();
    NURVO_RESULT FreeBuffer();
    // The current load and the extreme (largest for receive, smallest for
    // transmit).
    NURVO_RESULT GetReorderBufStatus(int& load, int& extreme);
    NURVO_RESULT GetProfiling(DmaProfiling& profiling);
    NURVO_RESULT GetProperties(DmaProperties& properties);
    NURVO_RESULT GetRxWriteOffset(unsigned& offset);
    NURVO_RESULT GetStatus(KyOperationalStatus& status, DmaStatusFlags& flags, DmaErrorFlags& errors);
    NURVO_RESULT GetTxReadOffset(unsigned& offset);
    NURVO_RESULT IssueChannelFlush();
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetRxReadOffset(unsigned offset);
    NURVO_RESULT SetTestMode(DmaTestMode mode);
    NURVO_RESULT SetTxWriteOffset(unsigned offset);
    NURVO_RESULT ClearProfiling();

private:
    NURVO_RESULT GetOffset(int command, unsigned& offset);
};

// The burst FIFO of a stream.
class KyProxyBURSTFIFO : public KyProxyBase<KY_PROXY_BURSTFIFO>
{
public:
    enum FifoDirection : int { FIFO_DIR_0 = 0, FIFO_DIR_1 = 1 };
    enum FifoRxFlowControl : int { FIFO_FLOW_0 = 0, FIFO_FLOW_1 = 1 };
    struct FifoProperties
    {
        int m_Capabilities = 0;
        int m_Value2 = 0;
        int m_BurstFifoSize = 0;    // bytes
    };

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT ClearFifoMax(bool clearFirst, bool clearSecond);
    NURVO_RESULT GetDirection(FifoDirection& direction);
    // Bytes; the maxima since the last ClearFifoMax.
    NURVO_RESULT GetFifoStatus(int& free, int& load, int& maxFree, int& maxLoad);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    // Overflows (receive) or underflows (transmit).
    NURVO_RESULT GetOverUnderflowCount(unsigned& count);
    NURVO_RESULT GetProperties(FifoProperties& properties);
    NURVO_RESULT GetRxFlowControl(FifoRxFlowControl& control);
    NURVO_RESULT SetDirection(FifoDirection direction);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetRxFlowControl(FifoRxFlowControl control);
};

// The data FIFO of a transmit stream.
class KyProxyDATAFIFO : public KyProxyBase<KY_PROXY_DATAFIFO>
{
public:
    enum FifoDirection : int { FIFO_DIR_0 = 0, FIFO_DIR_1 = 1 };
    struct FifoProperties
    {
        int m_Capabilities = 0;
        int m_FifoSize = 0;         // bytes
        int m_Value3 = 0;
        int m_MaxFifoSize = 0;      // bytes
        int m_Value5 = 0;
    };

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT ClearFifoMax(bool clearFirst, bool clearSecond);
    NURVO_RESULT GetDirection(FifoDirection& direction);
    NURVO_RESULT GetFifoStatus(int& load, int& value2, int& value3);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT GetOverflowCount(unsigned& count);
    NURVO_RESULT GetUnderflowCount(unsigned& count);
    NURVO_RESULT GetProperties(FifoProperties& properties);
    NURVO_RESULT SetDirection(FifoDirection direction);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
};

// A FIFO kept in the device's memory.
class KyProxyDDRFIFO : public KyProxyBase<KY_PROXY_DDRFIFO>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetFifoStatus(int& load);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT GetProperties(int& burstSize, int& fifoSize, int& value3);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
};

// The clock-domain crossing of a data stream.
class KyProxyDATACDC : public KyProxyBase<KY_PROXY_DATACDC>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
};

// Word access to the device's memory at 32-bit addresses.
class KyProxyDDRFRONT : public KyProxyBase<KY_PROXY_DDRFRONT>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT ReadAddress(uint32_t address, int count, std::vector<uint32_t>& words);
    NURVO_RESULT WriteAddress(uint32_t address, const std::vector<uint32_t>& words);
    NURVO_RESULT GetProperties(int& value, long long& size);
};

// The network block of an Ethernet port: its MAC address, link speed and the
// opening and closing of its pipes.
class KyProxyNw : public KyProxyBase<KY_PROXY_NW>
{
public:
    // 0-7 as the device reports them; 6 also for any value above 7.
    typedef int LinkSpeed;

    using KyProxyBase::KyProxyBase;
    // On success the 6 bytes are filled; otherwise they are left untouched.
    NURVO_RESULT GetMacAddress(unsigned char* mac);
    // The flag is always false.
    NURVO_RESULT GetLinkSpeed(bool& flag, LinkSpeed& speed);
    // Codes of the two pipe kinds (second -1 for none).
    NURVO_RESULT OpenPipe(int firstCode, int secondCode, unsigned& pipeId);
    NURVO_RESULT ClosePipe(unsigned pipeId);
};

#endif // NURVO_PROXIES_KYPROXYDATAPATH_H
