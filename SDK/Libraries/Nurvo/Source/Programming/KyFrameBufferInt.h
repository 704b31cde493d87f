// The internal frame buffer: section transfers, the bit-stream callback and
// the start of the frame ring with its first frame, on the implementation it
// makes when the public part holds none.
#ifndef NURVO_PROGRAMMING_KYFRAMEBUFFERINT_H
#define NURVO_PROGRAMMING_KYFRAMEBUFFERINT_H

#include "Matrix/FrameBufImpl.h"

class KyFrameBufferInt : public KyFrameBuffer
{
public:
    NURVO_RESULT ReadSection(KyFrameBufTrParsSect& pars);
    NURVO_RESULT WriteSection(KyFrameBufTrParsSect& pars);
    NURVO_RESULT SetBitstreamCallback(KyFrameBufBitstreamCallback callback, void* context);
    using KyFrameBuffer::Start;
    NURVO_RESULT Start(bool start, long long firstFrame, int par1, int par2);
};

#endif // NURVO_PROGRAMMING_KYFRAMEBUFFERINT_H
