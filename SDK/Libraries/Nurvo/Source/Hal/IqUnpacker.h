// The I/Q unpacker and mapper of the USB modulator: the sample-stream format
// (hardware modulation type) and the symbol-to-I/Q map.
#ifndef NURVO_HAL_IQUNPACKER_H
#define NURVO_HAL_IQUNPACKER_H

#include "Hal/BlockRegAccess.h"
#include "Hal/IModControl.h"

class IIqUnpacker
{
public:
    virtual NURVO_RESULT GetIqMap(KyIqData*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetModType(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetIqMap(KyIqData*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetModType(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual ~IIqUnpacker() {}
};

class IqUnpacker : public IIqUnpacker
{
public:
    IqUnpacker(uint32_t base, IKyHal* hal) : m_Access(base, hal) {}

    // The points are 16-bit two's-complement numbers in the block.
    NURVO_RESULT GetIqMap(KyIqData* points, int count) override;
    // The hardware modulation types -1, 10, 11, 12, 15, 16 and 17; others
    // give NURVO_E_INTERNAL.
    NURVO_RESULT GetModType(int& type) override;
    NURVO_RESULT SetIqMap(KyIqData* points, int count) override;
    NURVO_RESULT SetModType(int type) override;

private:
    BlockRegAccess m_Access;
};

#endif // NURVO_HAL_IQUNPACKER_H
