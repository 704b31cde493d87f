/*
 * Describes a matrix port by its video standard, link standard and physical ports, all kept in a
 * heap object that each KyMxPort owns and deep-copies. That object is created on first use, so a
 * port may still have none after a rejected standard. The matrix process checks for this before it
 * reads the port.
 */
#include "Nurvo.h"

#include "Matrix/MxPortImpl.h"

KyMxPort::KyMxPort(const KyVideoStandard& vidStd, int linkStd)
{
    SetVideoStandard(vidStd, linkStd);
}

KyMxPort::KyMxPort(KyDevice* device, int port, int param, int pixelOffset)
{
    m_pImpl = new MxPortImpl();
    AddPhysicalPort(device, port, param, pixelOffset);
}

KyMxPort::KyMxPort(const KyMxPort& other)
    : m_pImpl(other.m_pImpl != nullptr ? new MxPortImpl(*other.m_pImpl) : nullptr)
{}

KyMxPort& KyMxPort::operator=(const KyMxPort& other)
{
    if (this == &other)
        return *this;
    // Copied before the old object is deleted, so the port keeps its contents if the allocation
    // throws.
    MxPortImpl* copy = other.m_pImpl != nullptr ? new MxPortImpl(*other.m_pImpl) : nullptr;
    delete m_pImpl;
    m_pImpl = copy;
    return *this;
}

KyMxPort::~KyMxPort()
{
    delete m_pImpl;
}

NURVO_RESULT KyMxPort::SetVideoStandard(const KyVideoStandard& vidStd, int linkStd)
{
    NURVO_RESULT r = NurvoIsVideoStandardValid(vidStd);
    // Codes from 4096 up are failures; lower ones are let through.
    if (r >= 4096)
        return r;
    r = NurvoIsVideoLinkStandardValid(linkStd);
    if (r >= 4096)
        return r;
    if (m_pImpl == nullptr)
        m_pImpl = new MxPortImpl();
    m_pImpl->m_VidStd = vidStd;
    m_pImpl->m_LinkStd = linkStd;
    return NURVO_OK;
}

NURVO_RESULT KyMxPort::AddPhysicalPort(KyDevice* device, int port, int param, int pixelOffset)
{
    if (m_pImpl == nullptr)
        m_pImpl = new MxPortImpl();
    if (device == nullptr || !device->IsAttached() || device->m_pDevice == nullptr)
        return NURVO_E_NOT_ATTACHED;
    m_pImpl->AddPort(device->m_pDevice, port, false, param, pixelOffset);
    return NURVO_OK;
}
