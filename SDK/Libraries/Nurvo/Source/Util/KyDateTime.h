// Internal parts of KyDateTime that work on a given clock reading.
#ifndef NURVO_UTIL_KYDATETIME_H
#define NURVO_UTIL_KYDATETIME_H

#include "Nurvo.h"

// The time nearest to clock (seconds since 1970) whose sub-second part is the
// given nanoseconds, the earlier one on an exact half-second tie. Nanoseconds
// outside 0 to 1000000000 give NURVO_E_INVALID_ARG and leave result alone.
NURVO_RESULT KyDateTimeAlignToSubSecond(const KyFraction& clock, int nanoseconds, KyFraction& result);

#endif
