/*
 * Emulates the register behaviour of a USB modulator's firmware blocks by installing read and
 * write hooks in a register window. The constructor does the wiring: identities become fixed bits,
 * device figures are fetched through callbacks at each read, and whatever a plain register cannot
 * hold lives in a State shared by the hooks and the object. Underflow reports come in from outside
 * and stay latched until a register write or a reset clears them. ReadConfig is meant to run
 * first, since the constructor takes its settings unchecked.
 */
#include "Yul/EmuYulModBlocks.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Block bases and identities (identity in bits 0-23, version 1 in bits 24-31).
struct Block
{
    uint32_t m_Base;
    uint32_t m_Identity;
};
constexpr Block BoardControl = {0x000, 0x00B001};
constexpr Block Fifo = {0x200, 0x00B002};
constexpr Block Unpacker = {0x300, 0x00B003};
constexpr Block TestPattern = {0x320, 0x00B004};
constexpr Block Filter = {0x330, 0x00B005};
constexpr Block Noise = {0x340, 0x00B006};
constexpr Block Converter = {0x350, 0x00B007};
constexpr Block Scaler = {0x360, 0x00B008};
constexpr Block Attenuator = {0x400, 0x00B009};
constexpr Block Synthesiser = {0x410, 0x00B00A};
constexpr Block DacControl = {0x420, 0x00B00B};
constexpr uint32_t BlockVersion = 1u << 24;

// n must be below 32, the width of the shifted value.
constexpr uint32_t Bit(unsigned n)
{
    return 1u << n;
}

} // namespace

// What the blocks keep beside their registers. The hooks run under the
// register window's lock; the mutex orders them against a reset.
struct EmuYulModBlocks::State
{
    // Atomic because ReportUnderflow and the FIFO hooks touch it without taking m_Mutex.
    std::atomic<bool> m_Underflow{false};
    std::mutex m_Mutex;
    std::map<uint32_t, uint32_t> m_IqMap;
    // Coefficients collect here and take effect only when a load start copies them to
    // m_FilterTaps, so a half-written set never becomes the filter.
    std::vector<uint32_t> m_StagedTaps;
    std::vector<uint32_t> m_FilterTaps;
    std::deque<uint32_t> m_ReadOut;
    // Lock reads still to be answered with 0; at 0 the synthesiser is locked, and a negative value
    // means it never locks.
    int m_UntilLock = 0;
};

void EmuYulModBlocks::ReportUnderflow()
{
    m_State->m_Underflow.store(true);
}

void EmuYulModBlocks::Reset()
{
    State& state = *m_State;
    std::lock_guard<std::mutex> guard(state.m_Mutex);
    state.m_Underflow.store(false);
    state.m_IqMap.clear();
    state.m_StagedTaps.clear();
    state.m_FilterTaps.clear();
    state.m_ReadOut.clear();
    state.m_UntilLock = m_Config.m_PllLockPolls;
}

bool EmuYulModBlocks::ReadConfig(const EmuSection& section, Config& config, std::string& error)
{
    if (!section.GetInt("pll-lock-polls", config.m_PllLockPolls, error) ||
        !section.GetInt("stream-rate", config.m_StreamRate, error) ||
        !section.GetString("capture", config.m_Capture, error))
        return false;
    if (config.m_PllLockPolls < -1)
    {
        error = section.Where() + ": \"pll-lock-polls\" is -1 (never) or a count";
        return false;
    }
    if (config.m_StreamRate < 0)
    {
        error = section.Where() + ": \"stream-rate\" is bytes per second, 0 for no limit";
        return false;
    }
    // Refusing both separators keeps the name a single path component, so it cannot lead into
    // another directory.
    for (char c : config.m_Capture)
        if (c == '/' || c == '\\')
        {
            error = section.Where() + ": \"capture\" names a file in the emulation directory";
            return false;
        }
    // These two names contain no separator and so pass the loop above, yet they name directories.
    if (config.m_Capture == "." || config.m_Capture == "..")
    {
        error = section.Where() + ": \"capture\" names a file in the emulation directory";
        return false;
    }
    return true;
}

