// The services pipe: attachments and a small parameter store, so that values
// set through the pipe are read back.
#include "StandIn.h"

#include "Services/SrvcsClient.h"

#include <Markup.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>

namespace StandIn {

using namespace Service;

namespace {

// Failure reasons of the stand-in's own.
const int32_t kWrongType = 21;
const int32_t kReadOnly = 22;
const int32_t kUnknownCommand = 23;

// Ties a description to its group and current value. The group name is what the descriptions
// request filters by, and m_Desc.m_ParId is the key Find uses, so ids must be unique across both
// groups.
struct Parameter
{
    std::string m_Group;
    ParDesc m_Desc;
    Variant m_Value;
};

ParDesc Describe(int id, const char* name, const char* desc, Variant::Type type, bool writable,
                 Variant min, Variant max, Variant def)
{
    ParDesc d;
    d.m_ParId = id;
    d.m_Name = name;
    d.m_Desc = desc;
    d.m_ValueType = type;
    d.m_W = writable;
    d.m_Min = min;
    d.m_Max = max;
    d.m_Def = def;
    return d;
}

// One value of every type, in two groups.
std::vector<Parameter> MakeParameters()
{
    std::vector<Parameter> pars;
    pars.push_back({"General",
                    Describe(1, "Gain", "Output gain in dB", Variant::VT_DOUBLE, true, 0.0, 10.0,
                             1.5),
                    Variant(1.5)});
    // The limits 0 to 2 span the three enumerated values, and the default 2 is "Both", the same as
    // the starting value.
    ParDesc channel = Describe(2, "Channel", "Audio channel", Variant::VT_INT, true, 0, 2, 2);
    channel.m_EnumVals = {{0, "Left"}, {1, "Right"}, {2, "Both"}};
    pars.push_back({"General", channel, Variant(2)});
    pars.push_back({"General",
                    Describe(4, "Enabled", "", Variant::VT_BOOL, true, Variant(), Variant(), true),
                    Variant(true)});
    pars.push_back({"General",
                    Describe(5, "Label", "Display label", Variant::VT_STRING, true, Variant(),
                             Variant(), "Studio"),
                    Variant("Studio")});
    pars.push_back({"Advanced",
                    Describe(3, "Frequency", "Carrier in Hz", Variant::VT_UINT64, true,
                             uint64_t(47000000), uint64_t(862000000), uint64_t(474000000)),
                    Variant(uint64_t(474000000))});
    // The only parameter that is not writable, so Set refuses it with kReadOnly before it compares
    // any types.
    pars.push_back({"Advanced",
                    Describe(6, "Status", "No value", Variant::VT_NONE, false, Variant(),
                             Variant(), Variant()),
                    Variant()});
    return pars;
}

// The state of the service, shared by all connections.
class Store
{
public:
    Store() : m_Pars(MakeParameters()) {}

