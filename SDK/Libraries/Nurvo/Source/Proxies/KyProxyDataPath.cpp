/*
 * Turns calls on the data-path proxies into ioctl requests and unpacks the replies. A method
 * passes the ioctl code of its block and a command number to inherited helpers for plain commands,
 * single words, enums and operating modes; larger payloads and replies are laid out by byte offset
 * here. Command numbers belong to one ioctl code, so the same number means something else for
 * another block. Getters that unpack a reply themselves write their output arguments only after
 * the query has succeeded.
 */
#include "Proxies/KyProxyDataPath.h"

//-----------------------------------------------------------------------------
// KyProxyDDRFRONT

NURVO_RESULT KyProxyDDRFRONT::ReadAddress(uint32_t address, int count, std::vector<uint32_t>& words)
{
    // A negative count must be refused before the cast to size_t, which would turn -1 into a huge
    // reply size. A count of 0 passes and still sends the query.
    if (count < 0)
        return NURVO_E_INVALID_ARG;
    // The reply has one leading word, which is not read, and then the data. A count of 3 needs 4 +
    // 12 = 16 bytes, with the words at offsets 4, 8 and 12.
    KyProxyBuffer reply(4 + 4 * static_cast<size_t>(count));
    const int32_t request[2] = {static_cast<int32_t>(address), count};
    NURVO_RESULT result = Query(KY_IOCTL_DDRFRONT, 0, request, 2, reply);
    if (result != NURVO_OK)
        return result;
    // Resized only after the query has succeeded, so a failed read leaves the caller's vector as
    // it was.
    words.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = reply.Get<uint32_t>(4 + 4 * i);
    return NURVO_OK;
}

// The payload grows with the number of words: address at offset 16, word count at 20, data from 24
// on. Two words make a payload of 8 + 8 = 16 bytes, with the data at 24 and 28.
NURVO_RESULT KyProxyDDRFRONT::WriteAddress(uint32_t address, const std::vector<uint32_t>& words)
{
    KyProxyRequest request = NewRequest(1, 8 + 4 * words.size());
    if (request.Valid())
    {
        request.Put<uint32_t>(16, address);
        request.Put<int32_t>(20, static_cast<int32_t>(words.size()));
        for (size_t i = 0; i < words.size(); ++i)
            request.Put<uint32_t>(24 + 4 * i, words[i]);
    }
    return Send(KY_IOCTL_DDRFRONT, request, nullptr);
}

NURVO_RESULT KyProxyDDRFRONT::GetProperties(int& value, long long& size)
{
    KyProxyBuffer reply(16);
    NURVO_RESULT result = Query(KY_IOCTL_DDRFRONT, 2, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        value = reply.Get<int32_t>(0);
        size = reply.Get<int64_t>(8);
    }
    return result;
}

//-----------------------------------------------------------------------------
// KyProxyNw

NURVO_RESULT KyProxyNw::GetMacAddress(unsigned char* mac)
{
    if (mac == nullptr)
        return NURVO_E_INVALID_BUF;
    KyProxyBuffer reply(6);
    NURVO_RESULT result = Query(KY_IOCTL_NW, 4, nullptr, 0, reply);
    if (result == NURVO_OK)
        std::memcpy(mac, reply.Data(), 6);
    return result;
}

NURVO_RESULT KyProxyNw::GetLinkSpeed(bool& flag, LinkSpeed& speed)
{
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_NW, 11, value);
    if (result != NURVO_OK)
        return result;
    // Values outside 0 to 7 become 6, negative ones included: 3 stays 3, while 9 and -1 both give
    // 6.
    speed = value >= 0 && value <= 7 ? value : 6;
    flag = false;
    return NURVO_OK;
}

// Pipe calls use an ioctl code of their own, not that of the other network queries. ClosePipe
// needs the id written here; on failure pipeId keeps its old value.
NURVO_RESULT KyProxyNw::OpenPipe(int firstCode, int secondCode, unsigned& pipeId)
{
    KyProxyBuffer reply(4);
    const int32_t words[2] = {firstCode, secondCode};
    NURVO_RESULT result = Query(KY_IOCTL_NW_PIPE, 2, words, 2, reply);
    if (result == NURVO_OK)
        pipeId = reply.Get<uint32_t>(0);
    return result;
}

