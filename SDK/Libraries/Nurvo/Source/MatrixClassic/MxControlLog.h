// The control thread's log lines: through the matrix logger with the level
// of each line (1 error, 2 notice, 3 buffer states, 4 trace) at the
// engine's threshold 0, which the logger writes none of.
#ifndef NURVO_MATRIXCLASSIC_MXCONTROLLOG_H
#define NURVO_MATRIXCLASSIC_MXCONTROLLOG_H

#include "Matrix/MxUtility.h"

#define MX_CONTROL_LOG(level, ...) \
    MxUtility::Instance()->Log(LogLevel(0), LogLevel(level), "MxControlThread", __LINE__, __VA_ARGS__)

namespace Zod1_0 {

// A count of the 54 MHz reference clock in milliseconds.
inline double MxTicksToMs(int64_t ticks)
{
    return static_cast<double>(ticks) / 54e6 * 1000.0;
}

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXCONTROLLOG_H
