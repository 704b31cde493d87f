// What the classic engine's worker threads and stages tell its control
// thread, and the interfaces through which they tell it.
#ifndef NURVO_MATRIXCLASSIC_MXPROCMSG_H
#define NURVO_MATRIXCLASSIC_MXPROCMSG_H

#include "Nurvo.h"

#include <cstdint>

namespace Zod1_0 {

enum ProcMsgType : int32_t
{
    PROCMSG_INP_INTERRUPT = 0,
    PROCMSG_INP_NO_SIGNAL = 1,
    PROCMSG_INP_WRONG_VIDSTD = 2,
    PROCMSG_INP_DMA_DONE = 3,
    PROCMSG_DECODE_DONE = 4,
    PROCMSG_CB_DONE = 5,
    PROCMSG_ENCODE_DONE = 6,
    PROCMSG_OUTP_DMA_DONE = 7,
    PROCMSG_CLOCK = 8,
    PROCMSG_STOP = 9,
};

// One message to the control thread; copied whole by the receiver.
struct ProcMsg
{
    int32_t m_Type = 0;
    int32_t m_Index = 0;            // input, output or encode index, or phase
    int64_t m_Frame = -1;           // card frame index
    int64_t m_Time = 0;             // frame time stamp, reference-clock ticks
    int32_t m_Advance = 0;          // card frames since the last message
    int32_t m_WaitStatus = 0;
    bool m_InSync = false;          // every port of the group on one clock
    uint64_t m_DmaTime = 0;         // output DMA done: microseconds of DMA
};

// The receiver of the messages (the control thread's queue). NewMsg is
// called from any thread.
class MxMsgSink
{
public:
    virtual ~MxMsgSink() = default;
    virtual NURVO_RESULT NewMsg(const ProcMsg& msg) = 0;
};

// What a DMA thread calls back when it has done its part of a frame.
class MxDmaProcess
{
public:
    virtual int64_t DmaDone(uint64_t value) = 0;

protected:
    ~MxDmaProcess() = default;
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXPROCMSG_H