NURVO_RESULT KyProxyNw::ClosePipe(unsigned pipeId)
{
    // Built directly rather than through NewRequest, so that the pipe id can be the first
    // constructor argument. Command 3 carries no payload, hence the size of 0.
    KyProxyRequest request(static_cast<int>(pipeId), m_PortIndex, 3, 0);
    return Send(KY_IOCTL_NW_PIPE, request, nullptr);
}

//-----------------------------------------------------------------------------
// KyProxyCDMAC

NURVO_RESULT KyProxyCDMAC::AllocateBuffer(unsigned char* buffer, int size, DmaDirection direction)
{
    if (direction != DMA_RX && direction != DMA_TX)
        return NURVO_E_INVALID_ARG;
    // The 16 payload bytes start at offset 16: direction at 16, size at 20 and the buffer address
    // at 24 to 31.
    KyProxyRequest request = NewRequest(0, 16);
    if (request.Valid())
    {
        request.Put<int32_t>(16, direction);
        request.Put<int32_t>(20, size);
        // Only the address travels, not the contents. Widening it to 64 bits keeps the layout the
        // same in 32-bit and 64-bit processes.
        request.Put<uint64_t>(24, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer)));
    }
    // The 4 reply bytes are received but not evaluated; the caller sees just the result of Send.
    KyProxyBuffer reply(4);
    return Send(KY_IOCTL_CDMAC, request, &reply);
}

NURVO_RESULT KyProxyCDMAC::ClearReorderBufMinMax()
{
    return Command(KY_IOCTL_CDMAC, 1);
}

NURVO_RESULT KyProxyCDMAC::FreeBuffer()
{
    return Command(KY_IOCTL_CDMAC, 2);
}

NURVO_RESULT KyProxyCDMAC::GetReorderBufStatus(int& load, int& extreme)
{
    KyProxyBuffer reply(8);
    NURVO_RESULT result = Query(KY_IOCTL_CDMAC, 3, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        load = reply.Get<int32_t>(0);
        extreme = reply.Get<int32_t>(4);
    }
    return result;
}

NURVO_RESULT KyProxyCDMAC::GetProfiling(DmaProfiling& profiling)
{
    KyProxyBuffer reply(32);
    NURVO_RESULT result = Query(KY_IOCTL_CDMAC, 4, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        profiling.m_Counter1 = reply.Get<uint64_t>(0);
        profiling.m_Counter2 = reply.Get<uint64_t>(8);
        profiling.m_Counter3 = reply.Get<uint64_t>(16);
        profiling.m_Counter4 = reply.Get<uint32_t>(24);
    }
    return result;
}

NURVO_RESULT KyProxyCDMAC::GetProperties(DmaProperties& properties)
{
    KyProxyBuffer reply(16);
    NURVO_RESULT result = Query(KY_IOCTL_CDMAC, 5, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        properties.m_Capabilities = reply.Get<int32_t>(0) & 3;
        properties.m_Granularity = reply.Get<int32_t>(4);
        properties.m_Reserve = reply.Get<int32_t>(8);
        properties.m_ReorderBufSize = reply.Get<int32_t>(12);
    }
    return result;
}

// Shared by the receive and transmit getters, which differ only in the command number. GetWord
// delivers a signed word, so the value is converted back: -1 would come out as 4294967295. On
// failure offset is not touched.
NURVO_RESULT KyProxyCDMAC::GetOffset(int command, unsigned& offset)
{
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_CDMAC, command, value);
    if (result == NURVO_OK)
        offset = static_cast<unsigned>(value);
    return result;
}

NURVO_RESULT KyProxyCDMAC::GetRxWriteOffset(unsigned& offset)
{
    return GetOffset(6, offset);
}

// Checks the reply before writing an output, so status, flags and errors change together or not at
// all.
NURVO_RESULT KyProxyCDMAC::GetStatus(KyOperationalStatus& status, DmaStatusFlags& flags, DmaErrorFlags& errors)
{
    KyProxyBuffer reply(12);
    NURVO_RESULT result = Query(KY_IOCTL_CDMAC, 7, nullptr, 0, reply);
    if (result != NURVO_OK)
        return result;
    const int32_t value = reply.Get<int32_t>(0);
    // The value 1 is refused like everything else outside the set, so the cast below sees just 0,
    // 2 or 3.
    if (value != 0 && value != 2 && value != 3)
        return NURVO_E_DEV_DRIVER;
    const int32_t word = reply.Get<int32_t>(4);
    status = static_cast<KyOperationalStatus>(value);
    // Swaps the two lowest bits and drops the rest: 1 becomes 2, 2 becomes 1, while 0 and 3 stay
    // the same.
    flags = ((word & 1) << 1) | ((word >> 1) & 1);
    errors = reply.Get<int32_t>(8) & 7;
    return NURVO_OK;
}

