// The demodulation request pipe "DemodRecvPipe": the connection messages,
// every demodulator request with its reply layout, state per (serial, port),
// the clients' event pipes with the events of a script, and faults chosen by
// option.
//
// Event script: one event a line, sent to the client's event pipe just
// before the reply to the request whose code starts the line:
//   <code> freq <f1> <f2>                       tuning type 0
//   <code> pars <f1> <m1> <a> <b> <c> <f2> <m2> <d> <e> <f>   tuning type 1
//   <code> bs <freq> <event> <found> <result> [<mod> <x0> <x1> <x2>]
//                                               blind-scan progress, with the
//                                               transmitter's old-style pars
//   <code> sps <freq> <level> <event> <result>  spectrum-scan progress
//   <code> raw <type> <length>                  a body of zeros with its type
//   <code> badxml <type>                        progress with a broken text
// Empty lines and lines starting with # are skipped.
#include "StandIn.h"

#include "Demodulation/DemodSvcClient.h"
#include "Markup.h"
#include "Services/PipeMessenger.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace StandIn {

const char* const DEMOD_PIPE_NAME = "DemodRecvPipe";

namespace {

using Bytes = std::vector<char>;

constexpr uint32_t TunerIfHz = 36000000;
constexpr size_t MaxOpenStreams = 64;
constexpr int MaxPoints = 4096;

void Put32(Bytes& message, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; i++)
        message[offset + i] = static_cast<char>(value >> (8 * i));
}

void Put64(Bytes& message, size_t offset, uint64_t value)
{
    Put32(message, offset, static_cast<uint32_t>(value));
    Put32(message, offset + 4, static_cast<uint32_t>(value >> 32));
}

uint32_t Get32(const Bytes& message, size_t offset)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; i++)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(message[offset + i])) << (8 * i);
    return value;
}

int64_t Get64(const Bytes& message, size_t offset)
{
    return static_cast<int64_t>(static_cast<uint64_t>(Get32(message, offset))
                                | (static_cast<uint64_t>(Get32(message, offset + 4)) << 32));
}

Bytes Reply(size_t size, uint32_t result)
{
    Bytes reply(size, 0);
    Put32(reply, 4, result);
    return reply;
}

// A reply that carries a wide text with its terminating zero unit.
Bytes XmlReply(uint32_t result, const std::wstring& text)
{
    Bytes reply = Reply(8 + 4 * (text.size() + 1), result);
    for (size_t i = 0; i < text.size(); i++)
        Put32(reply, 8 + 4 * i, static_cast<uint32_t>(text[i]));
    return reply;
}

// The request's text from byte 4 up to its zero unit.
std::wstring RequestText(const Bytes& request)
{
    std::wstring text;
    for (size_t i = 4; i + 4 <= request.size(); i += 4)
    {
        const uint32_t unit = Get32(request, i);
        if (unit == 0)
            break;
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

std::wstring Hex(const Bytes& bytes)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(2 * bytes.size());
    for (char c : bytes)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        text.push_back(digits[u >> 4]);
        text.push_back(digits[u & 15]);
    }
    return text;
}

struct ScriptEvent
{
    int32_t m_Trigger = 0;
    Bytes m_Message; // length prefix and body, as written to the pipe
};

Bytes Framed(const Bytes& body, size_t announced)
{
    Bytes message(2 + body.size(), 0);
    message[0] = static_cast<char>(announced & 0xFF);
    message[1] = static_cast<char>((announced >> 8) & 0xFF);
    if (!body.empty())
        memcpy(&message[2], body.data(), body.size());
    return message;
}

Bytes ProgressBody(int32_t type, const std::wstring& text)
{
    Bytes body(24 + 4 * (text.size() + 1), 0);
    Put32(body, 0, static_cast<uint32_t>(type));
    for (size_t i = 0; i < text.size(); i++)
        Put32(body, 24 + 4 * i, static_cast<uint32_t>(text[i]));
    return body;
}

