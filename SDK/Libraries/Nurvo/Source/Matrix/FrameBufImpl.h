// The implementation behind KyFrameBuffer.
//
// Frame buffers are not built yet: the section transfers, the bit-stream
// callback and the start answer NURVO_E_NOT_SUPPORTED until they are.
#ifndef NURVO_MATRIX_FRAMEBUFIMPL_H
#define NURVO_MATRIX_FRAMEBUFIMPL_H

#include "Matrix/KyFrameBufTrParsSect.h"
#include "Nurvo.h"

// Called with the bytes of a bit stream as they arrive.
typedef void (*KyFrameBufBitstreamCallback)(unsigned char* data, int length, void* context);

class FrameBufImpl : public KyFrameBuffer
{
public:
    FrameBufImpl() = default;
    ~FrameBufImpl() override = default;

    virtual NURVO_RESULT Start(bool start, long long firstFrame, int par1, int par2, int flag);
    virtual NURVO_RESULT SetBitstreamCallback(KyFrameBufBitstreamCallback callback, void* context);
    virtual NURVO_RESULT ReadSection(KyFrameBufTrParsSect& pars);
    virtual NURVO_RESULT WriteSection(KyFrameBufTrParsSect& pars);
};

#endif // NURVO_MATRIX_FRAMEBUFIMPL_H