EmuYulModBlocks::EmuYulModBlocks(EmuRegisterWindow& window, const Config& config, Device device)
    : m_Config(config), m_State(std::make_shared<State>())
{
    // The hooks that peek and poke keep this raw pointer, so it must stay valid for as long as
    // they can run.
    EmuRegisterWindow* model = &window;
    // Register 0 of the FIFO, for example, reads 0x01000000 | 0x00B002 = 0x0100B002.
    for (const Block& block : {BoardControl, Fifo, Unpacker, TestPattern, Filter, Noise, Converter, Scaler,
                               Attenuator, Synthesiser, DacControl})
        model->SetFixedBits(block.m_Base, 0xFFFFFFFFu, BlockVersion | block.m_Identity);
    // Each hook that needs the state captures its own shared pointer, so the state outlives this
    // object if the window still holds hooks.
    std::shared_ptr<State> state = m_State;
    state->m_UntilLock = config.m_PllLockPolls;

    // Board control; a firmware reset clears the FIFO's state.
    auto typeNumber = device.m_TypeNumber;
    auto firmware = device.m_FirmwareWord;
    model->OnRead(BoardControl.m_Base + 4, [typeNumber](uint32_t) { return typeNumber() & 0xFFFF; });
    model->OnRead(BoardControl.m_Base + 8, [firmware](uint32_t) { return firmware() & 0xFFFFFF; });
    model->OnWrite(BoardControl.m_Base + 12, [state](uint32_t, uint32_t value) {
        if (value & Bit(0))
            state->m_Underflow.store(false);
        return 0u;
    });

    // Memoryless FIFO.
    model->OnWrite(Fifo.m_Base + 4, [state](uint32_t, uint32_t value) {
        if (value & Bit(0))
            state->m_Underflow.store(false);
        // Drops the clear strobe and keeps bits 1 and 2: writing 0x7 leaves 0x6.
        return value & 0x6;
    });
    model->OnRead(Fifo.m_Base + 8, [state](uint32_t) { return state->m_Underflow.load() ? 1u : 0u; });
    model->OnWrite(Fifo.m_Base + 8, [state](uint32_t, uint32_t value) {
        if (value & Bit(0))
            state->m_Underflow.store(false);
        return 0u;
    });
    auto capacity = device.m_RingCapacity;
    auto load = device.m_RingLoad;
    model->OnRead(Fifo.m_Base + 12, [capacity](uint32_t) { return capacity(); });
    model->OnRead(Fifo.m_Base + 16, [load](uint32_t) { return load(); });

    // I/Q unpacker: the map lives behind the access-control register.
    model->OnWrite(Unpacker.m_Base + 8, [state, model](uint32_t, uint32_t value) {
        std::lock_guard<std::mutex> guard(state->m_Mutex);
        // Writing 0x0B, for example, has bit 0 set and index 5, so entry 5 is placed in the
        // read-data register. An index never written reads as 0, because the map lookup creates a
        // zero entry.
        uint32_t index = (value >> 1) & 0x1FF;
        if (value & Bit(0))
            model->Poke(Unpacker.m_Base + 16, state->m_IqMap[index]);
        else
            state->m_IqMap[index] = model->Peek(Unpacker.m_Base + 12);
        return value & 0x3FF;
    });

    // Channel filter.
    const uint32_t filter = Filter.m_Base;
    model->SetFixedBits(filter + 4, Bit(0), Bit(0));
    model->OnWrite(filter + 4, [state](uint32_t, uint32_t value) {
        std::lock_guard<std::mutex> guard(state->m_Mutex);
        // The pointer reset is handled before the start bit, so a single write of 0x6 empties the
        // staged list and then loads that empty list as the filter.
        if (value & Bit(2))
        {
            state->m_StagedTaps.clear();
            state->m_ReadOut.clear();
        }
        if (value & Bit(1))
        {
            if (value & Bit(3))
                state->m_ReadOut.assign(state->m_FilterTaps.begin(), state->m_FilterTaps.end());
            else
                state->m_FilterTaps = state->m_StagedTaps;
        }
        return value & Bit(3);
    });
    model->OnWrite(filter + 8, [state](uint32_t, uint32_t value) {
        std::lock_guard<std::mutex> guard(state->m_Mutex);
        state->m_StagedTaps.push_back(value & 0xFFFF);
        return value & 0xFFFF;
    });
    model->OnRead(filter + 8, [state](uint32_t stored) {
        std::lock_guard<std::mutex> guard(state->m_Mutex);
        // Once the read-out is used up, or none was started, the register gives back its stored
        // word.
        if (state->m_ReadOut.empty())
            return stored;
        uint32_t value = state->m_ReadOut.front();
        state->m_ReadOut.pop_front();
        return value;
    });

    // RF synthesiser: the lock bit follows a frequency write after a few reads.
    const int polls = config.m_PllLockPolls;
    model->OnWrite(Synthesiser.m_Base + 4, [state, polls](uint32_t, uint32_t value) {
        std::lock_guard<std::mutex> guard(state->m_Mutex);
        state->m_UntilLock = polls;
        return value;
    });
    model->OnRead(Synthesiser.m_Base + 8, [state](uint32_t) {
        std::lock_guard<std::mutex> guard(state->m_Mutex);
        // Negative counts are never decremented, so they stay unlocked. A count of 3 gives 0, 0, 0
        // and then 1 until the next frequency write or reset.
        if (state->m_UntilLock < 0)
            return 0u;
        if (state->m_UntilLock > 0)
        {
            --state->m_UntilLock;
            return 0u;
        }
        return 1u;
    });
}
