/*
 * Answers the numbered commands of the emulated IQ, demodulator and I/O blocks from stored field
 * bytes. KindOf gives each block type a table of fields and commands, which FieldBlock runs: a get
 * copies a field's bytes into the reply, a set checks the payload and overwrites them, and a
 * Special command goes to the derived class's HandleOwn. Load lays the description's values over
 * the power-on values, and Reboot returns to that state. The up-sampler also writes its sample
 * rate into the port's stream, which the DMA channel is paced by. The functions at the end reach
 * fields by name, past the commands.
 */
#include "Ky/EmuKyIqBlocks.h"

#include "Core/EmuControl.h"
#include "Core/EmuHost.h"
#include "Ky/EmuKyPcieCard.h"
#include "Core/EmuStatus.h"

#include <algorithm>
#include <array>
#include <climits>
#include <map>

namespace {

// A setting of a block: its size in bytes, whether the description gives it
// in bytes rather than 32-bit words, and its power-on value.
struct Field
{
    const char* m_Name;
    // The whole field in bytes, not its number of values: three words give 12.
    unsigned m_Size;
    bool m_Bytes;
    std::vector<int64_t> m_Default;
};

enum class OpKind
{
    Get,        // replies the field
    Set,        // stores the field from the payload
    Action,     // succeeds, changes nothing
    Special,    // the block's own handling
};

// Marks a set without limits. Store tests only m_Min for it, so a maximum without a minimum would
// have no effect.
constexpr int ANY = INT_MIN;

// One command. A set checks its first unit (every unit with m_CheckAll)
// against m_Min to m_Max; m_NoStandby refuses operational mode 1.
struct Op
{
    int m_Command;
    OpKind m_Kind;
    const char* m_Field = nullptr;
    int m_Min = ANY;
    int m_Max = ANY;
    bool m_CheckAll = false;
    bool m_NoStandby = false;
};

struct Kind
{
    std::vector<Field> m_Fields;
    std::vector<Op> m_Ops;
};

Op Get(int command, const char* field)
{
    return {command, OpKind::Get, field};
}
// The limits are inclusive. Without "all", only the first unit is checked and the rest of a longer
// field is stored as it comes.
Op Set(int command, const char* field, int min = ANY, int max = ANY, bool all = false)
{
    return {command, OpKind::Set, field, min, max, all};
}
// Modes 0 to 2 are accepted; with standby false, mode 1 is refused as well, which leaves 0 and 2.
Op SetMode(int command, bool standby = true)
{
    return {command, OpKind::Set, "mode", 0, 2, false, !standby};
}
Op Action(int command)
{
    return {command, OpKind::Action};
}
Op Special(int command)
{
    return {command, OpKind::Special};
}
Field Word(const char* name, int64_t value = 0)
{
    return {name, 4, false, {value}};
}
// Pads the defaults with zeros, or cuts them, to exactly "count" values, so that Encode cannot run
// past the field's 4 * count bytes.
Field Words(const char* name, unsigned count, std::vector<int64_t> values = {})
{
    values.resize(count, 0);
    return {name, 4 * count, false, values};
}

// The numbers are matched against the request's m_Command, so they are the block's interface and
// cannot be renumbered freely. The field name of an op must match a listed field exactly, as Store
// refuses a set whose field it does not find. A type without a case gets empty tables and so
// supports no command.
Kind KindOf(KyProxyType type)
{
    switch (type)
    {
    case KY_PROXY_IQUNPCK:
        return {{Word("mode"), Word("packet-mode")},
                {Get(0, "mode"), Get(1, "packet-mode"), SetMode(2), Set(3, "packet-mode", 0, 1)}};
    case KY_PROXY_IQFIR:
        return {{Word("mode"), Words("config", 2), Word("prescale")},
                {Get(0, "config"), Special(1), Get(2, "mode"), Special(3), SetMode(4), Set(5, "prescale")}};
    case KY_PROXY_IQUP:
        return {{Word("nco-offset"), Words("nco-ratio", 3), Word("mode")},
                {Get(0, "nco-offset"), Get(1, "nco-ratio"), Get(2, "mode"), Set(3, "nco-offset"),
                 Set(4, "nco-ratio"), SetMode(5)}};
    case KY_PROXY_IQMISC:
        return {{Words("iq-mute", 2), Word("noise-level"), Word("offset"), Word("mode"), Word("output-level"),
                 Word("spectrum-inversion"), Word("test-pattern")},
                {Get(0, "iq-mute"), Get(1, "noise-level"), Get(2, "offset"), Get(3, "mode"),
                 Get(4, "output-level"), Get(5, "spectrum-inversion"), Get(6, "test-pattern"),
                 Set(7, "iq-mute", 0, 1, true), Set(8, "noise-level"), Set(9, "offset"), SetMode(10),
                 Set(11, "output-level"), Set(12, "spectrum-inversion", 0, 1), Set(13, "test-pattern", 0, 5)}};
    case KY_PROXY_IQNOISE:
        return {{{"bit-depth", 1, true, {14}}, Word("mode")}, {Get(0, "bit-depth"), Get(1, "mode"), SetMode(2)}};
    case KY_PROXY_IQJESD:
        return {{Word("mode"), Word("sysref-always-on")},
                {Action(0), Get(1, "mode"), Get(2, "sysref-always-on"), Action(3), SetMode(4),
                 Set(5, "sysref-always-on", 0, 1)}};
    case KY_PROXY_IQSYNC:
        return {{Word("mode"), Words("sample-counters", 3), Words("status", 4), Word("sync-mode"),
                 Word("time-tolerance"), Word("trigger-time-offset")},
                {Get(0, "mode"), Get(1, "sample-counters"), Get(2, "status"), Get(3, "sync-mode"),
                 Get(4, "time-tolerance"), Get(5, "trigger-time-offset"), SetMode(6), Set(7, "sample-counters"),
                 Set(8, "sync-mode", 0, 2), Set(9, "time-tolerance"), Set(10, "trigger-time-offset")}};
    case KY_PROXY_IO_KESTREL:
        return {{Word("clock-select"), Words("calibration-switch", 2), Word("clock-gen-status", 1),
                 Word("dac-tx-enable"), Word("one-pps-termination")},
                {Action(0), Get(1, "clock-select"), Get(2, "calibration-switch"), Get(3, "clock-gen-status"),
                 Get(4, "dac-tx-enable"), Get(5, "one-pps-termination"), Set(6, "clock-select", 0, 1),
                 Set(7, "calibration-switch", 0, 1, true), Set(8, "dac-tx-enable", 0, 1),
                 Set(9, "one-pps-termination", 0, 1), Action(10)}};
    case KY_PROXY_ATTNCTRL_KESTREL:
        return {{{"attenuators", 3, true, {0, 0, 0}}}, {Get(0, "attenuators"), Set(1, "attenuators", 0, 63, true)}};
    case KY_PROXY_AD5320_OSPREY:
        return {{Words("gain-control", 2), Words("gain-ctrl-pars", 5), Words("gain-status", 2), Word("mode")},
                {Get(0, "gain-control"), Get(1, "gain-ctrl-pars"), Get(2, "gain-status"), Get(3, "mode"),
                 Set(4, "gain-control", 0, 1), Set(5, "gain-ctrl-pars"), SetMode(6, false)}};
    case KY_PROXY_ADS4246_OSPREY:
        return {{Word("mode")}, {Get(0, "mode"), SetMode(1, false)}};
    case KY_PROXY_DATASTMUX_OSPREY:
        return {{Word("selection")}, {Get(0, "selection"), Set(1, "selection", 0, 1)}};
    case KY_PROXY_IQFIR_OSPREY:
        return {{Words("config", 2)}, {Get(0, "config"), Special(1), Special(2)}};
    case KY_PROXY_IQCGRAB_OSPREY:
        return {{}, {Special(0)}};
    case KY_PROXY_IQPWR_OSPREY:
        return {{Word("est-power"), Word("est-window")},
                {Get(0, "est-power"), Get(1, "est-window"), Set(2, "est-window")}};
    case KY_PROXY_IQSRCOSPREY_OSPREY:
        return {{Words("division", 2)}, {Get(0, "division"), Set(1, "division", 0, 1)}};
    case KY_PROXY_S2STATS_OSPREY:
        return {{Word("mode"), Words("statistics-status", 3)},
                {Special(0), Get(1, "mode"), Get(2, "statistics-status"), Special(3), SetMode(4, false)}};
    case KY_PROXY_S2CRDEMOD_OSPREY:
        return {{Word("mode"), Word("roll-off"), Words("snr", 2), Word("spectrum-inversion"), Words("status", 4),
                 Words("symbol-rate", 4), Words("counters", 5), Words("freq-offset", 3, {0, 0, 1}),
                 Words("pl", 2)},
                {Get(0, "mode"), Get(1, "roll-off"), Get(2, "snr"), Get(3, "spectrum-inversion"), Get(4, "status"),
                 Get(5, "symbol-rate"), SetMode(6, false), Set(7, "spectrum-inversion", 0, 2), Special(8),
                 Action(9), Get(10, "counters"), Get(11, "freq-offset"), Action(12), Get(13, "pl"),
                 Special(14)}};
    default:
        return {};
    }
}

bool ParseInts(const EmuEntry& entry, std::vector<int64_t>& values, std::string& error)
{
    if (EmuParseInts(entry.m_Value, values))
        return true;
    error = "line " + std::to_string(entry.m_Line) + ": \"" + entry.m_Key + "\" is a list of numbers";
    return false;
}

// A block whose commands store and reply fields.
class FieldBlock : public EmuKyBlock
{
public:
    // Fills m_Initial with an entry for each field of the table, so that Load only has to replace
    // the ones the description names. The loop reads m_Kind because the parameter has been moved
    // from.
    explicit FieldBlock(Kind kind) : m_Kind(std::move(kind))
    {
        for (const Field& field : m_Kind.m_Fields)
            m_Initial[field.m_Name] = Encode(field, field.m_Default);
        m_Values = m_Initial;
    }