    // Answers one request; a failure is raised as the reason of the reply.
    std::wstring Answer(int32_t cmd, const std::wstring& xml, const Options& options)
    {
        // Held for the whole request, so the checks and the writes of a Set are one step for other
        // connections. Find, CheckAttached and Set count on it and must not lock again, as
        // std::mutex is not recursive. A thrown reason releases it.
        std::lock_guard<std::mutex> lock(m_Mutex);
        switch (cmd)
        {
        case SRVCS_CMD_SERVICE_VERSION:
        {
            Markup reply;
            reply.AddElem(L"Version");
            reply.SetAttrib(L"Major", std::to_wstring(options.m_ServicesVersion[0]));
            reply.SetAttrib(L"Minor", std::to_wstring(options.m_ServicesVersion[1]));
            reply.SetAttrib(L"BugFix", std::to_wstring(options.m_ServicesVersion[2]));
            reply.SetAttrib(L"Build", std::to_wstring(options.m_ServicesVersion[3]));
            return reply.GetDoc();
        }
        case SRVCS_CMD_ATTACH:
        {
            Markup request;
            request.SetDoc(xml);
            if (!request.FindElem(L"Attach") || request.Attrib(L"Serial").empty())
                throw Exc(Exc::EXC_BAD_XML);
            // Ids count up from 1 and are not handed out again after a detach: attach, detach,
            // attach gives 1 and then 2. Two attachments with the same serial get separate ids.
            const int id = m_NextId++;
            m_Attached[id] = true;
            return IntParToXml(L"Id", id);
        }
        case SRVCS_CMD_DETACH:
            // Detaching what is not attached is harmless.
            m_Attached.erase(IntParFromXml(xml, L"Id"));
            return std::wstring();
        case SRVCS_CMD_GET_PAR_GROUPS:
            // These names must match the m_Group texts in MakeParameters, since clients send them
            // back to ask for descriptions.
            return VectorStringToXml(L"ParGroups", {"General", "Advanced"});
        case SRVCS_CMD_GET_PAR_DESCS:
        {
            const std::string group = StringParFromXml(xml, L"GroupName");
            std::vector<ParDesc> descs;
            for (const Parameter& par : m_Pars)
            {
                if (par.m_Group == group)
                    descs.push_back(par.m_Desc);
            }
            // There is no list of groups to check against, so a group without parameters counts as
            // unknown.
            if (descs.empty())
                throw Exc(Exc::EXC_PAR_NOT_FOUND);
            return VectorParDescToXml(L"ParDescs", descs);
        }
        case SRVCS_CMD_GET_PAR_VAL:
            return VariantParToXml(L"ParVal", Find(IntParFromXml(xml, L"ParId")).m_Value);
        case SRVCS_CMD_SET_PAR_VAL:
        {
            Markup request;
            request.SetDoc(xml);
            if (!request.FindElem(L"SetParVal"))
                throw Exc(Exc::EXC_BAD_XML);
            CheckAttached(request);
            ParIdValue value;
            // Base 0 also takes hexadecimal: "0x3" is parameter 3. Text that is no number, or a
            // missing attribute, gives 0, which no parameter has, so Find refuses it.
            value.m_ParId = static_cast<int32_t>(wcstol(request.Attrib(L"ParId").c_str(), nullptr, 0));
            value.m_Value = VariantParFromParser(request, std::wstring(), true);
            Set({value});
            return std::wstring();
        }
        case SRVCS_CMD_GET_PAR_VALS:
        {
            std::vector<ParIdValue> values;
            // An unknown id throws out of the loop, so the client gets a failure and never a
            // partial list.
            for (int id : VectorIntFromXml(xml, L"ParIds"))
                values.push_back({id, Find(id).m_Value});
            return VectorParIdValueToXml(L"ParIdVals", values);
        }
        case SRVCS_CMD_SET_PAR_VALS:
        {
            Markup request;
            request.SetDoc(xml);
            if (!request.FindElem(L"SetParVals"))
                throw Exc(Exc::EXC_BAD_XML);
            // The Id attribute sits on the SetParVals element itself, so it is read before
            // IntoElem moves the parser down to the children.
            CheckAttached(request);
            request.IntoElem();
            Set(VectorParIdValueFromParser(request, L"ParIdVals"));
            return std::wstring();
        }
        case SRVCS_CMD_SAVE_SETTINGS:
        {
            // Saving only checks the attachment; the values stay in memory and nothing is written
            // out.
            const int id = IntParFromXml(xml, L"Id");
            if (m_Attached.count(id) == 0)
                throw Exc(Exc::EXC_NOT_ATTACHED);
            return std::wstring();
        }
        default:
            throw Exc(kUnknownCommand);
        }
    }

private:
    // The reference points into m_Pars, which is not resized after construction, so it stays valid
    // while the caller holds the lock.
    Parameter& Find(int id)
    {
        for (Parameter& par : m_Pars)
        {
            if (par.m_Desc.m_ParId == id)
                return par;
        }
        throw Exc(Exc::EXC_PAR_NOT_FOUND);
    }

