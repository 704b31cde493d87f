#include "Matrix/FrameBufImpl.h"

NURVO_RESULT FrameBufImpl::Start(bool, long long, int, int, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT FrameBufImpl::SetBitstreamCallback(KyFrameBufBitstreamCallback, void*)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT FrameBufImpl::ReadSection(KyFrameBufTrParsSect&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT FrameBufImpl::WriteSection(KyFrameBufTrParsSect&)
{
    return NURVO_E_NOT_SUPPORTED;
}