NURVO_RESULT KyProxyCDMAC::GetTxReadOffset(unsigned& offset)
{
    return GetOffset(8, offset);
}

NURVO_RESULT KyProxyCDMAC::IssueChannelFlush()
{
    return Command(KY_IOCTL_CDMAC, 9);
}

NURVO_RESULT KyProxyCDMAC::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_CDMAC, 10, mode);
}

NURVO_RESULT KyProxyCDMAC::SetRxReadOffset(unsigned offset)
{
    return SetWord(KY_IOCTL_CDMAC, 11, static_cast<int32_t>(offset));
}

NURVO_RESULT KyProxyCDMAC::SetTestMode(DmaTestMode mode)
{
    return SetEnum(KY_IOCTL_CDMAC, 12, 0, 2, mode);
}

NURVO_RESULT KyProxyCDMAC::SetTxWriteOffset(unsigned offset)
{
    return SetWord(KY_IOCTL_CDMAC, 13, static_cast<int32_t>(offset));
}

NURVO_RESULT KyProxyCDMAC::ClearProfiling()
{
    return Command(KY_IOCTL_CDMAC, 14);
}

//-----------------------------------------------------------------------------
// KyProxyBURSTFIFO

NURVO_RESULT KyProxyBURSTFIFO::ClearFifoMax(bool clearFirst, bool clearSecond)
{
    // The flags travel as two 32-bit words, so either maximum can be cleared without the other:
    // (true, false) sends 1, 0.
    const int32_t words[2] = {clearFirst ? 1 : 0, clearSecond ? 1 : 0};
    return SetWords(KY_IOCTL_BURSTFIFO, 0, words, 2);
}

NURVO_RESULT KyProxyBURSTFIFO::GetDirection(FifoDirection& direction)
{
    return GetEnum(KY_IOCTL_BURSTFIFO, 1, 0, 1, direction);
}

NURVO_RESULT KyProxyBURSTFIFO::GetFifoStatus(int& free, int& load, int& maxFree, int& maxLoad)
{
    KyProxyBuffer reply(16);
    NURVO_RESULT result = Query(KY_IOCTL_BURSTFIFO, 2, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        free = reply.Get<int32_t>(0);
        load = reply.Get<int32_t>(4);
        maxFree = reply.Get<int32_t>(8);
        maxLoad = reply.Get<int32_t>(12);
    }
    return result;
}

NURVO_RESULT KyProxyBURSTFIFO::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_BURSTFIFO, 3, mode);
}

// One counter serves both directions, so the caller has to know the direction to interpret it.
// KyProxyDATAFIFO has separate commands for overflows and underflows.
NURVO_RESULT KyProxyBURSTFIFO::GetOverUnderflowCount(unsigned& count)
{
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_BURSTFIFO, 4, value);
    if (result == NURVO_OK)
        count = static_cast<unsigned>(value);
    return result;
}

NURVO_RESULT KyProxyBURSTFIFO::GetProperties(FifoProperties& properties)
{
    KyProxyBuffer reply(12);
    NURVO_RESULT result = Query(KY_IOCTL_BURSTFIFO, 5, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        properties.m_Capabilities = reply.Get<int32_t>(0) & 3;
        properties.m_Value2 = reply.Get<int32_t>(4);
        properties.m_BurstFifoSize = reply.Get<int32_t>(8);
    }
    return result;
}

NURVO_RESULT KyProxyBURSTFIFO::GetRxFlowControl(FifoRxFlowControl& control)
{
    return GetEnum(KY_IOCTL_BURSTFIFO, 6, 0, 1, control);
}

NURVO_RESULT KyProxyBURSTFIFO::SetDirection(FifoDirection direction)
{
    return SetEnum(KY_IOCTL_BURSTFIFO, 7, 0, 1, direction);
}

NURVO_RESULT KyProxyBURSTFIFO::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_BURSTFIFO, 8, mode);
}