    void CheckAttached(const Markup& request)
    {
        // A missing or unreadable Id becomes 0. Ids start at 1, so 0 is never attached and is
        // refused.
        const int id = static_cast<int>(wcstol(request.Attrib(L"Id").c_str(), nullptr, 0));
        if (m_Attached.count(id) == 0)
            throw Exc(Exc::EXC_NOT_ATTACHED);
    }

    // Sets all values or, when one of them is refused, none.
    void Set(const std::vector<ParIdValue>& values)
    {
        // First pass, checks only. With a good value for parameter 1 and any value for 6, the
        // second is refused and parameter 1 keeps what it had.
        for (const ParIdValue& value : values)
        {
            const Parameter& par = Find(value.m_ParId);
            if (!par.m_Desc.m_W)
                throw Exc(kReadOnly);
            // Types must be equal, with no conversion: an integer sent for the double "Gain" is
            // refused.
            if (value.m_Value.m_Type != par.m_Desc.m_ValueType)
                throw Exc(kWrongType);
        }
        // Find cannot fail here, as the first pass has looked up the same ids. If an id comes
        // twice, the later value stays.
        for (const ParIdValue& value : values)
            Find(value.m_ParId).m_Value = value.m_Value;
    }

    std::mutex m_Mutex;
    std::vector<Parameter> m_Pars;
    // Used as a set: only the presence of the id counts, the bool is never read.
    std::map<int, bool> m_Attached;
    int m_NextId = 1;
};

// One store for the process, so a value set on one connection is read back on another.
Store g_Store;

// The reply block is released with free, not delete, so a plain unique_ptr would not do.
struct FreeDeleter
{
    void operator()(void* p) const { free(p); }
};

void Reply(PipeMessenger& messenger, int32_t cmd, const std::wstring& xml, int32_t reason)
{
    int length = 0;
    std::unique_ptr<SrvcsGenericResult, FreeDeleter> reply(XmlToGenericResponse(
        xml, static_cast<NurvoSrvcsCmd>(cmd), length, static_cast<Exc::Reason>(reason)));
    messenger.WriteMsg(reinterpret_cast<const char*>(reply.get()), length);
}

} // namespace

// Decodes the message, writes it down, then lets the store answer. Returns false only for a bare
// four-byte close, which gets no reply; anything else is answered, failures included, and the
// connection goes on.
bool HandleServices(PipeMessenger& messenger, const char* body, int length,
                    const Options& options, Transcript& transcript)
{
    int32_t cmd = 0;
    const bool hasCmd = FirstWord(body, length, cmd);
    std::wstring xml;
    bool wellFormed = false;
    // A message of just the command word has no XML part to decode. It stays not well formed and
    // is refused below unless it is the close.
    if (hasCmd && length > 4)
    {
        try
        {
            xml = XmlFromGenericCmd(length, reinterpret_cast<const SrvcsGenericCmd*>(body));
            wellFormed = true;
        }
        catch (const Exc&)
        {
        }
    }
    transcript.Write({Field(SERVICES_PIPE_NAME), Field(length), hasCmd ? Field(cmd) : std::wstring(), xml});
    if (hasCmd)
        ExitIfAsked(options, SERVICES_PIPE_NAME, cmd);

    // Has to come before the wellFormed test, because a four-byte close never passes it.
    if (hasCmd && cmd == SRVCS_CMD_CLOSE && length == 4)
        return false;
    if (!wellFormed)
    {
        Reply(messenger, cmd, std::wstring(), Exc::EXC_BAD_MESSAGE);
        return true;
    }
    try
    {
        // Answer runs before Reply is entered, so when it throws nothing has been sent and the
        // handler's reply is the only one. The reason -1 stands for success.
        Reply(messenger, cmd, g_Store.Answer(cmd, xml, options), -1);
    }
    catch (const Exc& e)
    {
        Reply(messenger, cmd, std::wstring(), e.m_Reason);
    }
    catch (const std::logic_error&)
    {
        // A number the value reader refused.
        Reply(messenger, cmd, std::wstring(), Exc::EXC_BAD_XML);
    }
    return true;
}

} // namespace StandIn