bool ParseEvent(const std::string& line, ScriptEvent& event)
{
    std::istringstream in(line);
    std::string kind;
    if (!(in >> event.m_Trigger >> kind))
        return false;
    if (kind == "freq")
    {
        long long f1 = 0, f2 = 0;
        if (!(in >> f1 >> f2))
            return false;
        Bytes body(40, 0);
        Put64(body, 24, static_cast<uint64_t>(f1));
        Put64(body, 32, static_cast<uint64_t>(f2));
        event.m_Message = Framed(body, body.size());
        return true;
    }
    if (kind == "pars")
    {
        long long f1 = 0, f2 = 0;
        int a[4] = {}, b[4] = {};
        if (!(in >> f1 >> a[0] >> a[1] >> a[2] >> a[3] >> f2 >> b[0] >> b[1] >> b[2] >> b[3]))
            return false;
        Bytes body(72, 0);
        Put32(body, 0, 1);
        Put64(body, 24, static_cast<uint64_t>(f1));
        Put64(body, 48, static_cast<uint64_t>(f2));
        for (size_t i = 0; i < 4; i++)
        {
            Put32(body, 32 + 4 * i, static_cast<uint32_t>(a[i]));
            Put32(body, 56 + 4 * i, static_cast<uint32_t>(b[i]));
        }
        event.m_Message = Framed(body, body.size());
        return true;
    }
    if (kind == "bs")
    {
        KyBsProgress progress;
        int found = 0;
        unsigned result = 0;
        long long freq = 0;
        if (!(in >> freq >> progress.m_Event >> found >> result))
            return false;
        progress.m_FreqHz = freq;
        progress.m_ChannelFound = found != 0;
        progress.m_Result = result;
        // Standards without an old-style form keep their type only.
        int modType = 0, x0 = -1, x1 = -1, x2 = -1;
        if (in >> modType)
        {
            if (!(in >> x0 >> x1 >> x2))
                return false;
            const NURVO_RESULT r = progress.m_DemodPars.FromOldStyle(modType, x0, x1, x2);
            if (r >= 4096 && r != NURVO_E_NOT_SUPPORTED)
                return false;
        }
        std::wstring text;
        progress.ToXml(text);
        const Bytes body = ProgressBody(2, text);
        event.m_Message = Framed(body, body.size());
        return true;
    }
    if (kind == "sps")
    {
        KySpsProgress progress;
        unsigned result = 0;
        long long freq = 0;
        if (!(in >> freq >> progress.m_Level >> progress.m_Event >> result))
            return false;
        progress.m_FreqHz = freq;
        progress.m_Result = result;
        std::wstring text;
        progress.ToXml(text);
        const Bytes body = ProgressBody(3, text);
        event.m_Message = Framed(body, body.size());
        return true;
    }
    if (kind == "raw")
    {
        int type = 0;
        size_t length = 0;
        if (!(in >> type >> length) || length > 0xFFFF)
            return false;
        Bytes body(length, 0);
        if (length >= 4)
            Put32(body, 0, static_cast<uint32_t>(type));
        event.m_Message = Framed(body, length);
        return true;
    }
    if (kind == "badxml")
    {
        int type = 0;
        if (!(in >> type))
            return false;
        const Bytes body = ProgressBody(type, L"<BSprog evnt=\"1\" chf=<<");
        event.m_Message = Framed(body, body.size());
        return true;
    }
    return false;
}

int KyTunePars::*const TuneFields[9] = {
    &KyTunePars::m_Standard, &KyTunePars::m_Bandwidth, &KyTunePars::m_IfFreq,
    &KyTunePars::m_LpfCu,    &KyTunePars::m_LpfOf,     &KyTunePars::m_Hp,
    &KyTunePars::m_Dcn,      &KyTunePars::m_Ifn,       &KyTunePars::m_Ifn2R};

struct PortState
{
    int m_Control[4] = {0, 0, 0, 0};
    std::wstring m_Pars;
    KyTunePars m_Tune{0, 0, static_cast<int>(TunerIfHz), 0, 0, 0, 0, 0, 0};
    int64_t m_FrequencyHz = 0;
    int m_Attributes[4] = {860, 50, 860, 50};
    std::map<int, int64_t> m_TunerFrequencies;
    std::vector<KyStreamSelPars> m_Streams;
    std::wstring m_C2Sel;
    std::wstring m_T2Sel;
    std::wstring m_S2Sel;
};

