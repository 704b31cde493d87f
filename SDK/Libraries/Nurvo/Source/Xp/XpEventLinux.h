// Events on Linux: a flag under a mutex with a condition on the monotonic
// clock.
#ifndef NURVO_XP_XPEVENTLINUX_H
#define NURVO_XP_XPEVENTLINUX_H

#include "Xp/Xp.h"

#include <pthread.h>

class XpEventLinux : public IXpEvent
{
public:
    XpEventLinux();
    ~XpEventLinux() override;
    XpEventLinux(const XpEventLinux&) = delete;
    XpEventLinux& operator=(const XpEventLinux&) = delete;

    NURVO_RESULT Init(bool manualReset) override;
    NURVO_RESULT Set() override;
    NURVO_RESULT Reset() override;
    NURVO_RESULT Wait() override;
    NURVO_RESULT WaitTimeout(unsigned ms) override;
    NURVO_RESULT Close() override;

private:
    // Sets or clears the flag; setting wakes every waiter.
    NURVO_RESULT SetSignalled(bool signalled);

    bool m_Initialized;
    pthread_cond_t m_Cond;
    pthread_mutex_t m_Mutex;
    bool m_Signalled;
    bool m_ManualReset;
};

#endif // NURVO_XP_XPEVENTLINUX_H
