// A matrix frame for tests of code that reads and writes frames: the
// engines' packet and raw-VBI operations answer NURVO_E_NOT_SUPPORTED.
#ifndef NURVO_TESTSUPPORT_MXTESTFRAME_H
#define NURVO_TESTSUPPORT_MXTESTFRAME_H

#include "Matrix/IMxFrame.h"

// Makes the abstract frame constructible so that a test can fill and inspect one without an
// engine.
class MxTestFrame : public IMxFrame
{
public:
    // No engine object is needed: the base gets a null pointer, a default video standard and -1.
    // The inherited constructors let a test pass its own values.
    MxTestFrame() : IMxFrame(nullptr, 0, KyVideoStandard(), -1) {}
    using IMxFrame::IMxFrame;

    NURVO_RESULT AncAddPacket(KyMxAncPacket&, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT AncDelPacket(int, int, int, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT AncGetPacket(int, int, KyMxAncPacket*, int&, int, int, int, int, int) override
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    NURVO_RESULT RawVbiMarkAsValid(const std::vector<int>&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RawVbiGetLines(std::vector<const KyMxRawVbiLine*>&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RawVbiGetLines(const std::vector<int>&, std::vector<const KyMxRawVbiLine*>&) override
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    // Clear leaves the contents as they are, so a test that reuses a frame must reset the fields
    // itself.
    void Clear() override {}
    void DeriveAudioFrameNumber() override {}
};

#endif // NURVO_TESTSUPPORT_MXTESTFRAME_H
