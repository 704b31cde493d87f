// Client of the background service's services pipe.
#include "Services/SrvcsClient.h"

#include "Services/ServiceText.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Service {

using namespace Text;

// Talks to the background service over a pipe, one request and one reply at a time. Each operation
// builds an XML document, TransferSrvcsXml packs it behind a command code, TransferSrvcsMsg
// exchanges the raw bytes under m_Mutex, and the reply's document is unpacked and parsed.
// InitClient comes first, since it connects and checks the version. Attach then stores the id that
// Detach, SaveCurrentSettings and the setters send along.
const wchar_t* const SRVCS_PIPE_NAME = L"ServicesPipe";

namespace {

const int kWide = static_cast<int>(sizeof(wchar_t));
// The XML travels in the platform's wide characters: 4 bytes on Linux, 2 on
// Windows (each end speaks its platform's form).
static_assert(sizeof(wchar_t) == 4 || sizeof(wchar_t) == 2,
              "the services pipe carries 4-byte or 2-byte wide characters");

struct FreeDeleter
{
    // Message buffers come from malloc, so they must go back through free, not delete.
    void operator()(void* p) const { free(p); }
};
typedef std::unique_ptr<char, FreeDeleter> MallocBuffer;

// A message of `header` bytes, the document and a zero wide character.
char* PackMessage(const void* header, int headerSize, const std::wstring& xml, int& length)
{
    // Keeps the size below within an int. With a 4-byte header and 4-byte characters the limit is
    // 536870909 characters, giving 2147483644 bytes.
    if (xml.size() > static_cast<size_t>((INT_MAX - headerSize - kWide) / kWide))
        throw Exc(Exc::EXC_OUT_OF_MEMORY);
    // Five 4-byte characters behind a 4-byte header make 4 + 20 + 4 = 28 bytes.
    const int size = headerSize + static_cast<int>(xml.size()) * kWide + kWide;
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(size)));
    if (buffer == nullptr)
        throw Exc(Exc::EXC_OUT_OF_MEMORY);
    memcpy(buffer, header, static_cast<size_t>(headerSize));
    memcpy(buffer + headerSize, xml.data(), xml.size() * kWide);
    memset(buffer + size - kWide, 0, kWide);
    length = size;
    return buffer;
}

// The document after a header of `headerSize` bytes: at least one wide
// character, the last of them zero; cut at the first zero.
std::wstring UnpackMessage(const void* message, int length, int headerSize)
{
    if (message == nullptr || length < headerSize + kWide)
        throw Exc(Exc::EXC_BAD_MESSAGE);
    // Bytes that do not fill a whole character are dropped: 13 bytes after the header give 3
    // characters of 4 bytes. The length check above ensures at least one.
    const size_t count = static_cast<size_t>(length - headerSize) / kWide;
    std::wstring text(count, L'\0');
    memcpy(&text[0], static_cast<const char*>(message) + headerSize, count * kWide);
    if (text[count - 1] != L'\0')
        throw Exc(Exc::EXC_BAD_MESSAGE);
    text.resize(wcslen(text.c_str()));
    return text;
}

} // namespace

SrvcsGenericCmd* XmlToGenericCmd(const std::wstring& xml, NurvoSrvcsCmd cmd, int& length)
{
    const SrvcsGenericCmd header = {cmd};
    return reinterpret_cast<SrvcsGenericCmd*>(PackMessage(&header, sizeof(header), xml, length));
}

SrvcsGenericResult* XmlToGenericResponse(const std::wstring& xml, NurvoSrvcsCmd cmd, int& length)
{
    // A result word of -1 means success; TransferSrvcsMsg raises any other value as a failure
    // reason.
    return XmlToGenericResponse(xml, cmd, length, static_cast<Exc::Reason>(-1));
}

SrvcsGenericResult* XmlToGenericResponse(const std::wstring& xml, NurvoSrvcsCmd cmd, int& length,
                                         Exc::Reason reason)
{
    const SrvcsGenericResult header = {cmd, reason};
    return reinterpret_cast<SrvcsGenericResult*>(
        PackMessage(&header, sizeof(header), xml, length));
}

std::wstring XmlFromGenericCmd(int length, const SrvcsGenericCmd* cmd)
{
    return UnpackMessage(cmd, length, sizeof(SrvcsGenericCmd));
}

std::wstring XmlFromGenericResponse(int length, const SrvcsGenericResult* result)
{
    return UnpackMessage(result, length, sizeof(SrvcsGenericResult));
}

