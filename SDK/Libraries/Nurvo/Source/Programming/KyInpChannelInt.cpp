/*
 * Hands receive-register and loop-back calls to the attached implementation object and returns its
 * result unchanged. Each method body is one use of a shared macro that tests m_pInp first, so a
 * detached channel gives an error instead of a null dereference. Arguments go through unchecked.
 */
#include "Programming/KyInpChannelInt.h"

#include "Channels/InpChannel.h"

// The macro returns from the method that uses it, so code placed after it in a body would not run.
// The do/while (0) makes it a single statement that needs its closing semicolon.
#define KY_FORWARD_INP(call)                                                                      \
    do                                                                                            \
    {                                                                                             \
        if (m_pInp == nullptr)                                                                    \
            return NURVO_E_NOT_ATTACHED;                                                          \
        return m_pInp->call;                                                                      \
    } while (0)

NURVO_RESULT KyInpChannelInt::RxRegRead(unsigned int address, unsigned int& value)
{
    KY_FORWARD_INP(RxRegRead(address, value));
}

NURVO_RESULT KyInpChannelInt::RxRegReadMasked(unsigned int address, unsigned int mask, unsigned int shift,
                                              unsigned int& value)
{
    KY_FORWARD_INP(RxRegReadMasked(address, mask, shift, value));
}

NURVO_RESULT KyInpChannelInt::RxRegWrite(unsigned int address, unsigned int value)
{
    KY_FORWARD_INP(RxRegWrite(address, value));
}

NURVO_RESULT KyInpChannelInt::RxRegWriteMasked(unsigned int address, unsigned int mask, unsigned int shift,
                                               unsigned int value)
{
    KY_FORWARD_INP(RxRegWriteMasked(address, mask, shift, value));
}

NURVO_RESULT KyInpChannelInt::SetLoopBackMode(int mode)
{
    KY_FORWARD_INP(SetLoopBackMode(mode));
}

NURVO_RESULT KyInpChannelInt::WriteLoopBackData(char* data, int length)
{
    KY_FORWARD_INP(WriteLoopBackData(data, length));
}
