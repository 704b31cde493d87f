/*
 * Turns the code words of a transmit channel into packet records and signal state at the receiving
 * port. Send passes byte pairs from m_Fifo to Symbol, which decodes them; Packets finds the packet
 * distance and Emit builds one record per packet. The records gather in a vector local to Send and
 * move into the receiver's stream under its mutex at the end of the step. AsiReceiverBlock shares
 * just that stream with the line and uses the same mutex for the host's commands.
 */
#include "Ky/EmuKyAsiLine.h"

#include "Ky/EmuKy8b10b.h"
#include "Ky/EmuKyPcieCard.h"
#include "Core/EmuStatus.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t SymbolRate = 27000000;
// 8 bytes of time, up to 204 bytes of packet and 4 bytes of trailer.
constexpr size_t RecordSize = 216;
constexpr size_t ReceiveBuffer = 1 << 20;
constexpr uint64_t RateWindow = SymbolRate / 10;     // symbols between rate updates

} // namespace

void EmuKyAsiLine::Send(size_t bytes, size_t due)
{
    // The first step after a stop sets a new time origin; symbol positions count from here. The
    // record sequence runs on.
    if (!m_Running)
    {
        m_Running = true;
        m_OriginNs = m_Card.NowNs();
        m_Symbols = 0;
        // A transmitter that starts sends from negative disparity.
        m_Rd = 0;
        m_Bad = false;
        m_Data.clear();
        m_At.clear();
        m_Locked = false;
    }
    // A code word takes two bytes, so an odd last byte stays in the FIFO until its partner
    // arrives: 7 bytes send 6.
    bytes = std::min(bytes, m_Fifo.size()) & ~size_t(1);
    if (m_pRepeat != nullptr)
    {
        // The copy has to happen before the bytes are erased below. The partner is stopped once,
        // at the step where the condition ceases to hold.
        const bool repeating = m_RepeatOn();
        if (repeating)
        {
            m_pRepeat->Push(m_Fifo.data(), bytes);
            m_pRepeat->Send(bytes, due);
        }
        else if (m_Repeating)
            m_pRepeat->Stop();
        m_Repeating = repeating;
    }
    std::vector<uint8_t> records;
    // Emit appends through this pointer, which is valid only while the local vector lives; it is
    // cleared after the loop.
    m_pRecords = &records;
    for (size_t at = 0; at < bytes; at += 2)
        Symbol(static_cast<uint16_t>(m_Fifo[at] | m_Fifo[at + 1] << 8));
    m_Fifo.erase(m_Fifo.begin(), m_Fifo.begin() + static_cast<std::ptrdiff_t>(bytes));
    // The line idles with commas for the rest of the step.
    if (due > bytes)
        m_Symbols += (due - bytes) / 2;
    m_pRecords = nullptr;

    std::lock_guard<std::mutex> guard(m_Receiver.m_Mutex);
    EmuKyStream::AsiReceiver& rx = m_Receiver.m_AsiRx;
    rx.m_ClockDetect = true;
    rx.m_Lock = m_Locked;
    rx.m_PacketSizeCode = !m_Locked ? 0 : m_Size == 204 ? 2 : 1;
    rx.m_Rate = m_Rate;
    rx.m_Violations += m_Violations;
    m_Violations = 0;
    // Outside mode 2 the signal state is still updated, but the records of this step are
    // discarded.
    if (rx.m_Mode != 2)
        return;
    // The records wait in the receiver's burst FIFO; the emulated one holds
    // at least ReceiveBuffer bytes, so that a device thread the host
    // schedules late does not lose records a real channel would have moved.
    const size_t capacity = std::max(static_cast<size_t>(m_Receiver.FifoCapacity()), ReceiveBuffer);
    for (size_t at = 0; at < records.size(); at += RecordSize)
    {
        if (rx.m_Records.size() + RecordSize > capacity)
        {
            // Records are dropped whole, which keeps the queue a multiple of RecordSize.
            ++m_Receiver.m_Flows;
            continue;
        }
        rx.m_Records.insert(rx.m_Records.end(), records.begin() + static_cast<std::ptrdiff_t>(at),
                            records.begin() + static_cast<std::ptrdiff_t>(at + RecordSize));
    }
}

