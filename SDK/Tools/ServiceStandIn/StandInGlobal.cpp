// The global pipe: version and device-state requests, the close notice.
#include "StandIn.h"

#include "Services/PipeMessenger.h"

#include <cstring>

namespace StandIn {

namespace {

const int kNameSize = 260;
// A command word (4), the name field (260) and a state word (4) make 268 bytes. HandleGlobal takes
// a device-state request at exactly this length and refuses it at any other.
const int kDeviceStateLength = 4 + kNameSize + 4;

void Reply(PipeMessenger& messenger, const std::vector<int32_t>& words)
{
    messenger.WriteMsg(reinterpret_cast<const char*>(words.data()),
                       static_cast<int>(words.size() * sizeof(int32_t)));
}

} // namespace

// Returns false for command -1 alone, which is written down but gets no reply. Every other
// message, refused ones included, is answered once and returns true.
bool HandleGlobal(PipeMessenger& messenger, const char* body, int length, const Options& options,
                  Transcript& transcript)
{
    int32_t cmd = 0;
    if (!FirstWord(body, length, cmd))
    {
        transcript.Write({Field(GLOBAL_PIPE_NAME), Field(length), std::wstring()});
        Reply(messenger, {0, static_cast<int32_t>(NURVO_E_INVALID_ARG)});
        return true;
    }

    std::vector<std::wstring> fields = {Field(GLOBAL_PIPE_NAME), Field(length), Field(cmd)};
    std::string name;
    int32_t state = 0;
    // The memchr demands a NUL inside the 260 name bytes. Without it the assignment from body + 4
    // would read on into the state word and past the message.
    const bool deviceState = cmd == 1 && length == kDeviceStateLength
        && memchr(body + 4, '\0', kNameSize) != nullptr;
    if (deviceState)
    {
        name = body + 4;
        memcpy(&state, body + 4 + kNameSize, sizeof(state));
        fields.push_back(std::wstring(name.begin(), name.end()));
        fields.push_back(Field(state));
    }
    // Written before ExitIfAsked and before the reply, so the transcript already holds the request
    // if the run ends there.
    transcript.Write(fields);
    ExitIfAsked(options, GLOBAL_PIPE_NAME, cmd);

    switch (cmd)
    {
    case -1:
        return false;
    case 0:
        Reply(messenger, {0, static_cast<int32_t>(NURVO_OK), options.m_GlobalVersion[0],
                          options.m_GlobalVersion[1], options.m_GlobalVersion[2],
                          options.m_GlobalVersion[3]});
        return true;
    case 1:
        if (!deviceState)
        {
            Reply(messenger, {1, static_cast<int32_t>(NURVO_E_INVALID_ARG)});
            return true;
        }
        Reply(messenger, {1, static_cast<int32_t>(NURVO_OK)});
        return true;
    default:
        Reply(messenger, {cmd, static_cast<int32_t>(NURVO_E_NOT_SUPPORTED)});
        return true;
    }
}

} // namespace StandIn
