#include "Proxies/KyProxyDataPath.h"

//-----------------------------------------------------------------------------
// KyProxyDDRFRONT

NURVO_RESULT KyProxyDDRFRONT::ReadAddress(uint32_t address, int count, std::vector<uint32_t>& words)
{
    if (count < 0)
        return NURVO_E_INVALID_ARG;
    KyProxyBuffer reply(4 + 4 * static_cast<size_t>(count));
    const int32_t request[2] = {static_cast<int32_t>(address), count};
    NURVO_RESULT result = Query(KY_IOCTL_DDRFRONT, 0, request, 2, reply);
    if (result != NURVO_OK)
        return result;
    words.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = reply.Get<uint32_t>(4 + 4 * i);
    return NURVO_OK;
}

NURVO_RESULT KyProxyDDRFRONT::WriteAddress(uint32_t address, const std::vector<uint32_t>& words)
{
    KyProxyRequest request = NewRequest(1, 8 + 4 * words.size());
    if (request.Valid())
    {
        request.Put<uint32_t>(16, address);
        request.Put<int32_t>(20, static_cast<int32_t>(words.size()));
        for (size_t i = 0; i < words.size(); ++i)
            request.Put<uint32_t>(24 + 4 * i, words[i]);
    }
    return Send(KY_IOCTL_DDRFRONT, request, nullptr);
}

NURVO_RESULT KyProxyDDRFRONT::GetProperties(int& value, long long& size)
{
    KyProxyBuffer reply(16);
    NURVO_RESULT result = Query(KY_IOCTL_DDRFRONT, 2, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        value = reply.Get<int32_t>(0);
        size = reply.Get<int64_t>(8);
    }
    return result;
}

//-----------------------------------------------------------------------------
// KyProxyNw

NURVO_RESULT KyProxyNw::GetMacAddress(unsigned char* mac)
{
    if (mac == nullptr)
        return NURVO_E_INVALID_BUF;
    KyProxyBuffer reply(6);
    NURVO_RESULT result = Query(KY_IOCTL_NW, 4, nullptr, 0, reply);
    if (result == NURVO_OK)
        std::memcpy(mac, reply.Data(), 6);
    return result;
}