    bool Load(const EmuSection& section, std::string& error) override
    {
        for (const Field& field : m_Kind.m_Fields)
            if (const EmuEntry* entry = section.Find(field.m_Name))
            {
                std::vector<int64_t> values;
                if (!ParseInts(*entry, values, error))
                    return false;
                // Turns the byte size into a number of values: "sample-counters" has 12 bytes in
                // words and needs 3 numbers, "attenuators" has 3 single bytes and needs 3 too.
                // Encode relies on this check, since it writes one unit per value without testing
                // the bound.
                if (values.size() != field.m_Size / (field.m_Bytes ? 1 : 4))
                {
                    error = "line " + std::to_string(entry->m_Line) + ": \"" + field.m_Name + "\" needs " +
                            std::to_string(field.m_Size / (field.m_Bytes ? 1 : 4)) + " numbers";
                    return false;
                }
                m_Initial[field.m_Name] = Encode(field, values);
            }
        // Only now do the description's values become current. LoadOwn follows for keys that are
        // not fields, such as "coefficients" or "frame".
        m_Values = m_Initial;
        return LoadOwn(section, error);
    }
    // Drops what the commands have set. The fields are restored before RebootOwn runs, which the
    // up-sampler needs: it publishes its rate from the restored ratio.
    void Reboot() override
    {
        m_Values = m_Initial;
        RebootOwn();
    }
    // Takes the first op with the request's number. A get replies the stored bytes whole, and an
    // Action succeeds with no reply set here. EMU_ST_NOT_SUPPORTED means that the table has no
    // such command, or that a Special one has no handler in the derived class.
    int Handle(EmuKyRequest& request) override
    {
        for (const Op& op : m_Kind.m_Ops)
        {
            if (op.m_Command != request.m_Command)
                continue;
            switch (op.m_Kind)
            {
            case OpKind::Get: request.m_Reply = m_Values[op.m_Field]; return 0;
            case OpKind::Set: return Store(op, request);
            case OpKind::Action: return 0;
            case OpKind::Special: return HandleOwn(request);
            }
        }
        return EMU_ST_NOT_SUPPORTED;
    }

