// The looped SDI ports of the emulated matrix card: which input frame
// received a frame that an output played.
#ifndef NURVO_TESTSUPPORT_HDCHANNELLOOP_H
#define NURVO_TESTSUPPORT_HDCHANNELLOOP_H

#include "Matrix/HdChannel.h"

// The input frame that received an output frame: the one played and
// received in the same period has the same time stamps. Waits until the
// output frame was received; -1 when it is not.
inline int64_t ReceivedAs(HdChannel& output, HdChannel& input, int64_t played)
{
    int64_t first = 0, last = 0;
    for (int waits = 0; waits < 20; ++waits)
    {
        if (input.WaitFrame(first, last) != NURVO_OK)
            return -1;
        int status = 0, mode = 0;
        int64_t sent = 0, end = 0;
        if (output.GetFrameStatus(played, status, mode, sent, end) != NURVO_OK)
            continue;
        for (int64_t frame = first; frame <= last; ++frame)
        {
            int64_t received = 0;
            if (input.GetFrameStatus(frame, status, mode, received, end) == NURVO_OK && received == sent)
                return frame;
        }
    }
    return -1;
}

#endif // NURVO_TESTSUPPORT_HDCHANNELLOOP_H