// Records already delivered and the violation count stay with the receiver.
void EmuKyAsiLine::Stop()
{
    if (m_Repeating)
        m_pRepeat->Stop();
    m_Repeating = false;
    m_Running = false;
    m_Fifo.clear();
    std::lock_guard<std::mutex> guard(m_Receiver.m_Mutex);
    m_Receiver.m_AsiRx.m_ClockDetect = false;
    m_Receiver.m_AsiRx.m_Lock = false;
    m_Receiver.m_AsiRx.m_Rate = 0;
}

void EmuKyAsiLine::Symbol(uint16_t code)
{
    const uint64_t at = m_Symbols++;
    const int value = EmuKy8b10b::Decode(code, m_Rd);
    if (value == EmuKy8b10b::Comma)
        return;
    if (value < 0)
    {
        ++m_Violations;
        // The byte is lost, so the packet fills up with the first byte of the next one and the
        // following sync check will usually fail. The flag marks the next record emitted.
        m_Bad = true;
        return;
    }
    m_Data.push_back(static_cast<uint8_t>(value));
    m_At.push_back(at);
    // Unlocked, 613 bytes are gathered, so that the search can test 205 start positions (0 to 204)
    // with two more sync bytes up to 408 bytes further on.
    if (m_Data.size() >= (m_Locked ? m_Size : 3 * 204 + 1))
        Packets();
}

void EmuKyAsiLine::Packets()
{
    if (!m_Locked)
    {
        // Sync bytes three times at one packet distance.
        for (size_t i = 0; i + 2 * 204 < m_Data.size() && !m_Locked; i++)
            for (size_t size : {size_t(188), size_t(204)})
                if (m_Data[i] == 0x47 && m_Data[i + size] == 0x47 && m_Data[i + 2 * size] == 0x47)
                {
                    m_Locked = true;
                    m_Size = size;
                    m_Data.erase(m_Data.begin(), m_Data.begin() + static_cast<std::ptrdiff_t>(i));
                    m_At.erase(m_At.begin(), m_At.begin() + static_cast<std::ptrdiff_t>(i));
                    // Makes Emit begin a new rate window at the first packet after lock.
                    m_MarkPackets = -1;
                    break;
                }
        if (!m_Locked)
        {
            // Keep the tail that may still start a packet.
            const size_t keep = 2 * 204;
            m_Data.erase(m_Data.begin(), m_Data.end() - static_cast<std::ptrdiff_t>(keep));
            m_At.erase(m_At.begin(), m_At.end() - static_cast<std::ptrdiff_t>(keep));
            return;
        }
    }
    while (m_Locked && m_Data.size() >= m_Size)
    {
        if (m_Data[0] != 0x47)
        {
            // The bytes stay in m_Data, so the new search starts with them.
            m_Locked = false;
            m_Rate = 0;
            return;
        }
        Emit(m_Size);
    }
}

void EmuKyAsiLine::Emit(size_t size)
{
    const uint64_t first = m_At[0];
    if (m_MarkPackets < 0 || first - m_MarkSymbol >= RateWindow)
    {
        // The window counts the packets that began since its mark, without the present one.
        // Example: 1000 packets of 188 bytes in 2,700,000 symbols give 15,040,000 bits per second.
        if (m_MarkPackets > 0)
            m_Rate = static_cast<int>(static_cast<double>(m_MarkPackets) * static_cast<double>(size) * 8.0 *
                                      static_cast<double>(SymbolRate) /
                                      static_cast<double>(first - m_MarkSymbol));
        m_MarkSymbol = first;
        m_MarkPackets = 0;
    }
    ++m_MarkPackets;

    // A symbol lasts 1000/27 ns; multiplying first keeps the precision, so symbol 27 lies at 1000
    // ns.
    const int64_t ns = m_OriginNs + static_cast<int64_t>(first * 1000 / 27);
    uint8_t record[RecordSize] = {};
    const uint32_t seconds = static_cast<uint32_t>(ns / 1000000000);
    const uint32_t nanoseconds = static_cast<uint32_t>(ns % 1000000000);
    std::memcpy(record, &seconds, 4);
    std::memcpy(record + 4, &nanoseconds, 4);
    std::memcpy(record + 8, m_Data.data(), size);
    // Bit 3 is clear if a violation came since the last record. A 188-byte packet leaves zeros up
    // to this trailer at offset 212.
    record[212] = static_cast<uint8_t>(m_Bad ? 0x50 : 0x58);
    record[213] = static_cast<uint8_t>(size);
    std::memcpy(record + 214, &m_Sequence, 2);
    ++m_Sequence;
    m_Bad = false;
    m_pRecords->insert(m_pRecords->end(), record, record + RecordSize);
    m_Data.erase(m_Data.begin(), m_Data.begin() + static_cast<std::ptrdiff_t>(size));
    m_At.erase(m_At.begin(), m_At.begin() + static_cast<std::ptrdiff_t>(size));
}

