// The four-byte SMPTE ST 352 video payload identifier (KyMxSmpte352, declared
// in the public header).
#ifndef NURVO_UTIL_KYMXSMPTE352_H
#define NURVO_UTIL_KYMXSMPTE352_H

#include "Nurvo.h"

#endif // NURVO_UTIL_KYMXSMPTE352_H