struct ClientState
{
    int64_t m_Serial = -1;
    int m_Port = -1;
    bool m_Attached = false;
    std::unique_ptr<IXpPipeConnection> m_pEvents;
    int64_t m_Mask = 0;
};

// The ATSC 3.0 L1 record the service reports: 4 subframes of 16 PLPs.
KyAtsc3DemodL1Data Atsc3Record()
{
    KyAtsc3DemodL1Data l1{};
    l1.m_L1Detail.m_AgeOfTime = 5000000000LL;
    for (int s = 0; s < 4; s++)
    {
        KyAtsc3DemodL1SubframeData sf{};
        sf.m_FftSize = s;
        for (int p = 0; p < 16; p++)
        {
            KyAtsc3DemodL1PlpData plp{};
            plp.m_Id = s * 16 + p;
            plp.m_PlpSize = 100000 + p;
            sf.m_Plps.push_back(plp);
        }
        l1.m_L1Detail.m_Subframes.push_back(sf);
    }
    return l1;
}

// Answers one statistic: plain kinds get a value made from their id, the
// ATSC 3.0 L1 record is the service's own, other records come back as sent.
void Answer(KyStatistic& stat)
{
    const int id = stat.m_StatisticId;
    KyStatistic fresh;
    if (fresh.SetId(id) != NURVO_OK)
    {
        stat.m_NurvoResult = NURVO_E_NOT_SUPPORTED;
        return;
    }
    stat.m_NurvoResult = NURVO_OK;
    switch (stat.m_ValueType)
    {
    case STAT_VT_BOOL: stat.m_ValueBool = (id % 2) == 1; break;
    case STAT_VT_DOUBLE: stat.m_ValueDouble = id + 0.25; break;
    case STAT_VT_INT: stat.m_ValueInt = id * 10; break;
    default:
        if (id == NURVO_STAT_ATSC3_L1)
            stat.SetValue(Atsc3Record());
        break;
    }
}

// An answer of the statistics file.
struct StatAnswer
{
    bool m_IsResult = false;
    double m_Value = 0;
    uint32_t m_Result = NURVO_OK;

    void Apply(KyStatistic& stat) const
    {
        if (m_IsResult)
        {
            stat.m_NurvoResult = m_Result;
            return;
        }
        switch (stat.m_ValueType)
        {
        case STAT_VT_BOOL: stat.m_ValueBool = m_Value != 0; break;
        case STAT_VT_DOUBLE: stat.m_ValueDouble = m_Value; break;
        case STAT_VT_INT:
            stat.m_ValueInt = m_Value >= INT_MAX ? INT_MAX : m_Value <= INT_MIN ? INT_MIN : static_cast<int>(m_Value);
            break;
        default: break;
        }
    }
};

// The answers of the statistics file by statistic id; lines that do not
// parse are skipped.
std::map<int, StatAnswer> ReadStatAnswers(const std::string& path)
{
    std::map<int, StatAnswer> answers;
    if (path.empty())
        return answers;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
    {
        std::istringstream in(line);
        int id = 0;
        std::string word;
        if (!(in >> id >> word))
            continue;
        StatAnswer answer;
        if (word == "result")
        {
            unsigned long code = 0;
            if (!(in >> code))
                continue;
            answer.m_IsResult = true;
            answer.m_Result = static_cast<uint32_t>(code);
        }
        else
        {
            char* end = nullptr;
            answer.m_Value = strtod(word.c_str(), &end);
            if (end == word.c_str() || *end != '\0')
                continue;
        }
        answers[id] = answer;
    }
    return answers;
}

