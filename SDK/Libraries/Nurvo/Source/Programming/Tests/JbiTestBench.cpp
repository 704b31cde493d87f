/*
 * Runs Jam bytecode images through the player and keeps a trace of what it does to the chain. The
 * hooks are plain functions without a context argument, so they find their bench through one
 * static pointer, which the constructor sets and the destructor clears. The bit hook and the bulk
 * hook both end in Cycle, which records the clock and passes it to the simulated TAP, whose TDO
 * goes back to the player. Cycles and messages pile up over runs until Clear.
 */
#include "JbiTestBench.h"

#include <cstdlib>

namespace {

// The row is the current state and the column the TMS level, so the rows must keep the numeric
// order of the JBI_ states. From row 1, TMS 1, 0, 0 leads through 2 and 3 to 4; five clocks with
// TMS 1 reach row 0 from any row.
constexpr int NextState[16][2] = {
    {1, 0}, {1, 2}, {3, 9}, {4, 5}, {4, 5}, {6, 8}, {6, 7}, {4, 8},
    {1, 2}, {10, 0}, {11, 12}, {11, 12}, {13, 15}, {13, 14}, {11, 15}, {1, 2},
};

// Bit 0 comes first. Positions from 64 on are false, since shifting a 64-bit value that far is
// undefined.
std::vector<bool> Bits(uint64_t value, size_t length)
{
    std::vector<bool> bits(length);
    for (size_t i = 0; i < length; ++i)
        bits[i] = i < 64 && ((value >> i) & 1) != 0;
    return bits;
}

uint64_t Value(const std::vector<bool>& bits)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bits.size() && i < 64; ++i)
        value |= static_cast<uint64_t>(bits[i]) << i;
    return value;
}

} // namespace

int TapModel::Clock(int tms, int tdi)
{
    const bool shifting = State == JBI_DRSHIFT || State == JBI_IRSHIFT;
    // Sampled before the register moves, so the first shift clock returns the captured bit 0.
    const int tdo = shifting && !m_Shift.empty() && m_Shift.front() ? 1 : 0;
    switch (State)
    {
    case JBI_DRCAPTURE:
        if (Ir == IdcodeInstruction)
            m_Shift = Bits(IdCode, 32);
        else if (Ir == UserInstruction)
            m_Shift = User.empty() ? std::vector<bool>(UserLength) : User;
        else
            m_Shift = std::vector<bool>(1); // bypass captures 0
        break;
    case JBI_IRCAPTURE:
        m_Shift = Bits(1, IrLength);
        break;
    // The clock that leaves the shift state with TMS 1 still shifts, so n bits take n clocks
    // including the last.
    case JBI_DRSHIFT:
    case JBI_IRSHIFT:
        if (!m_Shift.empty())
        {
            m_Shift.erase(m_Shift.begin());
            m_Shift.push_back(tdi != 0);
        }
        break;
    default:
        break;
    }
    // Capture and shift act on the state being left, update and reset on the state being entered.
    State = NextState[State][tms ? 1 : 0];
    if (State == JBI_IRUPDATE)
        Ir = static_cast<uint32_t>(Value(m_Shift));
    else if (State == JBI_DRUPDATE && Ir == UserInstruction)
        User = m_Shift;
    else if (State == JBI_RESET)
        Ir = IdcodeInstruction;
    return tdo;
}

JbiBench* JbiBench::s_Active = nullptr;

JbiBench::JbiBench()
{
    s_Active = this;
    Install();
    jbi_set_limits(nullptr);
}

JbiBench::~JbiBench()
{
    jbi_set_hooks(nullptr);
    jbi_set_limits(nullptr);
    s_Active = nullptr;
}

void JbiBench::Install()
{
    JbiHooks hooks = {};
    hooks.jbi_jtag_io = &JtagIo;
    hooks.jbi_jtag_io_cnt = UseBulkHook ? &JtagIoCnt : nullptr;
    hooks.jbi_message = &Message;
    hooks.jbi_export_integer = &ExportInteger;
    hooks.jbi_export_boolean_array = &ExportBits;
    hooks.jbi_delay = &Delay;
    hooks.jbi_malloc = &Malloc;
    jbi_set_hooks(&hooks);
}

