/*
 * Serves the driver requests and registers of ASI ports by translating them into calls on a shared
 * EmuPortStreams, which carries the data between outputs and inputs. Ports must be added before
 * their registers or requests are handled, because the direction stored then decides which rules
 * and commands apply. Written data passes through Transfer, which keeps its first bytes, and
 * Format later judges the packet size from them. Format locks m_Mutex when the streams call it, so
 * the mutex must be free whenever a call into the streams can lead there.
 */
#include "Orb/EmuOrbSdiAsi.h"

#include "Core/EmuRegisters.h"
#include "Core/EmuStatus.h"
#include "Hal/OrbIoctl.h"

#include <algorithm>
#include <cstring>

using EmuWire::Get;

namespace {

// The control words of EmuPortStreams (its transmit control in bits 6:5,
// receive on in bit 5, the FIFO reset in bit 22) and the status bits it
// reports (clock detect 14, lock 15, packet size code 1:0).
constexpr uint32_t StreamControlShift = 5;
constexpr uint32_t StreamReceive = 1u << 5;
constexpr uint32_t StreamFifoReset = 1u << 22;
constexpr uint32_t StreamClkDet = 1u << 14;
constexpr uint32_t StreamLock = 1u << 15;

// The receive block: status word and rate register.
constexpr uint32_t StatusReg = 0x08;
constexpr uint32_t RateReg = 0x7C;
constexpr uint32_t ClkDetBit = 1u << 10;
constexpr uint32_t LockBit = 1u << 9;
constexpr uint32_t SizeShift = 25;
constexpr uint32_t StatusMask = ClkDetBit | LockBit | (3u << SizeShift);

// Transfer types of the FIFOs (driver codes).
constexpr uint32_t FifoRead = 3;
constexpr uint32_t FifoWrite = 5;

// Bytes kept of what an output is given, to tell its packet size.
constexpr size_t HeadBytes = 2 * 204 + 1;

} // namespace

EmuOrbSdiAsi::EmuOrbSdiAsi()
    : m_Streams(std::make_shared<EmuPortStreams>([this](int port, uint32_t) { return Format(port); }))
{
}

void EmuOrbSdiAsi::AddPort(int port, bool output)
{
    m_Streams->AddPort(port);
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Ports[port].m_Output = output;
}

void EmuOrbSdiAsi::Connect(int output, int input) { m_Streams->Connect(output, input); }

EmuOrbSdiAsi::Port* EmuOrbSdiAsi::Find(int port)
{
    auto it = m_Ports.find(port);
    return it == m_Ports.end() ? nullptr : &it->second;
}

// Called by the streams when an output's control changes: the packet size
// of what it was given.
EmuPortStreams::LineFormat EmuOrbSdiAsi::Format(int port)
{
    EmuPortStreams::LineFormat format;
    std::lock_guard<std::mutex> guard(m_Mutex);
    Port* state = Find(port);
    if (state == nullptr)
        return format;
    const std::vector<uint8_t>& head = state->m_Head;
    // 204 is chosen only if the 188-byte spacing does not fit as well. A head that is too short or
    // fits both counts as 188, and an empty one keeps the unit found earlier.
    if (head.size() >= HeadBytes && head[0] == 0x47 && head[204] == 0x47 && head[408] == 0x47 &&
        !(head[188] == 0x47 && head[376] == 0x47))
        state->m_Unit = 204;
    else if (!head.empty())
        state->m_Unit = 188;
    format.m_Unit = state->m_Unit;
    format.m_SizeCode = state->m_Unit == 204 ? 3 : 2;
    return format;
}

void EmuOrbSdiAsi::AddRegisters(EmuRegisterWindow& window, int port, uint32_t rxBase)
{
    // The rules capture the shared pointer, and the direction is copied under the lock, so running
    // a rule needs neither the port map nor m_Mutex.
    std::shared_ptr<EmuPortStreams> streams = m_Streams;
    bool output = false;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        Port* state = Find(port);
        if (state == nullptr)
            return;
        output = state->m_Output;
    }
    if (output)
    {
        // An output has only this rule: the written value sets the transmit rate and is also what
        // the register stores.
        window.OnWrite(rxBase + RateReg, [streams, port](uint32_t, uint32_t value) {
            streams->TxIncrement(port, value);
            return value;
        });
        return;
    }
    window.OnRead(rxBase + RateReg, [streams, port](uint32_t) { return static_cast<uint32_t>(streams->RxTsRate(port)); });
    window.OnRead(rxBase + StatusReg, [streams, port](uint32_t stored) {
        const uint32_t word = streams->RxStatusWord(port);
        // Replaces only the bits of StatusMask and keeps the rest as stored. A stream word of
        // 0xC002 (clock, lock, size code 2) over a stored 0 reads as 0x04000600.
        uint32_t status = stored & ~StatusMask;
        if ((word & StreamClkDet) != 0)
            status |= ClkDetBit;
        if ((word & StreamLock) != 0)
            status |= LockBit;
        return status | ((word & 3u) << SizeShift);
    });
}

