// A frame channel that records what it is asked and answers what the test
// sets; ancillary reads report the sizes the test chooses.
#ifndef NURVO_MATRIXCLASSIC_TESTS_MXFAKEHDCHANNEL_H
#define NURVO_MATRIXCLASSIC_TESTS_MXFAKEHDCHANNEL_H

#include "Matrix/HdChannel.h"

namespace MxFrameTest {

// Stands in for a hardware channel so that frame code can be tested without a device. The transfer
// calls, ancillary, video, section and raw lines, count themselves in m_Calls and answer m_Answer,
// which the test sets before it runs an action. The other calls give fixed answers whatever
// m_Answer holds. No transfer moves any data, so a buffer keeps the contents it had.
class FakeHdChannel : public HdChannel
{
public:
    explicit FakeHdChannel(bool output) : HdChannel(output) {}

    NURVO_RESULT AncRead(KyFrameBufTrParsAnc2& pars, int) override
    {
        m_Calls++;
        // Codes from 4096 up are failures. For those the sizes in pars stay as the caller passed
        // them, so a caller has to look at the answer before it uses them.
        if (m_Answer < 4096)
        {
            pars.m_BufSize = m_AncBufSize;
            pars.m_ExtraSize = m_AncExtraSize;
        }
        return m_Answer;
    }
    NURVO_RESULT AncWrite(KyFrameBufTrParsAnc2&, int) override { return Call(); }
    NURVO_RESULT Attach(IDevice*, int, int, int, bool) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT ClearFlags(int) override { return NURVO_OK; }
    NURVO_RESULT Configure() override { return NURVO_OK; }
    NURVO_RESULT DetectedVidStd(KyVideoStandard&) override { return NURVO_E_NOT_SUPPORTED; }
    int GetBufNumFrames() override { return 8; }
    // Like the other unsupported queries, this leaves its reference arguments unwritten.
    NURVO_RESULT GetCurFrame(int64_t&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetFlags(int&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetFrameStatus(int64_t, int&, int&, int64_t&, int64_t&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetLastDmaStats(KyDmaStats&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsVideo&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsAnc2&, int&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsRaw&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT ReadSdiLines(KyFrameBufTrParsRaw&, int) override { return Call(); }
    NURVO_RESULT ReadSection(KyFrameBufTrParsSect&, int) override { return Call(); }
    NURVO_RESULT ReadVideo(KyFrameBufTrParsVideo&, int) override { return Call(); }
    NURVO_RESULT RepeatFrame() override { return NURVO_OK; }
    NURVO_RESULT ResetSdiFrontend() override { return NURVO_OK; }
    NURVO_RESULT SetIoConfig(KyIoConfig&) override { return NURVO_OK; }
    NURVO_RESULT SetRxMode(int, int64_t&) override { return NURVO_OK; }
    NURVO_RESULT Start(int64_t, bool, bool, int, unsigned, unsigned, bool) override { return NURVO_OK; }
    NURVO_RESULT SetNextFrame(int64_t) override { return NURVO_OK; }
    NURVO_RESULT Stop() override { return NURVO_OK; }
    NURVO_RESULT WaitFrame(int64_t&, int64_t&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT WaitFrame(int64_t&, int64_t&, int64_t&, int64_t&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT WriteSection(KyFrameBufTrParsSect&, int) override { return Call(); }
    NURVO_RESULT WriteSdiLines(KyFrameBufTrParsRaw&, int) override { return Call(); }
    NURVO_RESULT WriteVideo(KyFrameBufTrParsVideo&, int) override { return Call(); }

    NURVO_RESULT m_Answer = NURVO_OK;
    int m_AncBufSize = 0;
    int m_AncExtraSize = 0;
    // Counts transfers only: zero means no read or write was asked for, not that no method was
    // called.
    int m_Calls = 0;

private:
    // Shared by the transfers that have nothing to hand back. AncRead counts for itself because it
    // also fills in sizes.
    NURVO_RESULT Call()
    {
        m_Calls++;
        return m_Answer;
    }
};

} // namespace MxFrameTest

#endif // NURVO_MATRIXCLASSIC_TESTS_MXFAKEHDCHANNEL_H
