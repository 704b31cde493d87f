// Driver-triggered events on Linux: the driver raises real-time signal 50 with
// the event object's address as the signal's value.
#ifndef NURVO_XP_XPTRIGEVTDRIVERLINUX_H
#define NURVO_XP_XPTRIGEVTDRIVERLINUX_H

#include "Xp/Xp.h"

class XpTrigEvtDriverLinux : public IXpTrigEvtDriver
{
public:
    static const int kSignal = 50;
    // Events that can be initialised at the same time in one process.
    static const int kMaxEvents = 256;

    XpTrigEvtDriverLinux();
    ~XpTrigEvtDriverLinux() override;
    XpTrigEvtDriverLinux(const XpTrigEvtDriverLinux&) = delete;
    XpTrigEvtDriverLinux& operator=(const XpTrigEvtDriverLinux&) = delete;

    NURVO_RESULT Init(int id) override;
    NURVO_RESULT FillTrigEvtDriver(_KyTrigEvtDriver* record) override;
    NURVO_RESULT WaitTimeout(unsigned ms) override;
    NURVO_RESULT Close() override;

private:
    bool m_Initialized;
    int m_EventId;
    // The signal handler may not take locks: it posts the semaphore of a
    // process-wide slot that this object claims in Init.
    int m_Slot;
};

#endif // NURVO_XP_XPTRIGEVTDRIVERLINUX_H