    // A field's bytes as the block replies them; false for a field the
    // block does not have.
    bool FieldBytes(const std::string& name, std::vector<uint8_t>& bytes) const
    {
        auto it = m_Values.find(name);
        if (it == m_Values.end())
            return false;
        bytes = it->second;
        return true;
    }
    // Replaces a field's bytes; false for another field or size.
    bool SetFieldBytes(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // The size must match because gets reply the stored bytes as they are, and Publish expects
        // exactly 12 bytes for its ratio. No value limits apply here, unlike in Store.
        auto it = m_Values.find(name);
        if (it == m_Values.end() || it->second.size() != bytes.size())
            return false;
        it->second = bytes;
        return true;
    }

protected:
    virtual bool LoadOwn(const EmuSection&, std::string&) { return true; }
    virtual void RebootOwn() {}
    virtual int HandleOwn(EmuKyRequest&) { return EMU_ST_NOT_SUPPORTED; }

    // Lets a derived class store a field whose layout differs from the payload's. The new value
    // takes its size from the list, so callers pass as many words as the field has.
    void SetWords(const char* name, const std::vector<int32_t>& words)
    {
        std::vector<uint8_t>& bytes = m_Values[name];
        bytes.assign(4 * words.size(), 0);
        std::memcpy(bytes.data(), words.data(), bytes.size());
    }

private:
    // Lays the values out as replies carry them: one byte each, or 32-bit words in the host's byte
    // order. Larger numbers are cut to the unit's width.
    static std::vector<uint8_t> Encode(const Field& field, const std::vector<int64_t>& values)
    {
        std::vector<uint8_t> bytes(field.m_Size, 0);
        for (size_t i = 0; i < values.size(); ++i)
            if (field.m_Bytes)
                bytes[i] = static_cast<uint8_t>(values[i]);
            else
            {
                int32_t word = static_cast<int32_t>(values[i]);
                std::memcpy(&bytes[4 * i], &word, 4);
            }
        return bytes;
    }

