/*
 * Checks a table of DVB carrier identification entries and fetches the 64-bit GUID an attached
 * device reports for a port. A disabled table passes unchecked.
 */
#include "Device/IDevice.h"

#include "Nurvo.h"

NURVO_RESULT KyDvbCidPars::CheckValidity()
{
    if (!m_Enable)
        return NURVO_OK;
    for (const auto& entry : m_Content)
    {
        if (entry.first < 0 || entry.first > 31)
            return NURVO_E_CID_INVALID_ID;
        if (entry.second < 0 || entry.second > 0xFFFFFF)
            return NURVO_E_CID_INVALID_INFO;
    }
    // Entry 0 is mandatory and must hold 1, so an enabled but empty table fails here.
    auto format = m_Content.find(0);
    if (format == m_Content.end() || format->second != 1)
        return NURVO_E_CID_INVALID_FORMAT;
    return NURVO_OK;
}

NURVO_RESULT KyDvbCidPars::GetGuid(KyDevice* device, int port)
{
    if (device == nullptr || !device->IsAttached() || device->m_pDevice == nullptr)
        return NURVO_E_NOT_ATTACHED;
    uint64_t guid = 0;
    // Ports count from 1 for the caller and from 0 in the device call.
    NURVO_RESULT r = device->m_pDevice->CreateDvbCidGuid(port - 1, guid);
    if (r != NURVO_OK)
        return r;
    m_GuidHigh = static_cast<unsigned int>(guid >> 32);
    m_GuidLow = static_cast<unsigned int>(guid);
    return NURVO_OK;
}