//-----------------------------------------------------------------------------
// The ASI receiver block

namespace {

class AsiReceiverBlock : public EmuKyBlock
{
public:
    // Runs before the other methods use m_pStream, which is null until then.
    void Placed() override { m_pStream = &m_pCard->Stream(m_Port); }
    bool LocksItself() const override { return true; }
    bool TakesExclusiveAccess() const override { return true; }
    void Reboot() override
    {
        std::lock_guard<std::mutex> guard(m_pStream->m_Mutex);
        EmuKyStream::AsiReceiver& rx = m_pStream->m_AsiRx;
        // Only what the host sets is reset, and waiting records go; lock, rate and violations come
        // from the line and stay.
        rx.m_Mode = rx.m_PacketMode = rx.m_Polarity = rx.m_SyncMode = 0;
        rx.m_Records.clear();
    }
    int Handle(EmuKyRequest& request) override
    {
        std::lock_guard<std::mutex> guard(m_pStream->m_Mutex);
        EmuKyStream::AsiReceiver& rx = m_pStream->m_AsiRx;
        const int32_t value = request.In<int32_t>(0);
        switch (request.m_Command)
        {
        case 0: request.Out<int32_t>(0, rx.m_Mode); return 0;
        case 1: request.Out<int32_t>(0, rx.m_PacketMode); return 0;
        case 2: request.Out<int32_t>(0, rx.m_Polarity); return 0;
        case 3:
            request.Out<int32_t>(0, rx.m_Lock ? rx.m_PacketSizeCode : 0);
            request.Out<int32_t>(4, rx.m_ClockDetect ? 1 : 0);
            request.Out<int32_t>(8, rx.m_Lock ? 1 : 0);
            request.Out<int32_t>(12, 2);        // not inverted
            return 0;
        case 4: request.Out<int32_t>(0, rx.m_SyncMode); return 0;
        case 5: request.Out<int32_t>(0, rx.m_Lock ? rx.m_Rate : 0); return 0;
        case 6: request.Out<uint32_t>(0, rx.m_Violations); return 0;
        case 7:
            if (value != 0 && value != 2)
                return EMU_ST_INVALID_ARG;
            rx.m_Mode = value;
            // Going idle discards waiting records, so a later start does not deliver old ones.
            if (value == 0)
                rx.m_Records.clear();
            return 0;
        case 8:
        case 10:
            if (value < 0 || value > (request.m_Command == 8 ? 1 : 2))
                return EMU_ST_INVALID_ARG;
            (request.m_Command == 8 ? rx.m_PacketMode : rx.m_SyncMode) = value;
            return 0;
        case 9:
            if (value < 0 || value > 3)
                return EMU_ST_INVALID_ARG;
            rx.m_Polarity = value;
            return 0;
        default: return EMU_ST_NOT_SUPPORTED;
        }
    }

private:
    EmuKyStream* m_pStream = nullptr;
};

} // namespace

std::unique_ptr<EmuKyBlock> EmuNewKyAsiReceiver()
{
    return std::unique_ptr<EmuKyBlock>(new AsiReceiverBlock);
}
