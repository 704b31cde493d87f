// The engine the public matrix process makes for a port set: the memoryless
// engine for ports of the memoryless SDI card /dev/KyPcie4, the raw-SDI
// engine for the dual ASI/SDI card /dev/KyPcie0, whose ports lack the
// memoryless SDI functions, the classic engine for /dev/Orb7.
#include "Matrix/IMxProcess.h"
#include "Matrix/MxPortImpl.h"
#include "MatrixClassic/MxProcessImpl.h"
#include "MatrixMemoryless/MxChannelMemlessRx.h"
#include "MatrixMemoryless/MxChannelMemlessTx.h"
#include "MatrixMemoryless/MxProcessMemless.h"
#include "MatrixMemoryless/MxProcessMemlessRaw.h"

#include "DefaultCards.h"
#include "EmulationFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Checks which engine is made for a port and that a process then keeps to it. Ports of three
// emulated cards go through NewMxProcess, and EngineOf reads the choice back from the object's
// dynamic type. The public process is then offered ports of mixed kinds, and finally runs a raw
// input row whose callback counts periods and checks buffer sizes.
enum class Engine
{
    Classic,
    Memless,
    Raw
};

// Casts to each engine class in turn. A process of none of them, or a null one, records a failure
// but still returns Classic, since EXPECT does not end the function.
Engine EngineOf(IMxProcess* process)
{
    if (dynamic_cast<MxProcessMemless*>(process) != nullptr)
        return Engine::Memless;
    if (dynamic_cast<MxProcessMemlessRaw*>(process) != nullptr)
        return Engine::Raw;
    EXPECT_NE(nullptr, dynamic_cast<Zod1_0::MxProcessImpl*>(process));
    return Engine::Classic;
}

class MxEngineChoice : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_KyPcie0.AttachToSerial(KyPcie0Serial));
        ASSERT_EQ(NURVO_OK, m_KyPcie4.AttachToSerial(KyPcie4Serial));
        ASSERT_EQ(NURVO_OK, m_Orb7.AttachToSerial(Orb7Serial));
    }
    void TearDown() override
    {
        // The devices are detached before the base fixture is torn down. This also runs after a
        // failed ASSERT in SetUp, when some of them may not be attached.
        m_KyPcie0.Detach();
        m_KyPcie4.Detach();
        m_Orb7.Detach();
        EmulationFixture::TearDown();
    }
    KyDevice m_KyPcie0;
    KyDevice m_KyPcie4;
    KyDevice m_Orb7;
};

TEST_F(MxEngineChoice, TheMasterPortsSdiFunctionChoosesTheEngine)
{
    struct Case
    {
        KyDevice* m_pDevice;
        int m_Port;
        bool m_Receive;     // the memoryless receive channel's block
        bool m_Transmit;    // the memoryless transmit framer
        Engine m_Engine;
    } cases[] = {
        {&m_KyPcie0, 1, false, false, Engine::Raw},
        {&m_KyPcie0, 2, false, false, Engine::Raw},
        {&m_KyPcie4, 1, true, false, Engine::Memless},
        {&m_KyPcie4, 4, true, false, Engine::Memless},
        {&m_KyPcie4, 5, false, true, Engine::Memless},
        {&m_KyPcie4, 8, false, true, Engine::Memless},
        {&m_Orb7, 1, false, false, Engine::Classic},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Port);
        KyMxPort port(c.m_pDevice, c.m_Port);
        const MxPortImpl& impl = *port.m_pImpl;
        ASSERT_EQ(1u, impl.m_PhysPorts.size());
        const PhysPort& phys = impl.m_PhysPorts[0];
        EXPECT_EQ(c.m_Receive, MxChannelMemless::HasSdiFunction(phys, true));
        EXPECT_EQ(c.m_Transmit, MxChannelMemless::HasSdiFunction(phys, false));
        const bool bb = phys.m_pDevice->IsBb20();
        // IsBb20 only splits off the classic engine: it holds for Raw and Memless alike, which the
        // SDI functions checked above tell apart.
        EXPECT_EQ(c.m_Engine != Engine::Classic, bb);
        std::unique_ptr<IMxProcess> process(NewMxProcess(bb, impl));
        ASSERT_NE(nullptr, process);
        EXPECT_EQ(c.m_Engine, EngineOf(process.get()));
        // The engine is of the family of every port of its kind, and of no
        // other.
        for (const Case& other : cases)
        {
            KyMxPort otherPort(other.m_pDevice, other.m_Port);
            const bool otherBb = otherPort.m_pImpl->m_PhysPorts[0].m_pDevice->IsBb20();
            // Direction plays no part: a process made for input port 1 of m_KyPcie4 must also
            // accept output ports 5 and 8, but no port of m_KyPcie0 or m_Orb7.
            EXPECT_EQ(other.m_Engine == c.m_Engine, IsMxProcessOfFamily(process.get(), otherBb, *otherPort.m_pImpl))
                << "other port " << other.m_Port;
        }
    }
}