    // Checks everything before it writes, so a refused set leaves the old value in place. For
    // "attenuators", with all units checked against 0 to 63, the payload 10, 64, 0 fails at its
    // second byte and none of the three is stored.
    int Store(const Op& op, EmuKyRequest& request)
    {
        const Field* field = nullptr;
        for (const Field& candidate : m_Kind.m_Fields)
            if (std::string(candidate.m_Name) == op.m_Field)
                field = &candidate;
        if (field == nullptr || !request.Has(field->m_Size))
            return EMU_ST_INVALID_ARG;
        const size_t unit = field->m_Bytes ? 1 : 4;
        const size_t checked = op.m_CheckAll ? field->m_Size / unit : 1;
        // With m_Min at ANY the loop body never runs, so such a set has its size checked but not
        // its values.
        for (size_t i = 0; i < checked && op.m_Min != ANY; ++i)
        {
            int64_t value = field->m_Bytes ? request.In<uint8_t>(i) : request.In<int32_t>(4 * i);
            if (value < op.m_Min || value > op.m_Max || (op.m_NoStandby && value == 1))
                return EMU_ST_INVALID_ARG;
        }
        // Takes just the field's size from the front of the payload; further bytes are ignored.
        m_Values[op.m_Field].assign(request.m_In.begin(), request.m_In.begin() + field->m_Size);
        return 0;
    }

