// The public device class.
#include "Nurvo.h"

KyDevice::KyDevice()
    : m_pDevice(nullptr)
{
}

KyDevice::~KyDevice()
{
}

bool KyDevice::IsAttached() const
{
    return m_pDevice != nullptr;
}