TEST_F(MxEngineChoice, APublicProcessRefusesAPortOfTheOtherEngine)
{
    const KyVideoStandard hd{NURVO_VIDSTD_1080I50, 0};
    KyMxPort dual(&m_KyPcie0, 1);
    ASSERT_EQ(NURVO_OK, dual.SetVideoStandard(hd, -1));
    KyMxPort memless(&m_KyPcie4, 1);
    ASSERT_EQ(NURVO_OK, memless.SetVideoStandard(hd, -1));
    {
        KyMxProcess process;
        ASSERT_EQ(NURVO_OK, process.AttachRowToInput(0, dual));
        // Row 0 has settled the engine, so this port is refused although row 1 is free.
        EXPECT_EQ(NURVO_E_ATTACHED, process.AttachRowToInput(1, memless));
    }
    {
        KyMxProcess process;
        ASSERT_EQ(NURVO_OK, process.AttachRowToInput(0, memless));
        EXPECT_EQ(NURVO_E_ATTACHED, process.AttachRowToInput(1, dual));
        KyMxPort output(&m_KyPcie4, 5);
        ASSERT_EQ(NURVO_OK, output.SetVideoStandard(hd, -1));
        // The refused attach left row 1 usable: it now takes an output of the same card as row 0.
        EXPECT_EQ(NURVO_OK, process.AttachRowToOutput(1, output, 1));
    }
    // The memoryless channels refuse the dual card's ports by the same test.
    MxChannelMemlessRx rx;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, rx.Attach(*dual.m_pImpl));
    KyMxPort dualOutput(&m_KyPcie0, 2);
    ASSERT_EQ(NURVO_OK, dualOutput.SetVideoStandard(hd, -1));
    MxChannelMemlessTx tx;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, tx.Attach(*dualOutput.m_pImpl));
    // A memoryless output port as input is refused by the engine itself.
    KyMxProcess process;
    KyMxPort output(&m_KyPcie4, 5);
    ASSERT_EQ(NURVO_OK, output.SetVideoStandard(hd, -1));
    // No row is attached yet, so the refusal concerns the port's direction and not a clash of
    // engines, hence the different code.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, process.AttachRowToInput(0, output));
}

// The callback writes the counters while the test polls them, so they are atomic; m_FrameBytes is
// set before Start and only read afterwards.
struct RawPeriods
{
    std::atomic<int> m_Calls{0};
    std::atomic<int> m_WrongSize{0};
    int m_FrameBytes = 0;
};

void CountRawPeriod(KyMxData* data, void* context)
{
    RawPeriods& periods = *static_cast<RawPeriods*>(context);
    KyMxFrame* frame = data->m_Rows.empty() ? nullptr : data->m_Rows[0].m_CurFrame;
    // A missing row or frame counts as a wrong size too. This is stored before m_Calls rises, so
    // whoever sees the third call also sees the verdicts on all three.
    if (frame == nullptr || frame->m_RawData.m_BufSize != periods.m_FrameBytes)
        periods.m_WrongSize++;
    periods.m_Calls++;
}

TEST_F(MxEngineChoice, TheRawEngineRunsAnInputRowOfTheDualCard)
{
    const KyVideoStandard sd{NURVO_VIDSTD_625I50, 0};
    KyVidStdInfo info;
    ASSERT_EQ(NURVO_OK, NurvoGetVidStdInfo(sd, info));
    RawPeriods periods;
    periods.m_FrameBytes = info.m_FrameNumSymbols * 2;      // 16-bit symbols
    KyMxPort port(&m_KyPcie0, 1);
    ASSERT_EQ(NURVO_OK, port.SetVideoStandard(sd, -1));
    // Declared after periods and port, so it is destroyed before them; its callback holds a
    // pointer to periods.
    KyMxProcess process;
    ASSERT_EQ(NURVO_OK, process.AttachRowToInput(0, port));
    KyMxRowConfig config;
    config.m_Enable = true;
    config.m_RawDataEnable = true;
    config.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_16B;
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, config));
    ASSERT_EQ(NURVO_OK, process.AddMatrixCbFunc(CountRawPeriod, &periods));
    ASSERT_EQ(NURVO_OK, process.Start());
    // A callback each period, with or without a frame on the line.
    for (int waited = 0; waited < 1000 && periods.m_Calls < 3; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(NURVO_OK, process.Stop());
    // The wait ends after 1000 sleeps of 10 ms, about ten seconds, so an engine that makes no
    // calls fails here and does not hang the test.
    EXPECT_GE(periods.m_Calls, 3);
    EXPECT_EQ(0, periods.m_WrongSize);
}

} // namespace