    Kind m_Kind;
    std::map<std::string, std::vector<uint8_t>> m_Initial;
    std::map<std::string, std::vector<uint8_t>> m_Values;
};

// The filters: a coefficient set of any size beside the fields.
class FilterBlock : public FieldBlock
{
public:
    // Which of the two Special commands reads the coefficients is passed in, since the sets
    // differ: it is command 3 for KY_PROXY_IQFIR and command 2 for KY_PROXY_IQFIR_OSPREY.
    // HandleOwn treats a Special command other than getCommand as the set.
    FilterBlock(KyProxyType type, int getCommand) : FieldBlock(KindOf(type)), m_GetCommand(getCommand) {}

protected:
    bool LoadOwn(const EmuSection& section, std::string& error) override
    {
        if (const EmuEntry* entry = section.Find("coefficients"))
        {
            std::vector<int64_t> values;
            if (!ParseInts(*entry, values, error))
                return false;
            // This m_Initial is the class's own and holds coefficients; the base class keeps its
            // fields in a private member of the same name.
            m_Initial.assign(values.begin(), values.end());
        }
        m_Coefficients = m_Initial;
        return true;
    }
    void RebootOwn() override { m_Coefficients = m_Initial; }
    // Both commands start with a count in the first word. For a get it is the number of
    // coefficients the caller has room for, for a set the number that follow it.
    int HandleOwn(EmuKyRequest& request) override
    {
        const int32_t count = request.In<int32_t>(0);
        if (count < 0)
            return EMU_ST_INVALID_ARG;
        if (request.m_Command == m_GetCommand)
        {
            // The sum is made in 64 bits so that a large count cannot wrap round and pass the
            // test.
            if (4 + 4 * static_cast<uint64_t>(count) > request.m_OutSize)
                return EMU_ST_BUF_TOO_SMALL;
            // The first word replies how many coefficients are stored, not how many are copied.
            // With 5 stored and a count of 2, the reply is 5 and the first two, 12 bytes; with 3
            // stored and a count of 5, it is 3, the three values and two zeros. A count of 0 thus
            // asks for the size alone.
            std::vector<int32_t> words(1 + static_cast<size_t>(count), 0);
            words[0] = static_cast<int32_t>(m_Coefficients.size());
            std::copy_n(m_Coefficients.begin(), std::min(m_Coefficients.size(), static_cast<size_t>(count)),
                        words.begin() + 1);
            request.m_Reply.resize(4 * words.size());
            std::memcpy(request.m_Reply.data(), words.data(), request.m_Reply.size());
            return 0;
        }
        // The size is tested before the resize, so a set that is too short leaves the old
        // coefficients as they were. A count of 0 empties the set.
        if (!request.Has(4 + 4 * static_cast<size_t>(count)))
            return EMU_ST_INVALID_ARG;
        m_Coefficients.resize(static_cast<size_t>(count));
        for (size_t i = 0; i < m_Coefficients.size(); ++i)
            m_Coefficients[i] = request.In<int32_t>(4 + 4 * i);
        return 0;
    }

private:
    int m_GetCommand;
    std::vector<int32_t> m_Initial;
    std::vector<int32_t> m_Coefficients;
};

// The constellation grabber: the description's points, repeated.
class GrabberBlock : public FieldBlock
{
public:
    GrabberBlock() : FieldBlock(KindOf(KY_PROXY_IQCGRAB_OSPREY)) {}

protected:
    bool LoadOwn(const EmuSection& section, std::string& error) override
    {
        if (const EmuEntry* entry = section.Find("points"))
        {
            std::vector<int64_t> values;
            if (!ParseInts(*entry, values, error))
                return false;
            // HandleOwn reads the number after each even index, so an odd list would take it past
            // the end.
            if (values.size() % 2 != 0)
            {
                error = "line " + std::to_string(entry->m_Line) + ": \"points\" are pairs of numbers";
                return false;
            }
            m_Points.assign(values.begin(), values.end());
        }
        return true;
    }
    // The count stands in the second word of the request. The reply repeats it and then gives four
    // bytes per point, two 16-bit numbers. Without points in the description, it still has the
    // full length, filled with zeros.
    int HandleOwn(EmuKyRequest& request) override
    {
        const int32_t count = request.In<int32_t>(4);
        if (count < 0)
            return EMU_ST_INVALID_ARG;
        if (4 + 4 * static_cast<uint64_t>(count) > request.m_OutSize)
            return EMU_ST_BUF_TOO_SMALL;
        request.m_Reply.assign(4 + 4 * static_cast<size_t>(count), 0);
        request.Out<int32_t>(0, count);
        for (size_t i = 0; i < static_cast<size_t>(count) && !m_Points.empty(); ++i)
        {
            // Steps through the flat list in pairs and wraps at its end. With three points, six
            // numbers, i = 4 gives 8 % 6 = 2, the second point again.
            const size_t point = 2 * i % m_Points.size();
            request.Out<int16_t>(4 + 4 * i, m_Points[point]);
            request.Out<int16_t>(6 + 4 * i, m_Points[point + 1]);
        }
        return 0;
    }

private:
    std::vector<int16_t> m_Points;
};

// The frame statistics: the frames the description lists.
class StatisticsBlock : public FieldBlock
{
public:
    StatisticsBlock() : FieldBlock(KindOf(KY_PROXY_S2STATS_OSPREY)) {}

protected:
    bool LoadOwn(const EmuSection& section, std::string& error) override
    {
        for (const EmuEntry* entry : section.FindAll("frame"))
        {
            std::vector<int64_t> values;
            if (!ParseInts(*entry, values, error))
                return false;
            if (values.size() != 6)
            {
                error = "line " + std::to_string(entry->m_Line) + ": a \"frame\" is six numbers";
                return false;
            }
            m_Initial.push_back({values[0], values[1], values[2], values[3], values[4], values[5]});
        }
        m_Frames = m_Initial;
        return true;
    }
    void RebootOwn() override { m_Frames = m_Initial; }
    // Command 0 empties the list and zeroes the status field. The other one, command 3, hands out
    // the oldest frames and removes them, so each is replied once until a reboot fills the list
    // again.
    int HandleOwn(EmuKyRequest& request) override
    {
        if (request.m_Command == 0)
        {
            m_Frames.clear();
            SetWords("statistics-status", {0, 0, 0});
            return 0;
        }
        const int32_t count = request.In<int32_t>(0);
        if (count < 0)
            return EMU_ST_INVALID_ARG;
        // The buffer must hold the number of frames asked for, even when fewer are listed.
        if (4 + 12 * static_cast<uint64_t>(count) > request.m_OutSize)
            return EMU_ST_BUF_TOO_SMALL;
        const size_t n = std::min(m_Frames.size(), static_cast<size_t>(count));
        // Each frame takes 12 bytes: five single bytes, three left at zero so that the last number
        // is word-aligned, and that number as a word. With three frames listed and a count of 2,
        // the reply has 4 + 24 = 28 bytes and one frame stays behind.
        request.m_Reply.assign(4 + 12 * n, 0);
        request.Out<int32_t>(0, static_cast<int32_t>(n));
        for (size_t i = 0; i < n; ++i)
        {
            const std::array<int64_t, 6>& frame = m_Frames[i];
            for (size_t b = 0; b < 5; ++b)
                request.Out<uint8_t>(4 + 12 * i + b, static_cast<uint8_t>(frame[b]));
            request.Out<int32_t>(4 + 12 * i + 8, static_cast<int32_t>(frame[5]));
        }
        m_Frames.erase(m_Frames.begin(), m_Frames.begin() + static_cast<ptrdiff_t>(n));
        return 0;
    }

private:
    std::vector<std::array<int64_t, 6>> m_Initial;
    std::vector<std::array<int64_t, 6>> m_Frames;
};

// The demodulator core: the symbol rate and the PL information as set.
class DemodulatorBlock : public FieldBlock
{
public:
    DemodulatorBlock() : FieldBlock(KindOf(KY_PROXY_S2CRDEMOD_OSPREY)) {}

protected:
    int HandleOwn(EmuKyRequest& request) override
    {
        // Command 8 sets the symbol rate, whose first two words must be positive. The other
        // Special command, 14, falls through to the PL setting.
        if (request.m_Command == 8)
        {
            if (!request.Has(12) || request.In<int32_t>(0) <= 0 || request.In<int32_t>(4) <= 0)
                return EMU_ST_INVALID_ARG;
            // The field has four words where the request has three, in another order. A request of
            // 5, 2, 7 is stored, and later replied by command 5, as 5, 0, 7, 2.
            SetWords("symbol-rate", {request.In<int32_t>(0), 0, request.In<int32_t>(8), request.In<int32_t>(4)});
            return 0;
        }
        // Mode first in the request, value first in the reply.
        const int32_t mode = request.In<int32_t>(0);
        if (!request.Has(8) || mode < 0 || mode > 2)
            return EMU_ST_INVALID_ARG;
        SetWords("pl", {request.In<int32_t>(4), mode});
        return 0;
    }
};

// The up-sampler: its NCO ratio (integer + numerator / denominator, the
// phase step of a 32-bit NCO at 250 MHz) is the port's sample clock, which
// paces the port's DMA channel at four bytes per sample unless the key
// "sample-pacing = 0" leaves the channel unpaced.
class UpsamplerBlock : public FieldBlock
{
public:
    UpsamplerBlock() : FieldBlock(KindOf(KY_PROXY_IQUP)) {}

