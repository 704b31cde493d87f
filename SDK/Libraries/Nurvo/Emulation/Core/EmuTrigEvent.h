// A driver-triggered event as an emulated card's driver raises it. The host
// registers it with a request that carries its trigger record (the event
// object's address); the thread that makes the request is the waiter. Fire
// raises the driver's real-time signal, with the object's address as its
// value, on the waiter's thread alone (as a driver signals the task that
// registered), so that the signal never interrupts the threads that read the
// data; and, as a driver's automatic-reset event, only when no earlier
// notification is still pending: one is pending from the signal until the
// host takes it (Taken: the card calls it on the host's request that
// follows its wait, such as reading where the card has written to). A
// signal that cannot be queued leaves nothing pending, so the next Fire
// tries again; a waiter that has ended makes the signal go to the process.
//
// Not locked itself: the block that owns it guards it.
#ifndef NURVO_EMULATION_EMUTRIGEVENT_H
#define NURVO_EMULATION_EMUTRIGEVENT_H

#include "Xp/Xp.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

class EmuTrigEvent
{
public:
    // The trigger record of a registration request (at least 32 bytes), for
    // the calling thread; false for a shorter one.
    bool Register(const uint8_t* record, size_t size);
    void Unregister();
    bool Registered() const { return m_Registered; }
    // Raises the event unless a notification is pending.
    void Fire();
    void Taken() { m_Pending = false; }

private:
    _KyTrigEvtDriver m_Record{};
    bool m_Registered = false;
    pid_t m_Waiter = 0;
    bool m_Pending = false;
};

#endif // NURVO_EMULATION_EMUTRIGEVENT_H
