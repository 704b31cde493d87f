// The public device class.
#include "Nurvo.h"

#include <cstring>

KyDevice::KyDevice()
    : m_pDevice(nullptr)
{
    memset(&m_DvcDesc, 0, sizeof(m_DvcDesc));
}

KyDevice::~KyDevice()
{
}

bool KyDevice::IsAttached() const
{
    return m_pDevice != nullptr;
}