    // Takes the stream of the block's port. With pacing off the pointer stays null, which is how
    // Publish knows to leave the stream alone.
    void Placed() override
    {
        if (m_Pacing)
            m_pStream = &m_pCard->Stream(m_Port);
    }
    // Lets the base class check and store first, and publishes only after a set of "nco-ratio"
    // that succeeded; a refused one leaves the channel's rate as it was.
    int Handle(EmuKyRequest& request) override
    {
        const int status = FieldBlock::Handle(request);
        if (status == 0 && request.m_Command == 4)
            Publish();
        return status;
    }

protected:
    bool LoadOwn(const EmuSection& section, std::string& error) override
    {
        return section.GetBool("sample-pacing", m_Pacing, error);
    }
    void RebootOwn() override { Publish(); }

private:
    // Derives the rate from the stored field rather than from a request, so the same code serves
    // both a set and a reboot.
    void Publish()
    {
        std::vector<uint8_t> bytes;
        if (m_pStream == nullptr || !FieldBytes("nco-ratio", bytes) || bytes.size() != 12)
            return;
        uint32_t words[3];
        std::memcpy(words, bytes.data(), sizeof(words));
        // A zero denominator drops the fraction instead of dividing by it, which also covers the
        // power-on ratio of all zeros.
        const double ratio = words[0] + (words[2] != 0 ? static_cast<double>(words[1]) / words[2] : 0.0);
        const double samples = ratio * 250000000.0 / 4294967296.0;
        // A full turn of the NCO is 2 to the power 32, so a ratio of 2147483648 steps half a turn
        // per clock and gives 125000000 samples, or 500000000 bytes, a second. The mask rounds
        // down to whole samples of four bytes.
        m_pStream->m_SampleByteRate = static_cast<int64_t>(samples * 4) & ~int64_t(3);
    }