class DemodService
{
public:
    Bytes Answer(PipeMessenger* client, int32_t cmd, const Bytes& request,
                 const Options& options)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ClientState& c = m_Clients[client];
        PortState& port = m_Ports[{c.m_Serial, c.m_Port}];
        const std::wstring text = RequestText(request);
        switch (cmd)
        {
        case 0:
        {
            Bytes reply = Reply(24, NURVO_OK);
            for (size_t i = 0; i < 4; i++)
                Put32(reply, 8 + 4 * i, static_cast<uint32_t>(options.m_DemodVersion[i]));
            return reply;
        }
        case 1:
            if (request.size() != 24)
                return Reply(8, NURVO_E_INVALID_ARG);
            c.m_Serial = Get64(request, 8);
            c.m_Port = static_cast<int>(Get32(request, 16));
            c.m_Attached = true;
            Adopt(c);
            return Reply(8, NURVO_OK);
        case 2:
            c.m_Attached = false;
            return Reply(8, NURVO_OK);
        case 3: return Reply(8, c.m_Attached ? NURVO_OK : NURVO_E_NOT_ATTACHED);
        case 6:
        {
            Bytes reply = Reply(24, NURVO_OK);
            for (size_t i = 0; i < 4; i++)
                Put32(reply, 8 + 4 * i, static_cast<uint32_t>(port.m_Control[i]));
            return reply;
        }
        case 11: return TuneReply(port);
        case 12:
        {
            if (request.size() != 40)
                return Reply(8, NURVO_E_INVALID_ARG);
            for (size_t i = 0; i < 9; i++)
                port.m_Tune.*TuneFields[i] = static_cast<int>(Get32(request, 4 + 4 * i));
            // The tuner works at its own intermediate frequency.
            port.m_Tune.m_IfFreq = static_cast<int>(TunerIfHz);
            return TuneReply(port);
        }
        case 15:
            for (size_t i = 0; i < 4; i++)
                port.m_Control[i] = static_cast<int>(Get32(request, 4 + 4 * i));
            return Reply(8, NURVO_OK);
        case 16: case 17: case 18: case 19: case 25: case 32: case 34: case 47:
        case 43: case 49: case 51: case 53:
            return Reply(8, NURVO_OK);
        case 20:
        {
            const int length = static_cast<int>(Get32(request, 8));
            if (length < 0 || static_cast<size_t>(length) + 12 != request.size())
                return Reply(12, NURVO_E_INVALID_ARG);
            // The device answers with the message's bytes inverted.
            Bytes reply = Reply(12 + static_cast<size_t>(length), NURVO_OK);
            Put32(reply, 8, static_cast<uint32_t>(length));
            for (int i = 0; i < length; i++)
                reply[12 + static_cast<size_t>(i)] = static_cast<char>(~request[12 + static_cast<size_t>(i)]);
            return reply;
        }
        case 26: return Reply(8, Register(c, request));
        case 27:
            port.m_FrequencyHz = Get64(request, 8);
            for (size_t i = 0; i < 4; i++)
                port.m_Control[i] = static_cast<int>(Get32(request, 16 + 4 * i));
            return Reply(8, NURVO_OK);
        case 35:
        {
            if (port.m_Pars.empty())
            {
                KyDemodPars pars;
                pars.ToXml(port.m_Pars);
            }
            return XmlReply(NURVO_OK, port.m_Pars);
        }
        case 36:
        case 37:
        {
            KyDemodPars pars;
            int64_t freq = 0;
            if (cmd == 37 && Int64ParFromXml(text, L"FreqHz", freq) != NURVO_OK)
                return Reply(8, NURVO_E_INTERNAL);
            if (pars.FromXml(text) != NURVO_OK)
                return Reply(8, NURVO_E_INTERNAL);
            pars.ToXml(port.m_Pars);
            if (cmd == 37)
                port.m_FrequencyHz = freq;
            return Reply(8, NURVO_OK);
        }
        case 38: return Statistics(text, options.m_DemodStats);
        case 39: return SelReply<KyDvbC2StreamSelPars>(port.m_C2Sel);
        case 41: return SelReply<KyDvbT2StreamSelPars>(port.m_T2Sel);
        case 60: return SelReply<KyDvbS2StreamSelPars>(port.m_S2Sel);
        case 40: return SelStore<KyDvbC2StreamSelPars>(text, port.m_C2Sel);
        case 42: return SelStore<KyDvbT2StreamSelPars>(text, port.m_T2Sel);
        case 61: return SelStore<KyDvbS2StreamSelPars>(text, port.m_S2Sel);
        case 45:
        {
            int tuner = 0;
            if (IntParFromXml(text, L"TunerId", tuner) != NURVO_OK)
                return Reply(8, NURVO_E_INTERNAL);
            const auto it = port.m_TunerFrequencies.find(tuner);
            std::wstring xml;
            Int64ParToXml(L"FreqHz", it == port.m_TunerFrequencies.end() ? port.m_FrequencyHz
                                                                        : it->second,
                          xml);
            return XmlReply(NURVO_OK, xml);
        }
        case 46:
        {
            int tuner = 0;
            int64_t freq = 0;
            if (Int64ParFromXml(text, L"FreqHz", freq) != NURVO_OK
                || IntParFromXml(text, L"TunerId", tuner) != NURVO_OK)
                return Reply(8, NURVO_E_INTERNAL);
            port.m_TunerFrequencies[tuner] = freq;
            return Reply(8, NURVO_OK);
        }
        case 50:
        {
            KyDemodPars pars;
            int64_t value = 0;
            if (pars.FromXml(text) != NURVO_OK
                || Int64ParFromXml(text, L"StartFreqHz", value) != NURVO_OK
                || Int64ParFromXml(text, L"FreqHzSteps", value) != NURVO_OK
                || Int64ParFromXml(text, L"EndFreqHz", value) != NURVO_OK)
                return Reply(8, NURVO_E_INTERNAL);
            return Reply(8, NURVO_OK);
        }
        case 52:
        {
            int type = 0;
            if (IntParFromXml(text, L"ScanType", type) != NURVO_OK)
                return Reply(8, NURVO_E_INTERNAL);
            return Reply(8, type == 0 ? NURVO_OK : NURVO_E_NOT_SUPPORTED);
        }
        case 54: return Supported();
        case 55:
        {
            int portNumber = 0, id = 0;
            if (IntParFromXml(text, L"Port", portNumber) != NURVO_OK
                || IntParFromXml(text, L"AttributeId", id) != NURVO_OK)
                return Reply(8, NURVO_E_INTERNAL);
            if (portNumber != c.m_Port || id < 4 || id > 7)
                return Reply(8, NURVO_E_NOT_SUPPORTED);
            std::wstring xml;
            IntParToXml(L"Value", port.m_Attributes[id - 4], xml);
            return XmlReply(NURVO_OK, xml);
        }
        case 56:
        {
            int count = 0, stream = 0;
            if (IntParFromXml(text, L"NumPoints", count) != NURVO_OK
                || IntParFromXml(text, L"StreamId", stream) != NURVO_OK || count < 0)
                return Reply(8, NURVO_E_INTERNAL);
            Markup xml;
            for (int i = 0; i < count && i < MaxPoints; i++)
            {
                xml.AddElem(L"KyConstPoint");
                xml.SetAttrib(L"X", std::to_wstring(i + stream));
                xml.SetAttrib(L"Y", std::to_wstring(-i));
            }
            return XmlReply(NURVO_OK, xml.GetDoc());
        }
        case 57:
        {
            KyStreamSelPars pars;
            if (pars.FromXml(text) != NURVO_OK)
                return Reply(8, NURVO_E_INTERNAL);
            if (port.m_Streams.size() >= MaxOpenStreams)
                return Reply(8, NURVO_E_OUT_OF_RESOURCES);
            port.m_Streams.push_back(pars);
            return Reply(8, NURVO_OK);
        }
        case 58:
        {
            int id = 0;
            if (IntParFromXml(text, L"StreamId", id) != NURVO_OK)
                return Reply(8, NURVO_E_INTERNAL);
            for (auto it = port.m_Streams.begin(); it != port.m_Streams.end(); ++it)
            {
                if (static_cast<uint32_t>(it->m_Id) == static_cast<uint32_t>(id))
                {
                    port.m_Streams.erase(it);
                    return Reply(8, NURVO_OK);
                }
            }
            return Reply(8, NURVO_E_NOT_FOUND);
        }
        case 59:
        {
            std::wstring xml;
            KyStreamSelPars::ToXml(port.m_Streams, xml);
            return XmlReply(NURVO_OK, xml);
        }
        default: return Reply(8, NURVO_E_NOT_SUPPORTED);
        }
    }

    // Writes the events of the script that the request `cmd` triggers.
    void SendEvents(PipeMessenger* client, int32_t cmd)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto it = m_Clients.find(client);
        if (it == m_Clients.end() || !it->second.m_pEvents)
            return;
        for (const ScriptEvent& event : m_Script)
        {
            if (event.m_Trigger == cmd)
                it->second.m_pEvents->Write(event.m_Message.data(),
                                            static_cast<unsigned>(event.m_Message.size()), 1000);
        }
    }

    // A client said goodbye, or its connection was dropped: in the latter
    // case its event pipe waits for the client's next attach to the port.
    void Forget(PipeMessenger* client, bool dropped)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto it = m_Clients.find(client);
        if (it == m_Clients.end())
            return;
        if (dropped && it->second.m_pEvents)
            m_Orphans[{it->second.m_Serial, it->second.m_Port}] = std::move(it->second.m_pEvents);
        m_Clients.erase(it);
    }

    bool LoadScript(const std::string& path, std::string& error)
    {
        std::ifstream file(path);
        if (!file)
        {
            error = "cannot read " + path;
            return false;
        }
        std::string line;
        while (std::getline(file, line))
        {
            if (line.empty() || line[0] == '#')
                continue;
            ScriptEvent event;
            if (!ParseEvent(line, event))
            {
                error = "bad event line: " + line;
                return false;
            }
            m_Script.push_back(event);
        }
        return true;
    }

