/*
 * Passes each call to the implementation that Impl() returns and hands its result back unchanged;
 * the arguments are not checked here.
 */
#include "Programming/KyFrameBufferInt.h"

NURVO_RESULT KyFrameBufferInt::ReadSection(KyFrameBufTrParsSect& pars) { return Impl()->ReadSection(pars); }

NURVO_RESULT KyFrameBufferInt::WriteSection(KyFrameBufTrParsSect& pars) { return Impl()->WriteSection(pars); }

NURVO_RESULT KyFrameBufferInt::SetBitstreamCallback(KyFrameBufBitstreamCallback callback, void* context)
{
    return Impl()->SetBitstreamCallback(callback, context);
}

NURVO_RESULT KyFrameBufferInt::Start(bool start, long long firstFrame, int par1, int par2)
{
    // The last argument is fixed at 0, so callers of this overload cannot choose it.
    return Impl()->Start(start, firstFrame, par1, par2, 0);
}
