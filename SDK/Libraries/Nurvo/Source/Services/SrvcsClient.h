// Client of the background service's services pipe: one request and one
// reply per operation, each a command code with a wide-character XML
// document. Failures are raised as Service::Exc.
//
// Request: command (4 bytes), the document (n wide characters), a zero wide
// character. Reply: command (4), result word (4; -1 on success, else the
// failure reason), the document, a zero wide character. The close message
// is the command code 0 alone. All integers little-endian, wide characters
// 4 bytes.
#ifndef NURVO_SERVICES_SRVCSCLIENT_H
#define NURVO_SERVICES_SRVCSCLIENT_H

#include "Services/PipeMessenger.h"

#include <mutex>
#include <string>
#include <vector>

namespace Service {

extern const wchar_t* const SRVCS_PIPE_NAME;

enum NurvoSrvcsCmd : int32_t
{
    SRVCS_CMD_CLOSE = 0,
    SRVCS_CMD_SERVICE_VERSION = 1,
    SRVCS_CMD_ATTACH = 2,
    SRVCS_CMD_DETACH = 3,
    SRVCS_CMD_GET_PAR_GROUPS = 4,
    SRVCS_CMD_GET_PAR_DESCS = 5,
    SRVCS_CMD_GET_PAR_VAL = 6,
    SRVCS_CMD_SET_PAR_VAL = 7,
    SRVCS_CMD_GET_PAR_VALS = 8,
    SRVCS_CMD_SET_PAR_VALS = 9,
    SRVCS_CMD_SAVE_SETTINGS = 10,
};

// Headers of a request and of a reply; the document and its terminating
// zero follow them.
struct SrvcsGenericCmd
{
    int32_t m_Cmd;
};

struct SrvcsGenericResult
{
    int32_t m_Cmd;
    int32_t m_Result;
};

// Request and reply buffers, allocated with malloc (the caller frees them);
// `length` receives their size. EXC_OUT_OF_MEMORY when they cannot be made.
SrvcsGenericCmd* XmlToGenericCmd(const std::wstring& xml, NurvoSrvcsCmd cmd, int& length);
SrvcsGenericResult* XmlToGenericResponse(const std::wstring& xml, NurvoSrvcsCmd cmd,
                                         int& length);
SrvcsGenericResult* XmlToGenericResponse(const std::wstring& xml, NurvoSrvcsCmd cmd, int& length,
                                         Exc::Reason reason);
// The document of a received request or reply, up to its first zero wide
// character; EXC_BAD_MESSAGE when the message is too short or does not end
// in a zero wide character.
std::wstring XmlFromGenericCmd(int length, const SrvcsGenericCmd* cmd);
std::wstring XmlFromGenericResponse(int length, const SrvcsGenericResult* result);

class SrvcsClient : public PipeMessenger
{
public:
    SrvcsClient();

    // Connects and checks the service version, once.
    void InitClient();
    void InitServiceConnection();
    void GetServiceVersion(int& major, int& minor, int& bugFix, int& build);
    void CheckNurvoServiceVersion(int major, int minor, int bugFix, int build);

    // Port is zero-based here.
    void Attach(const KyDevice& device, int port, Services serviceType, bool exclusive);
    void Detach();
    void SaveCurrentSettings();

    std::vector<std::string> GetParGroups();
    std::vector<ParDesc> GetParDescs(const std::string& groupName);
    Variant GetParVal(int parId);
    std::vector<ParIdValue> GetParVals(const std::vector<int>& parIds);
    void SetParVal(int parId, Variant value);
    void SetParVals(const std::vector<ParIdValue>& values);

    // Sends the close message and disconnects.
    void CloseClient();
    void CmdIfClose();
    void CleanupConnection();

    // One exchange: the reply document of a request.
    std::wstring TransferSrvcsXml(NurvoSrvcsCmd cmd, const std::wstring& xml);
    // One exchange of raw messages; `replyLength` gives the expected length
    // of the reply (-1: any) and receives its length. The reply is
    // allocated with malloc.
    void TransferSrvcsMsg(const char* request, int requestLength, char*& reply,
                          int& replyLength);

    bool m_Initialised;
    std::mutex m_Mutex;
    int32_t m_Id;

protected:
    // Longest wait for a reply.
    unsigned m_ReplyTimeoutMs;

private:
    static std::string PipeName();
};

} // namespace Service

#endif // NURVO_SERVICES_SRVCSCLIENT_H
