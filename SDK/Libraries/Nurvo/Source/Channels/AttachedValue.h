// A getter's answer: the value when the attach check passed, the check's
// result either way.
#ifndef NURVO_CHANNELS_ATTACHEDVALUE_H
#define NURVO_CHANNELS_ATTACHEDVALUE_H

#include "Nurvo.h"

template <typename T, typename U>
NURVO_RESULT AttachedValue(NURVO_RESULT attached, T& out, const U& value)
{
    if (attached < 4096)
        out = value;
    return attached;
}

#endif // NURVO_CHANNELS_ATTACHEDVALUE_H