//-----------------------------------------------------------------------------
// Client

SrvcsClient::SrvcsClient()
    : m_Initialised(false)
    , m_Id(-1)
    , m_ReplyTimeoutMs(REPLY_TIMEOUT_MS)
{
}

std::string SrvcsClient::PipeName()
{
    // One extra byte leaves room for the terminator that wcstombs writes; the resize below removes
    // it again.
    const size_t size = wcslen(SRVCS_PIPE_NAME) + 1;
    std::string name(size, '\0');
    const size_t n = wcstombs(&name[0], SRVCS_PIPE_NAME, size);
    name.resize(n == static_cast<size_t>(-1) ? 0 : n);
    return name;
}

void SrvcsClient::InitClient()
{
    if (m_Initialised)
        return;
    InitServiceConnection();
    int major = 0;
    int minor = 0;
    int bugFix = 0;
    int build = 0;
    GetServiceVersion(major, minor, bugFix, build);
    CheckNurvoServiceVersion(major, minor, bugFix, build);
    // Set only after the version check, so a failed start is repeated from the connection onwards
    // by the next call.
    m_Initialised = true;
}

void SrvcsClient::InitServiceConnection()
{
    if (!PipeMessenger::Init())
        throw Exc(Exc::EXC_NO_CONNECTION);
    // Taken for the connection only. The version request that follows in InitClient locks the
    // mutex itself, and std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!Connect(PipeName().c_str()))
        throw Exc(Exc::EXC_NO_CONNECTION);
}

void SrvcsClient::GetServiceVersion(int& major, int& minor, int& bugFix, int& build)
{
    // An empty document still travels as a header and a zero character.
    const std::wstring reply = TransferSrvcsXml(SRVCS_CMD_SERVICE_VERSION, std::wstring());
    Markup parser;
    Load(parser, reply);
    Check(parser.FindElem(L"Version"));
    major = ToIntBase0(Required(parser.Attrib(L"Major")));
    minor = ToIntBase0(Required(parser.Attrib(L"Minor")));
    bugFix = ToIntBase0(Required(parser.Attrib(L"BugFix")));
    build = ToIntBase0(Required(parser.Attrib(L"Build")));
}

void SrvcsClient::CheckNurvoServiceVersion(int major, int, int, int)
{
    // Major version 4 is the lowest accepted; the other three numbers play no part.
    if (major <= 3)
        throw Exc(Exc::EXC_SERVICE_TOO_OLD);
}

void SrvcsClient::Attach(const KyDevice& device, int port, Services serviceType, bool exclusive)
{
    Markup parser;
    AddElem(parser, L"Attach");
    SetAttrib(parser, L"Serial", FromInt64(device.m_DvcDesc.m_Serial));
    SetAttrib(parser, L"Port", FromInt(port));
    SetAttrib(parser, L"Instance", FromInt(0));
    SetAttrib(parser, L"ServiceType", FromInt(serviceType));
    SetAttrib(parser, L"Exclusive", FromBool(exclusive));
    // The id changes only when the exchange and the parsing both succeed; a failed attach throws
    // and leaves the former id.
    m_Id = IntParFromXml(TransferSrvcsXml(SRVCS_CMD_ATTACH, parser.GetDoc()), L"Id");
}

void SrvcsClient::Detach()
{
    TransferSrvcsXml(SRVCS_CMD_DETACH, IntParToXml(L"Id", m_Id));
    // Reached only when the service accepted the request; after an exception the id is kept, so
    // the detach can be tried again.
    m_Id = -1;
}

void SrvcsClient::SaveCurrentSettings()
{
    TransferSrvcsXml(SRVCS_CMD_SAVE_SETTINGS, IntParToXml(L"Id", m_Id));
}

std::vector<std::string> SrvcsClient::GetParGroups()
{
    return VectorStringFromXml(TransferSrvcsXml(SRVCS_CMD_GET_PAR_GROUPS, std::wstring()),
                               L"ParGroups");
}

std::vector<ParDesc> SrvcsClient::GetParDescs(const std::string& groupName)
{
    const std::wstring request = StringParToXml(L"GroupName", groupName);
    return VectorParDescFromXml(TransferSrvcsXml(SRVCS_CMD_GET_PAR_DESCS, request), L"ParDescs");
}

Variant SrvcsClient::GetParVal(int parId)
{
    const std::wstring request = IntParToXml(L"ParId", parId);
    return VariantParFromXml(TransferSrvcsXml(SRVCS_CMD_GET_PAR_VAL, request), L"ParVal", false);
}

