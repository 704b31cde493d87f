// A service of the background service on one port of an attached device.
#include "Services/SrvcsClient.h"

#include "Xp/Xp.h"

namespace Service {

Proxy::Proxy()
    : m_pClient(nullptr)
{
}

Proxy::~Proxy()
{
    try
    {
        Detach();
    }
    catch (...)
    {
        // A failed detach must not leave the destructor.
        Xp::Instance()->DbgLog(LOG_LEVEL_WARNING, LOG_LEVEL_WARNING, __FILE__, __LINE__,
                               "Service::Proxy: detach failed while destroying the proxy\n");
    }
    delete m_pClient;
}

SrvcsClient& Proxy::Client() const
{
    if (m_pClient == nullptr)
        throw Exc(Exc::EXC_NOT_ATTACHED);
    return *m_pClient;
}

void Proxy::Attach(const KyDevice& device, int port, Services serviceType, bool exclusive)
{
    if (m_pClient != nullptr)
        throw Exc(Exc::EXC_ALREADY_ATTACHED);
    if (!device.IsAttached())
        throw Exc(Exc::EXC_NOT_ATTACHED);
    m_pClient = new SrvcsClient();
    // A failure from here on keeps the client: the proxy counts as attached
    // until Detach.
    m_pClient->InitClient();
    m_pClient->Attach(device, port - 1, serviceType, exclusive);
}

void Proxy::Detach()
{
    if (m_pClient == nullptr)
        return;
    m_pClient->Detach();
    m_pClient->CloseClient();
    delete m_pClient;
    m_pClient = nullptr;
}

std::vector<std::string> Proxy::GetParGroups() const
{
    return Client().GetParGroups();
}

std::vector<ParDesc> Proxy::GetParDescs(const std::string& groupName) const
{
    return Client().GetParDescs(groupName);
}

Variant Proxy::GetParVal(int parId) const
{
    return Client().GetParVal(parId);
}

void Proxy::SetParVal(int parId, Variant value)
{
    Client().SetParVal(parId, value);
}

std::vector<ParIdValue> Proxy::GetParVals(const std::vector<int>& parIds) const
{
    return Client().GetParVals(parIds);
}

void Proxy::SetParVals(const std::vector<ParIdValue>& values)
{
    Client().SetParVals(values);
}

void Proxy::SaveCurrentSettingsAsStartupValues()
{
    Client().SaveCurrentSettings();
}

} // namespace Service
