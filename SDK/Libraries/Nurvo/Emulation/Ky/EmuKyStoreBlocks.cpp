#include "Ky/EmuKyStoreBlocks.h"

#include "Core/EmuStatus.h"
#include "Ky/EmuKyPcieCard.h"
#include "Proxies/KyProxySdiRx.h"
#include "Proxies/KyProxySdiTxBlocks.h"

#include <atomic>
#include <map>

// Where the layouts leave an effect open: a set of a value the block does not
// know answers "invalid argument"; a wait for a format event answers at once
// with the next event (counter counting up); clearing the FIFO maxima, the
// transmitter's input state and the attach and detach of a receive channel
// without a link layer change no word.

namespace {

enum StoreOp
{
    GET,        // reply the words from the slot on
    SET,        // store the request's words from the slot on
    CLEAR,      // zero the words
    EVENT,      // count the slot up, then reply like GET
    ACCEPT,     // no effect
};

constexpr int AnyValue = 0x7FFFFFFF;
constexpr int IdleOrRun = -2;       // operational modes 0 and 2 only

struct StoreRow
{
    int m_Command;
    StoreOp m_Op;
    int m_Slot;
    int m_Words;
    int m_Low;                      // the first word's range on a set
    int m_High;
    bool m_SetsMode = false;        // the block's operational mode
};

struct StoreKind
{
    KyProxyType m_Type;
    std::vector<int32_t> m_PowerOn;
    std::vector<StoreRow> m_Rows;
    int m_AlignmentSlot = -1;       // the word of the card's stream alignment
};

StoreRow Get(int command, int slot, int words = 1)
{
    return StoreRow{command, GET, slot, words, 0, 0};
}
StoreRow Set(int command, int slot, int low = -AnyValue, int high = AnyValue, int words = 1)
{
    return StoreRow{command, SET, slot, words, low, high};
}
StoreRow Mode(int command, int slot)
{
    StoreRow row = Set(command, slot, 0, 2);
    row.m_SetsMode = true;
    return row;
}
StoreRow IdleRunMode(int command, int slot)
{
    StoreRow row = Set(command, slot, IdleOrRun, IdleOrRun);
    row.m_SetsMode = true;
    return row;
}
StoreRow Other(int command, StoreOp op, int slot = 0, int words = 0)
{
    return StoreRow{command, op, slot, words, 0, 0};
}

const std::vector<StoreKind>& Kinds()
{
    static const std::vector<StoreKind> kinds = {
        // mode, packet mode, polarity control, status (packet size, clock
        // detect, lock, polarity state), sync mode, bit rate, violations
        {KY_PROXY_ASIRX,
         {0, 0, 0, 0, 1, 1, 2, 0, 0, 0},
         {Get(0, 0), Get(1, 1), Get(2, 2), Get(3, 3, 4), Get(4, 7), Get(5, 8), Get(6, 9), IdleRunMode(7, 0),
          Set(8, 1, 0, 1), Set(9, 2, 0, 3), Set(10, 7, 0, 2)}},
        // polarity, mode
        {KY_PROXY_ASITXG, {0, 0}, {Get(0, 0), Get(1, 1), Set(2, 0, 0, 1), Mode(3, 1), Other(4, ACCEPT)}},
        {KY_PROXY_ASITXSER, {0}, {Get(0, 0), Mode(1, 0)}},
        // mode, packet mode, packet size, sync mode
        {KY_PROXY_TSRXFMT,
         {0, 0, 0, 0},
         {Get(0, 0), Get(1, 1), Get(2, 2), Get(3, 3), Mode(4, 0), Set(5, 1, 0, 1), Set(6, 3, 0, 2)}},
        {KY_PROXY_IOSERIN, {0}, {Get(0, 0), Mode(1, 0)}},
        // timing (3), frame properties (3 values, rate, flag), maximum rate,
        // mode, event (counter, value, flag), stream alignment
        {KY_PROXY_SDIRXF,
         {0, 0, 0, 0, 0, 0, 1, 0, 4, 0, 0, 0, 1, 16},
         {Get(0, 0, 3), Get(1, 3, 5), Get(2, 8), Get(3, 9), Set(4, 0, -AnyValue, AnyValue, 3),
          Set(5, 3, -AnyValue, AnyValue, 5), Mode(6, 9), Other(7, EVENT, 10, 3), Get(8, 13)},
         13},
        // CRC errors, maximum rate, mode, rate, status words 1-11 (no signal)
        {KY_PROXY_SDIRXP,
         {0, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {Get(0, 0), Get(1, 1), Get(2, 2), Get(3, 3), Mode(5, 2), Set(6, 3, 0, 4), Get(7, 4, 11)}},
        // rate, mode, status words 0-11 (no signal)
        {KY_PROXY_CHSDIRXPHYONLY,
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {Other(0, ACCEPT), Set(1, 0, 0, 4), Other(2, ACCEPT), Get(3, 1), Mode(4, 1), Get(5, 2, 12)}},
        // link order (bytes 1 2 3 4), mode
        {KY_PROXY_ST425LR,
         {0x04030201, 0},
         {Get(0, 0), Get(KY_ST425LR_CMD_GET_OPMODE, 1), Set(2, 0), Mode(3, 1)}},
        // mode, scaling
        {KY_PROXY_S12GTO3G, {0, 0}, {Get(0, 0), Get(1, 1), Mode(2, 0), Set(3, 1, 0, 1)}},
        // event setting (2), mode, event (counter, value, two flags, time),
        // maximum rate, stream alignment
        {KY_PROXY_SDITXF,
         {0, 0, 0, 0, 0, 1, 0, 0, 0, 4, 16},
         {Get(0, 0, 2), Get(1, 2), Set(2, 0, -AnyValue, AnyValue, 2), Mode(3, 2), Other(4, EVENT, 3, 6),
          Get(5, 9), Get(6, 10)},
         10},
        // generation mode (3), maximum rate, mode, rate and level A-to-B
        {KY_PROXY_SDITXP,
         {0, 0, 0, 4, 0, 1, 0},
         {Get(1, 0, 3), Get(2, 3), Get(3, 4), Get(4, 5, 2), Set(5, 0, -AnyValue, AnyValue, 3), IdleRunMode(6, 4),
          Set(KY_SDITXP_CMD_SET_RATE_LVLA2B, 5, 0, 4, 2)}},
        // mode, rate and flag, status, transmit mode, underflow, genlock,
        // maximum rate, start-of-frame offset
        {KY_PROXY_SDITXPHY,
         {0, 1, 0, 0, 0, 0, 0, 4, 0},
         {Get(0, 0), Get(1, 1, 2), Get(2, 3), Get(3, 4), Mode(4, 0), Set(5, 1, 0, 4, 2), Set(6, 4, 0, 1),
          Other(7, CLEAR, 5, 1), Get(8, 5), Get(9, 6), Mode(10, 0), Get(11, 7), Get(12, 8), Set(13, 8)}},
        // mode, rate
        {KY_PROXY_SDIDMX12G, {0, 4}, {Get(0, 0), Get(1, 1), Mode(2, 0), Set(3, 1, 0, 4)}},
        {KY_PROXY_SDIMUX12G, {0}, {Get(0, 0), Mode(2, 0)}},
        // channel count and ten entries (31 words), the mode set (2)
        {KY_PROXY_SDIXCFG, std::vector<int32_t>(33, 0), {Get(0, 0, 31), Set(1, 31, -AnyValue, AnyValue, 2)}},
        // direction, status (3), mode, overflows, underflows, properties (5)
        {KY_PROXY_DATAFIFO,
         {0, 0, 0, 0, 0, 0, 0, 3, 65536, 0, 1 << 20, 0},
         {Other(0, ACCEPT), Get(1, 0), Get(2, 1, 3), Get(3, 4), Get(4, 5), Get(5, 6), Get(6, 7, 5),
          Set(7, 0, 0, 1), Mode(8, 4)}},
        // load, mode, properties (FIFO size, burst size, third value)
        {KY_PROXY_DDRFIFO, {0, 0, 1 << 24, 512, 0}, {Get(0, 0), Get(1, 1), Get(2, 2, 3), Mode(3, 1)}},
        {KY_PROXY_DATACDC, {0}, {Get(0, 0), Mode(1, 0)}},
    };
    return kinds;
}

class StoreBlock : public EmuKyBlock
{
public:
    explicit StoreBlock(const StoreKind& kind) : m_Kind(kind), m_Words(kind.m_PowerOn) {}

    bool Load(const EmuSection& section, std::string& error) override
    {
        for (const EmuEntry& entry : section.m_Entries)
        {
            if (entry.m_Key.compare(0, 6, "reply-") != 0)
                continue;
            entry.m_Used = true;
            int64_t command = 0;
            std::vector<int64_t> words;
            if (!EmuParseInt(entry.m_Key.substr(6), command) || !EmuParseInts(entry.m_Value, words) ||
                words.empty())
            {
                error = "line " + std::to_string(entry.m_Line) + ": \"reply-N\" is a command and its words";
                return false;
            }
            std::vector<int32_t>& reply = m_Replies[static_cast<int>(command)];
            reply.assign(words.begin(), words.end());
        }
        return true;
    }
    void Placed() override { PowerOn(); }
    void Reboot() override
    {
        PowerOn();
        m_Mode = 0;
    }
    int OperationalMode() const override { return m_Mode; }
    // The blocks belong to the channel that took them.
    bool TakesExclusiveAccess() const override { return true; }
    int Handle(EmuKyRequest& request) override
    {
        for (const StoreRow& row : m_Kind.m_Rows)
            if (row.m_Command == request.m_Command)
                return Apply(row, request);
        return EMU_ST_NOT_SUPPORTED;
    }

private:
    void PowerOn()
    {
        m_Words = m_Kind.m_PowerOn;
        if (m_Kind.m_AlignmentSlot >= 0 && m_pCard != nullptr)
            m_Words[static_cast<size_t>(m_Kind.m_AlignmentSlot)] = m_pCard->StreamAlignmentBits();
    }

    int Apply(const StoreRow& row, EmuKyRequest& request)
    {
        const size_t slot = static_cast<size_t>(row.m_Slot);
        const size_t words = static_cast<size_t>(row.m_Words);
        switch (row.m_Op)
        {
        case EVENT:
            ++m_Words[slot];
            // fall through
        case GET:
        {
            auto crafted = m_Replies.find(row.m_Command);
            for (size_t i = 0; i < words; ++i)
                request.Out<int32_t>(4 * i, crafted != m_Replies.end() ? (i < crafted->second.size() ? crafted->second[i] : 0)
                                                                       : m_Words[slot + i]);
            return 0;
        }
        case SET:
        {
            if (!request.Has(4 * words))
                return EMU_ST_INVALID_ARG;
            const int32_t first = request.In<int32_t>(0);
            if (row.m_Low == IdleOrRun ? first != 0 && first != 2 : first < row.m_Low || first > row.m_High)
                return EMU_ST_INVALID_ARG;
            for (size_t i = 0; i < words; ++i)
                m_Words[slot + i] = request.In<int32_t>(4 * i);
            if (row.m_SetsMode)
                m_Mode = first;
            return 0;
        }
        case CLEAR:
            for (size_t i = 0; i < words; ++i)
                m_Words[slot + i] = 0;
            return 0;
        case ACCEPT:
            return 0;
        }
        return EMU_ST_NOT_SUPPORTED;
    }

    const StoreKind& m_Kind;
    std::vector<int32_t> m_Words;
    std::atomic<int> m_Mode{0};
    std::map<int, std::vector<int32_t>> m_Replies;
};

} // namespace

std::unique_ptr<EmuKyBlock> EmuNewKyStoreBlock(KyProxyType type)
{
    for (const StoreKind& kind : Kinds())
        if (kind.m_Type == type)
            return std::unique_ptr<EmuKyBlock>(new StoreBlock(kind));
    return nullptr;
}
