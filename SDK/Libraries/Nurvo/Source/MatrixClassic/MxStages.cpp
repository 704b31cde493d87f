#include "MatrixClassic/MxStages.h"

namespace Zod1_0 {

int64_t MxStageDone::CountDown(std::atomic<int64_t>& pending, MxMsgSink* sink, const ProcMsg& msg)
{
    const int64_t left = pending.fetch_sub(1) - 1;
    if (left != 0)
        return left;
    return sink != nullptr ? sink->NewMsg(msg) : NURVO_OK;
}

} // namespace Zod1_0