std::vector<ParIdValue> SrvcsClient::GetParVals(const std::vector<int>& parIds)
{
    const std::wstring request = VectorIntToXml(L"ParIds", parIds);
    return VectorParIdValueFromXml(TransferSrvcsXml(SRVCS_CMD_GET_PAR_VALS, request),
                                   L"ParIdVals");
}

void SrvcsClient::SetParVal(int parId, Variant value)
{
    Markup parser;
    AddElem(parser, L"SetParVal");
    SetAttrib(parser, L"Id", FromInt(m_Id));
    SetAttrib(parser, L"ParId", FromInt(parId));
    // The empty name puts the value's "VT" and "VV" directly on the "SetParVal" element, beside
    // the ids.
    VariantParToParser(parser, std::wstring(), value, true);
    TransferSrvcsXml(SRVCS_CMD_SET_PAR_VAL, parser.GetDoc());
}

void SrvcsClient::SetParVals(const std::vector<ParIdValue>& values)
{
    Markup parser;
    AddElem(parser, L"SetParVals");
    SetAttrib(parser, L"Id", FromInt(m_Id));
    // The list is built as a document of its own and then inserted whole below "SetParVals".
    Check(parser.AddChildSubDoc(VectorParIdValueToXml(L"ParIdVals", values)));
    TransferSrvcsXml(SRVCS_CMD_SET_PAR_VALS, parser.GetDoc());
}

void SrvcsClient::CloseClient()
{
    CmdIfClose();
}

void SrvcsClient::CmdIfClose()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The close message needs the open pipe, so it goes before Disconnect. CleanupConnection takes
    // no lock itself and relies on the one held here.
    CleanupConnection();
    Disconnect();
    m_Initialised = false;
}

void SrvcsClient::CleanupConnection()
{
    const int32_t close = SRVCS_CMD_CLOSE;
    WriteMsg(reinterpret_cast<const char*>(&close), sizeof(close));
}

std::wstring SrvcsClient::TransferSrvcsXml(NurvoSrvcsCmd cmd, const std::wstring& xml)
{
    int requestLength = 0;
    const MallocBuffer request(reinterpret_cast<char*>(XmlToGenericCmd(xml, cmd, requestLength)));
    char* replyData = nullptr;
    // Accepts a reply of any length, as its document can vary in size.
    int replyLength = -1;
    TransferSrvcsMsg(request.get(), requestLength, replyData, replyLength);
    // Takes over the malloc buffer at once, so it is freed even when unpacking throws.
    const MallocBuffer reply(replyData);
    return XmlFromGenericResponse(replyLength,
                                  reinterpret_cast<const SrvcsGenericResult*>(reply.get()));
}

void SrvcsClient::TransferSrvcsMsg(const char* request, int requestLength, char*& reply,
                                   int& replyLength)
{
    // The parameter carries the expected length in and the actual length out, so it is saved
    // before being cleared.
    const int expected = replyLength;
    reply = nullptr;
    replyLength = 0;

    // Held from before the write until the reply is read, so that two threads cannot receive each
    // other's replies.
    std::lock_guard<std::mutex> lock(m_Mutex);
    ClearRxPipe();
    char* data = nullptr;
    int length = 0;
    // The reply is awaited with a time-out, so that a service that never
    // answers cannot hold the lock for ever.
    if (!WriteMsg(request, requestLength) || !ReadMsg(data, length, m_ReplyTimeoutMs))
    {
        // Dropping the connection keeps a late reply from being taken as the answer to the next
        // request. The failed request is not repeated; the caller gets the exception even if
        // reconnecting works.
        Disconnect();
        Connect(PipeName().c_str());
        throw Exc(Exc::EXC_NO_CONNECTION);
    }
    // Owns the data from here on, so the exceptions below do not leak it.
    MallocBuffer received(data);
    // Eight bytes are a full reply header; a shorter reply has no complete result word to examine.
    if (length > 7)
    {
        int32_t result = 0;
        memcpy(&result, data + offsetof(SrvcsGenericResult, m_Result), sizeof(result));
        if (result != -1)
            throw Exc(result);
    }
    if (expected != -1 && length != expected)
        throw Exc(Exc::EXC_BAD_MESSAGE);
    // Ownership passes to the caller only on success; on every exception above, reply stays null
    // and replyLength 0.
    reply = received.release();
    replyLength = length;
}

} // namespace Service