    bool m_Pacing = true;
    EmuKyStream* m_pStream = nullptr;
};

} // namespace

// FieldBlock is local to this source file, so other code reads a field through here. A block of
// another class gives false, as does an unknown field name.
bool EmuKyIqField(const EmuKyBlock& block, const std::string& field, std::vector<uint8_t>& bytes)
{
    const FieldBlock* fields = dynamic_cast<const FieldBlock*>(&block);
    return fields != nullptr && fields->FieldBytes(field, bytes);
}

bool EmuKySetIqField(EmuKyBlock& block, const std::string& field, const std::vector<uint8_t>& bytes)
{
    FieldBlock* fields = dynamic_cast<FieldBlock*>(&block);
    return fields != nullptr && fields->SetFieldBytes(field, bytes);
}

// Stores a field as a device would change it by itself, read-only ones such as "snr" included,
// without the limits of the set commands. The data is made of whole words, so a field of 1 or 3
// bytes never matches in size and gives false.
bool EmuControl::SetKyBlockField(const char* devicePath, const char* block, const char* field,
                                 const std::vector<int32_t>& words)
{
    if (devicePath == nullptr || block == nullptr || field == nullptr)
        return false;
    std::shared_ptr<EmuKyPcieCard> card = std::dynamic_pointer_cast<EmuKyPcieCard>(EmuHost::Instance().CardOf(devicePath));
    if (!card)
        return false;
    std::vector<uint8_t> bytes(4 * words.size());
    if (!bytes.empty())
        std::memcpy(bytes.data(), words.data(), bytes.size());
    // Stays false unless the callback runs and finds a field of that name and size.
    bool stored = false;
    card->WithBlock(block, [&](EmuKyBlock& found) { stored = EmuKySetIqField(found, field, bytes); });
    return stored;
}

// Types with Special commands need a class of their own, since the plain FieldBlock answers those
// as not supported. A new type needs a case both here and in KindOf; without one here the result
// is null, which tells the caller that the type is not among these blocks.
std::unique_ptr<EmuKyBlock> EmuNewKyIqBlock(KyProxyType type)
{
    switch (type)
    {
    case KY_PROXY_IQFIR: return std::unique_ptr<EmuKyBlock>(new FilterBlock(type, 1));
    case KY_PROXY_IQFIR_OSPREY: return std::unique_ptr<EmuKyBlock>(new FilterBlock(type, 1));
    case KY_PROXY_IQCGRAB_OSPREY: return std::unique_ptr<EmuKyBlock>(new GrabberBlock);
    case KY_PROXY_S2STATS_OSPREY: return std::unique_ptr<EmuKyBlock>(new StatisticsBlock);
    case KY_PROXY_S2CRDEMOD_OSPREY: return std::unique_ptr<EmuKyBlock>(new DemodulatorBlock);
    case KY_PROXY_IQUP: return std::unique_ptr<EmuKyBlock>(new UpsamplerBlock);
    case KY_PROXY_IQUNPCK:
    case KY_PROXY_IQMISC:
    case KY_PROXY_IQNOISE:
    case KY_PROXY_IQJESD:
    case KY_PROXY_IQSYNC:
    case KY_PROXY_IO_KESTREL:
    case KY_PROXY_ATTNCTRL_KESTREL:
    case KY_PROXY_AD5320_OSPREY:
    case KY_PROXY_ADS4246_OSPREY:
    case KY_PROXY_DATASTMUX_OSPREY:
    case KY_PROXY_IQPWR_OSPREY:
    case KY_PROXY_IQSRCOSPREY_OSPREY:
        return std::unique_ptr<EmuKyBlock>(new FieldBlock(KindOf(type)));
    default:
        return nullptr;
    }
}
