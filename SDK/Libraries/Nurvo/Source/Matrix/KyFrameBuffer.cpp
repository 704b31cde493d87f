// The public frame buffer.
#include "Matrix/FrameBufImpl.h"

KyFrameBuffer::KyFrameBuffer() : m_pImpl(nullptr) {}

KyFrameBuffer::~KyFrameBuffer()
{
    delete m_pImpl;
}
