#include "Programming/KyFrameBufferInt.h"

#include <new>

FrameBufImpl* KyFrameBufferInt::Impl()
{
    if (m_pImpl == nullptr)
        m_pImpl = new (std::nothrow) FrameBufImpl;
    return m_pImpl;
}

NURVO_RESULT KyFrameBufferInt::ReadSection(KyFrameBufTrParsSect& pars)
{
    FrameBufImpl* impl = Impl();
    return impl == nullptr ? NURVO_E_OUT_OF_MEM : impl->ReadSection(pars);
}

NURVO_RESULT KyFrameBufferInt::WriteSection(KyFrameBufTrParsSect& pars)
{
    FrameBufImpl* impl = Impl();
    return impl == nullptr ? NURVO_E_OUT_OF_MEM : impl->WriteSection(pars);
}

NURVO_RESULT KyFrameBufferInt::SetBitstreamCallback(KyFrameBufBitstreamCallback callback, void* context)
{
    FrameBufImpl* impl = Impl();
    return impl == nullptr ? NURVO_E_OUT_OF_MEM : impl->SetBitstreamCallback(callback, context);
}

NURVO_RESULT KyFrameBufferInt::Start(bool start, long long firstFrame, int par1, int par2)
{
    FrameBufImpl* impl = Impl();
    return impl == nullptr ? NURVO_E_OUT_OF_MEM : impl->Start(start, firstFrame, par1, par2, 0);
}
