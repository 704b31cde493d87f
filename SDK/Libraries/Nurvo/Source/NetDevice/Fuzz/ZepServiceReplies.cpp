// The service client on arbitrary replies: whatever the service answers, a
// command stays inside the reply and the caller's buffers, and reports a
// wrong-sized reply as 4126.
//
// Input: byte 0 picks the command, the rest is the reply's body.
#include "FakeZepService.h"

namespace {

// Both are made on the first input and kept for all later ones, so state in the client carries
// over from one input to the next.
FakeZepService* g_pService;
ZepSvcClient* g_pClient;
// Volatile, so the compiler cannot drop the use of the values a command returned.
volatile unsigned g_Sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_pService == nullptr)
    {
        g_pService = new FakeZepService();
        g_pClient = new ZepSvcClient();
        // The service has to be listening first, which its constructor sees to.
        if (g_pClient->InitClient() != NURVO_OK)
            abort();
    }
    if (size < 1)
        return 0;
    // Has to precede the command, which is answered from this body. An input of one byte gives an
    // empty reply.
    g_pService->SetReply(data + 1, size - 1);
    const unsigned char ip[4] = {10, 0, 0, 1};
    unsigned char buffer[256];
    char text[16];
    NURVO_RESULT result = 0;
    switch (data[0] % 8)
    {
    case 0:
    {
        uint32_t id = 0;
        uint32_t handle = 0;
        result = g_pClient->Attach(ip, 1, 0, id, handle);
        g_Sink += id + handle;
        break;
    }
    case 1:
    {
        uint64_t value = 0;
        _KyPropertyValueType type = PROPERTY_VALUE_TYPE_BOOL;
        int scope = 0;
        result = g_pClient->PropertyGet("PORT_COUNT", 1, 0, 0, 0, value, type, scope);
        g_Sink += static_cast<unsigned>(value);
        break;
    }
    case 2:
    {
        // In: the room in text, 16. Out: the length without the terminator, so at most 15, with
        // the zero at text[length].
        int length = sizeof(text);
        int scope = 0;
        result = g_pClient->PropertyGet(1, 0, 0, "NAME", 0, text, length, scope);
        if (result == NURVO_OK && (length < 0 || length >= static_cast<int>(sizeof(text))
                                   || text[length] != '\0'))
            abort();
        break;
    }
    case 3:
    {
        // Here 0 goes in and the whole 256-byte buffer is the limit; the next case passes 10 and
        // must get no more, although the buffer is larger.
        int length = 0;
        result = g_pClient->VpdReadItem(1, 0, "PN", buffer, length);
        if (result == NURVO_OK && (length < 0 || length > 256))
            abort();
        break;
    }
    case 4:
    {
        int length = 10;
        result = g_pClient->VpdReadItem(1, 0, "PN", buffer, length);
        if (result == NURVO_OK && (length < 0 || length > 10))
            abort();
        break;
    }
    case 5:
        result = g_pClient->ExclusiveAccess(1, 0, 1, 0);
        break;
    case 6:
        result = g_pClient->VpdClearCache(1);
        break;
    default:
        result = g_pClient->ForceDiscovery();
        break;
    }
    g_Sink += result;
    return 0;
}