int EmuOrbSdiAsi::MatrixRequest(EmuRequest& req, int port, uint32_t command)
{
    // The map is fixed after loading; the lock guards the ports' members.
    Port* state = Find(port);
    // Here and for an unknown command, -1 says that the request was not handled; a bad argument
    // gets a status code instead.
    if (state == nullptr)
        return -1;
    const bool output = state->m_Output;
    int32_t word = 0;
    switch (command)
    {
    case ORB_MATRIX_CMD_FIFO_LOAD:
        word = static_cast<int32_t>(output ? m_Streams->TxLoad(port) : m_Streams->RxLoad(port));
        return req.Reply(&word, sizeof(word));
    case ORB_MATRIX_CMD_FIFO_SIZE:
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        word = state->m_FifoSize;
        return req.Reply(&word, sizeof(word));
    }
    case ORB_MATRIX_CMD_FIFO_SIZE_MAX:
        word = static_cast<int32_t>(EmuPortStreams::FifoMaxSize);
        return req.Reply(&word, sizeof(word));
    case ORB_MATRIX_CMD_FIFO_SIZE_SET:
    {
        // The value is an int32_t at offset 8, so 12 bytes must be present before it is read.
        if (int status = req.NeedIn(12))
            return status;
        word = Get<int32_t>(req.m_In, 8);
        if (word <= 0 || word > static_cast<int32_t>(2 * EmuPortStreams::FifoMaxSize))
            return EMU_ST_INVALID_ARG;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            state->m_FifoSize = word;
        }
        // The streams get half the size, which the limit above keeps within FifoMaxSize. The full
        // value stays in m_FifoSize for the size query, and for an input it is only stored.
        if (output)
            m_Streams->TxFifoSize(port, static_cast<uint32_t>(word / 2));
        return 0;
    }
    case ORB_MATRIX_CMD_ASI_CONTROL:
        if (int status = req.NeedIn(12))
            return status;
        word = Get<int32_t>(req.m_In, 8);
        if (!output)
        {
            if (word != 0 && word != 1)
                return EMU_ST_INVALID_ARG;
            // Switching on also resets the FIFO (0x400020), so reception starts without old data;
            // switching off sends 0.
            m_Streams->RxControlWord(port, word == 1 ? StreamReceive | StreamFifoReset : 0);
            return 0;
        }
        // The two-bit code 2 is refused; 1 becomes 0x20 and 3 becomes 0x60 in the stream's control
        // word.
        if (word != 0 && word != 1 && word != 3)
            return EMU_ST_INVALID_ARG;
        if (word == 0)
        {
            // Forgets the old data so that the next stream's packet size is judged afresh. The
            // lock ends with this block because Format takes it during the call below.
            std::lock_guard<std::mutex> guard(m_Mutex);
            state->m_Head.clear();
        }
        // The streams ask Format for the line's packet size meanwhile.
        m_Streams->TxControlWord(port, (static_cast<uint32_t>(word) << StreamControlShift) |
                                           (word == 0 ? StreamFifoReset : 0));
        return 0;
    case ORB_MATRIX_CMD_READ:
    case ORB_MATRIX_CMD_WRITE:
        return Transfer(req, port, command == ORB_MATRIX_CMD_READ);
    default:
        return -1;
    }
}

int EmuOrbSdiAsi::Transfer(EmuRequest& req, int port, bool read)
{
    if (int status = req.NeedIn(sizeof(_OrbIoctlMatrixTransferInput)))
        return status;
    const uint32_t type = Get<uint32_t>(req.m_In, offsetof(_OrbIoctlMatrixTransferInput, m_Pars) +
                                                      offsetof(_OrbIoctlMatrixCmdDmaCommonPars, m_TransferType));
    // Find cannot return null here, since MatrixRequest has already looked the port up.
    const bool output = Find(port)->m_Output;
    if (type != (read ? FifoRead : FifoWrite))
        return -1;
    // Inputs can only be read and outputs only written.
    if (read == output)
        return EMU_ST_NOT_SUPPORTED;
    const uint64_t address = Get<uint64_t>(req.m_In, offsetof(_OrbIoctlMatrixTransferInput, m_BufferAddress));
    const int32_t length = Get<int32_t>(req.m_In, offsetof(_OrbIoctlMatrixTransferInput, m_Length));
    // A null address is accepted only for an empty transfer.
    if (length < 0 || (address == 0 && length > 0))
        return EMU_ST_INVALID_ARG;
    uint8_t* buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    const size_t count = static_cast<size_t>(length);
    if (!read)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        std::vector<uint8_t>& head = Find(port)->m_Head;
        // Fills the head up to 409 bytes and no further: with 400 held and 1000 offered, 9 are
        // taken; once it is full, none.
        const size_t take = std::min(count, HeadBytes - std::min(HeadBytes, head.size()));
        head.insert(head.end(), buffer, buffer + take);
    }
    // Runs without m_Mutex, so a transfer that has to wait does not hold up other requests.
    const bool done = read ? m_Streams->RxRead(port, buffer, count, DmaPatience)
                           : m_Streams->TxWrite(port, buffer, count, DmaPatience);
    if (!done)
        return EMU_ST_TIMEOUT;
    return req.Reply(&length, sizeof(length));
}

int EmuOrbSdiAsi::FlagRequest(EmuRequest& req, int port, bool transmit)
{
    if (int status = req.NeedIn(sizeof(_OrbIoctlCmdHdr)))
        return status;
    const uint32_t command = Get<uint32_t>(req.m_In, 0);
    // The direction picks which pair of command codes is compared, so a transmit code sent to the
    // receive side returns -1.
    const bool clear = command == (transmit ? ORB_TX_CMD_FLAGS_CLEAR : ORB_RX_CMD_FLAGS_CLEAR);
    if (!clear && command != (transmit ? ORB_TX_CMD_FLAGS_GET : ORB_RX_CMD_FLAGS_GET))
        return -1;
    if (clear)
    {
        if (int status = req.NeedIn(12))
            return status;
        const int32_t mask = Get<int32_t>(req.m_In, 8);
        if (transmit)
            m_Streams->TxClearFlags(port, mask);
        else
            m_Streams->RxClearFlags(port, mask);
        return 0;
    }
    // Both directions reply with two 32-bit words, 8 bytes in all.
    int32_t flags[2];
    if (transmit)
        m_Streams->TxFlags(port, flags);
    else
        m_Streams->RxFlags(port, flags);
    return req.Reply(flags, sizeof(flags));
}