private:
    static Bytes TuneReply(const PortState& port)
    {
        Bytes reply = Reply(44, NURVO_OK);
        for (size_t i = 0; i < 9; i++)
            Put32(reply, 8 + 4 * i, static_cast<uint32_t>(port.m_Tune.*TuneFields[i]));
        return reply;
    }

    template <class R>
    static Bytes SelReply(const std::wstring& stored)
    {
        if (!stored.empty())
            return XmlReply(NURVO_OK, stored);
        R record{};
        std::wstring xml;
        record.ToXml(xml);
        return XmlReply(NURVO_OK, xml);
    }

    template <class R>
    static Bytes SelStore(const std::wstring& text, std::wstring& stored)
    {
        R record{};
        if (record.FromXml(text) != NURVO_OK)
            return Reply(8, NURVO_E_INTERNAL);
        record.ToXml(stored);
        return Reply(8, NURVO_OK);
    }

    static Bytes Statistics(const std::wstring& text, const std::string& answers)
    {
        KyStatistic* stats = nullptr;
        int count = 0;
        if (KyStatistic::FromXml(text, stats, count) != NURVO_OK)
            return Reply(8, NURVO_E_INTERNAL);
        std::unique_ptr<KyStatistic[]> owned(stats);
        const std::map<int, StatAnswer> set = ReadStatAnswers(answers);
        for (int i = 0; i < count; i++)
        {
            StandIn::Answer(stats[i]);
            const auto it = set.find(stats[i].m_StatisticId);
            if (it != set.end() && stats[i].m_NurvoResult == NURVO_OK)
                it->second.Apply(stats[i]);
        }
        std::wstring xml;
        KyStatistic::ToXml(stats, count, xml);
        return XmlReply(NURVO_OK, xml);
    }

    static Bytes Supported()
    {
        const int ids[] = {NURVO_STAT_AGC1, NURVO_STAT_BER_POSTVIT, NURVO_STAT_LOCK,
                           NURVO_STAT_RFLVL_CHAN, NURVO_STAT_SNR};
        std::wstring xml;
        for (int id : ids)
        {
            KyStatistic stat(id);
            std::wstring one;
            stat.ToXml(one);
            xml += one;
        }
        return XmlReply(NURVO_OK, xml);
    }

    void Adopt(ClientState& client)
    {
        const auto it = m_Orphans.find({client.m_Serial, client.m_Port});
        if (it == m_Orphans.end() || client.m_pEvents)
            return;
        client.m_pEvents = std::move(it->second);
        m_Orphans.erase(it);
    }

    static uint32_t Register(ClientState& client, const Bytes& request)
    {
        if (request.size() != 272)
            return NURVO_E_INVALID_ARG;
        std::string name;
        for (size_t i = 0; i < 64; i++)
        {
            const uint32_t unit = Get32(request, 4 + 4 * i);
            if (unit == 0)
                break;
            if (unit >= 0x80 || unit == '/')
                return NURVO_E_INVALID_ARG;
            name.push_back(static_cast<char>(unit));
        }
        client.m_Mask = Get64(request, 264);
        if (client.m_pEvents)
            return NURVO_OK;
        client.m_pEvents.reset(Xp::Instance()->NewPipeConnection());
        if (!client.m_pEvents || client.m_pEvents->Init() != NURVO_OK
            || client.m_pEvents->Connect(name.c_str()) != NURVO_OK)
        {
            client.m_pEvents.reset();
            return NURVO_E_CONNECT_TO_SERVICE;
        }
        return NURVO_OK;
    }

    std::mutex m_Mutex;
    std::map<PipeMessenger*, ClientState> m_Clients;
    std::map<std::pair<int64_t, int>, PortState> m_Ports;
    std::map<std::pair<int64_t, int>, std::unique_ptr<IXpPipeConnection>> m_Orphans;
    std::vector<ScriptEvent> m_Script;
};