JbiOutcome JbiBench::Run(const std::vector<uint8_t>& bytes, const char* action,
                         const std::vector<std::string>& init, bool resetJtag)
{
    // Picks up a UseBulkHook changed since construction.
    Install();
    std::vector<const char*> list;
    for (const std::string& entry : init)
        list.push_back(entry.c_str());
    // The list ends in null; its pointers stay valid because init outlives the call.
    list.push_back(nullptr);
    JbiOutcome outcome;
    outcome.Result = jbi_execute(bytes.data(), static_cast<long>(bytes.size()), nullptr, 0, action,
                                 list.data(), resetJtag ? 1 : 0, &outcome.ErrorAddress, &outcome.ExitCode,
                                 &outcome.Format);
    return outcome;
}

JbiOutcome JbiBench::Run(const JamImage& image, const char* action, const std::vector<std::string>& init,
                         bool resetJtag)
{
    return Run(image.Bytes, action, init, resetJtag);
}

JbiOutcome JbiBench::Run(const std::string& source, const char* action, const std::vector<std::string>& init,
                         bool resetJtag)
{
    return Run(JamAssemble(source), action, init, resetJtag);
}

std::string JbiBench::Tms(size_t from, size_t count) const
{
    std::string text;
    for (size_t i = from; i < Cycles.size() && text.size() < count; ++i)
        text += Cycles[i].Tms ? '1' : '0';
    return text;
}

std::string JbiBench::Tdi(size_t from, size_t count) const
{
    std::string text;
    for (size_t i = from; i < Cycles.size() && text.size() < count; ++i)
        text += Cycles[i].Tdi ? '1' : '0';
    return text;
}

// Leaves Allocations, the TAP and both switches as they are.
void JbiBench::Clear()
{
    Cycles.clear();
    BulkCounts.clear();
    Messages.clear();
    IntegerExports.clear();
    BitExports.clear();
    Delays.clear();
}

int JbiBench::Cycle(int tms, int tdi, bool readTdo, bool bulk)
{
    Cycles.push_back({tms ? 1 : 0, tdi ? 1 : 0, readTdo, bulk});
    return Simulate ? Tap.Clock(tms, tdi) : 0;
}

int JbiBench::JtagIo(int tms, int tdi, int readTdo)
{
    const int tdo = s_Active->Cycle(tms, tdi, readTdo != 0, false);
    return readTdo ? tdo : 0;
}

void JbiBench::JtagIoCnt(long count, const unsigned char* tdi, unsigned char* tdo)
{
    s_Active->BulkCounts.push_back(count);
    for (long i = 0; i < count; ++i)
    {
        // Bits are packed from the lowest up: bit 10 is bit 2 of byte 1. TMS is 1 with the last
        // bit only, so the scan leaves the shift state exactly there.
        const int bit = (tdi[i / 8] >> (i % 8)) & 1;
        const int out = s_Active->Cycle(i == count - 1 ? 1 : 0, bit, tdo != nullptr, true);
        if (tdo != nullptr && out)
            tdo[i / 8] = static_cast<unsigned char>(tdo[i / 8] | (1u << (i % 8)));
    }
}

void JbiBench::Message(const char* text)
{
    s_Active->Messages.emplace_back(text);
}

void JbiBench::ExportInteger(const char* key, long value)
{
    s_Active->IntegerExports.emplace_back(key, value);
}

void JbiBench::ExportBits(const char* key, const unsigned char* data, long count)
{
    std::string bits;
    for (long i = 0; i < count; ++i)
        bits += ((data[i / 8] >> (i % 8)) & 1) ? '1' : '0';
    s_Active->BitExports.emplace_back(key, bits);
}

void JbiBench::Delay(long microseconds)
{
    s_Active->Delays.push_back(microseconds);
}

void* JbiBench::Malloc(unsigned int size)
{
    ++s_Active->Allocations;
    return std::malloc(size);
}