NURVO_RESULT KyProxyBURSTFIFO::SetRxFlowControl(FifoRxFlowControl control)
{
    return SetEnum(KY_IOCTL_BURSTFIFO, 9, 0, 1, control);
}

//-----------------------------------------------------------------------------
// KyProxyDATAFIFO

NURVO_RESULT KyProxyDATAFIFO::ClearFifoMax(bool clearFirst, bool clearSecond)
{
    const int32_t words[2] = {clearFirst ? 1 : 0, clearSecond ? 1 : 0};
    return SetWords(KY_IOCTL_DATAFIFO, 0, words, 2);
}

NURVO_RESULT KyProxyDATAFIFO::GetDirection(FifoDirection& direction)
{
    return GetEnum(KY_IOCTL_DATAFIFO, 1, 0, 1, direction);
}

NURVO_RESULT KyProxyDATAFIFO::GetFifoStatus(int& load, int& value2, int& value3)
{
    KyProxyBuffer reply(12);
    NURVO_RESULT result = Query(KY_IOCTL_DATAFIFO, 2, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        load = reply.Get<int32_t>(0);
        value2 = reply.Get<int32_t>(4);
        value3 = reply.Get<int32_t>(8);
    }
    return result;
}

NURVO_RESULT KyProxyDATAFIFO::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_DATAFIFO, 3, mode);
}

NURVO_RESULT KyProxyDATAFIFO::GetOverflowCount(unsigned& count)
{
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_DATAFIFO, 4, value);
    if (result == NURVO_OK)
        count = static_cast<unsigned>(value);
    return result;
}

NURVO_RESULT KyProxyDATAFIFO::GetUnderflowCount(unsigned& count)
{
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_DATAFIFO, 5, value);
    if (result == NURVO_OK)
        count = static_cast<unsigned>(value);
    return result;
}

// The reply is five packed 32-bit words in the order of the FifoProperties fields. Only bits 0 and
// 1 of the capabilities are kept.
NURVO_RESULT KyProxyDATAFIFO::GetProperties(FifoProperties& properties)
{
    KyProxyBuffer reply(20);
    NURVO_RESULT result = Query(KY_IOCTL_DATAFIFO, 6, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        properties.m_Capabilities = reply.Get<int32_t>(0) & 3;
        properties.m_FifoSize = reply.Get<int32_t>(4);
        properties.m_Value3 = reply.Get<int32_t>(8);
        properties.m_MaxFifoSize = reply.Get<int32_t>(12);
        properties.m_Value5 = reply.Get<int32_t>(16);
    }
    return result;
}

NURVO_RESULT KyProxyDATAFIFO::SetDirection(FifoDirection direction)
{
    return SetEnum(KY_IOCTL_DATAFIFO, 7, 0, 1, direction);
}

NURVO_RESULT KyProxyDATAFIFO::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_DATAFIFO, 8, mode);
}

//-----------------------------------------------------------------------------
// KyProxyDDRFIFO, KyProxyDATACDC

NURVO_RESULT KyProxyDDRFIFO::GetFifoStatus(int& load)
{
    return GetWord(KY_IOCTL_DDRFIFO, 0, load);
}

NURVO_RESULT KyProxyDDRFIFO::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_DDRFIFO, 1, mode);
}

// The reply order differs from the parameter order: the FIFO size comes first, at offset 0, and
// the burst size at 4, while burstSize is the first parameter. The compiler can't catch a mix-up,
// as both are int.
NURVO_RESULT KyProxyDDRFIFO::GetProperties(int& burstSize, int& fifoSize, int& value3)
{
    KyProxyBuffer reply(12);
    NURVO_RESULT result = Query(KY_IOCTL_DDRFIFO, 2, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        fifoSize = reply.Get<int32_t>(0);
        burstSize = reply.Get<int32_t>(4);
        value3 = reply.Get<int32_t>(8);
    }
    return result;
}

NURVO_RESULT KyProxyDDRFIFO::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_DDRFIFO, 3, mode);
}

// The crossing offers only its operating mode: command 0 reads it and command 1 sets it, through
// the same helpers the FIFOs use.
NURVO_RESULT KyProxyDATACDC::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_DATACDC, 0, mode);
}

NURVO_RESULT KyProxyDATACDC::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_DATACDC, 1, mode);
}