DemodService g_Demod;

// Applies a reply fault; false when the connection is to be dropped.
bool ApplyFault(const std::string& fault, bool xmlReply, Bytes& reply)
{
    if (fault == "drop")
        return false;
    if (fault == "short")
        reply.pop_back();
    else if (fault == "long")
        reply.insert(reply.end(), {'A', 'A', 'A', 'A'});
    else if (fault == "no-terminator" && xmlReply && reply.size() >= 12)
        reply.resize(reply.size() - 4);
    else if (fault == "bad-xml" && xmlReply)
        reply = XmlReply(Get32(reply, 4), L"<kystat res=\"0\" <<>");
    else if (fault.compare(0, 7, "result=") == 0 && reply.size() >= 8)
        Put32(reply, 4, static_cast<uint32_t>(strtoul(fault.c_str() + 7, nullptr, 10)));
    return true;
}

} // namespace

bool LoadDemodEvents(const Options& options, std::string& error)
{
    return options.m_DemodEvents.empty() || g_Demod.LoadScript(options.m_DemodEvents, error);
}

bool HandleDemod(PipeMessenger& messenger, const char* body, int length, const Options& options,
                 Transcript& transcript)
{
    int32_t cmd = 0;
    const bool hasCmd = FirstWord(body, length, cmd);
    const Bytes request(body, body + length);
    if (hasCmd && cmd == -1)
        g_Demod.Forget(&messenger, false);
    transcript.Write({Field(DEMOD_PIPE_NAME), Field(length), hasCmd ? Field(cmd) : std::wstring(),
                      Hex(request)});
    if (!hasCmd || cmd == -1)
        return false;
    ExitIfAsked(options, DEMOD_PIPE_NAME, cmd);

    std::string fault;
    for (const auto& f : options.m_DemodFaults)
    {
        if (f.first == cmd || f.first == AnyCommand)
            fault = f.second;
    }
    if (fault.compare(0, 6, "delay=") == 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(atoi(fault.c_str() + 6)));
        fault.clear();
    }
    Bytes reply = g_Demod.Answer(&messenger, cmd, request, options);
    const bool xmlReply = reply.size() > 8
        && (cmd == 35 || cmd == 38 || cmd == 39 || cmd == 41 || cmd == 45 || cmd == 54
            || cmd == 55 || cmd == 56 || cmd == 59 || cmd == 60);
    if (!fault.empty() && !ApplyFault(fault, xmlReply, reply))
    {
        g_Demod.Forget(&messenger, true);
        return false;
    }
    g_Demod.SendEvents(&messenger, cmd);
    return messenger.WriteMsg(reply.data(), static_cast<int>(reply.size()));
}

} // namespace StandIn
