// The four-byte SMPTE ST 352 video payload identifier as SDI receive blocks
// report it: byte 1 (the payload code) in bits 7-0 up to byte 4 in bits 31-24.
#ifndef NURVO_UTIL_KYMXSMPTE352_H
#define NURVO_UTIL_KYMXSMPTE352_H

#include "Nurvo.h"

class KyMxSmpte352
{
public:
    explicit KyMxSmpte352(int value = 0) : m_Value(value) {}

    int GetPayloadId() const { return m_Value & 0xFF; }
    // 0/0 for a rate code without a rate.
    KyFractionInt GetPictureRate() const;
    bool IsInterlacedTransport() const { return (m_Value & 0x8000) == 0; }
    bool IsInterlacedStructure() const { return (m_Value & 0x4000) == 0; }
    // 2 (16:9) or 1 (4:3).
    int GetAspectRatio() const { return (m_Value & 0x800000) != 0 ? 2 : 1; }
    // The link or sub-image number the payload code places in bits 31-29.
    int GetLinkNumber(int& sub) const;
    int GetLinkNumber() const
    {
        int sub = 0;
        return GetLinkNumber(sub);
    }

    int m_Value;
};

#endif // NURVO_UTIL_KYMXSMPTE352_H
