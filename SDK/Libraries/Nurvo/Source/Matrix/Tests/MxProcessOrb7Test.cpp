// Port sets, the engine choice and black raw frames on the classic SDI
// matrix card /dev/Orb7 (inputs 1-4, outputs 5-8, output 5 feeding input 1).
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "Matrix/HdSdiUtil.h"
#include "Matrix/KySdiSymbolPtr.h"
#include "Matrix/MxPortImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

class MxProcessOrb7Test : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Orb7.AttachToSerial(Orb7Serial));
    }
    KyDevice m_Orb7;
};

TEST_F(MxProcessOrb7Test, A4kPortExpandsToItsQuadLinkOfInputs)
{
    KyMxPort port(&m_Orb7, 1);
    ASSERT_EQ(NURVO_OK, port.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_2160P50, 0}, -1));
    std::unique_ptr<MxPortImpl> expanded(port.m_pImpl->Expand());
    EXPECT_EQ(NURVO_VIDLNK_4K_SMPTE425, expanded->m_LinkStd);
    std::vector<int> ports;
    for (const PhysPort& p : expanded->m_PhysPorts)
    {
        ports.push_back(p.m_Port);
        EXPECT_FALSE(p.m_IsSubPort);
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), ports);
    EXPECT_EQ(NURVO_OK, expanded->Validate(true));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, expanded->Validate(false));
    int master = 0;
    expanded->MasterPort(master);
    EXPECT_EQ(1, master);
}

TEST_F(MxProcessOrb7Test, TheCardMakesTheClassicEngine)
{
    KyMxProcess process;
    KyMxPort input(&m_Orb7, 1);
    ASSERT_EQ(NURVO_OK, input.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1));
    ASSERT_EQ(NURVO_OK, process.AttachRowToInput(0, input));
    KyMxPort output(&m_Orb7, 5);
    ASSERT_EQ(NURVO_OK, output.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1));
    ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, output, 1));
    // The classic engine's delays: one phase, an input and an output.
    int frames = 0;
    double ms = 0;
    ASSERT_EQ(NURVO_OK, process.GetMinEndToEndDelay(frames, ms));
    EXPECT_EQ(1 + 3 + 2 + 1, frames);
    EXPECT_NEAR(frames * 40.0, ms, 1e-6);
    // An input as an output is refused by the port's capabilities.
    EXPECT_EQ(NURVO_E_NO_KY_OUTPUT, process.AttachRowToOutput(1, input, 1));
    // A block-based card does not join the classic engine.
    KyDevice blockBased;
    ASSERT_EQ(NURVO_OK, blockBased.AttachToSerial(KyPcie0Serial));
    KyMxPort other(&blockBased, 1);
    ASSERT_EQ(NURVO_OK, other.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1));
    EXPECT_EQ(NURVO_E_ATTACHED, process.AttachRowToInput(2, other));
    // Row 0 has no configuration yet.
    EXPECT_EQ(NURVO_E_CONFIG, process.Start());
    blockBased.Detach();
    // Configured and with a callback, the classic engine starts and calls it.
    KyMxRowConfig config;
    config.m_Enable = true;
    config.m_VideoEnable = true;
    config.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_8B;
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, config));
    std::atomic<int> calls{0};
    auto count = [](KyMxData*, void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); };
    ASSERT_EQ(NURVO_OK, process.AddMatrixCbFunc(count, &calls));
    ASSERT_EQ(NURVO_OK, process.Start());
    for (int waits = 0; waits < 6000 && calls.load() == 0; waits++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(NURVO_OK, process.Stop());
    EXPECT_GT(calls.load(), 0);
}

// A black frame of KyMxRawDataSdi written to output 5 comes back from
// input 1 with every word unchanged but the HD line CRCs the output writes.
TEST_F(MxProcessOrb7Test, ABlackRawFrameLoopsFromOutput5ToInput1)
{
    std::string cards = EmuControl::DefaultDescription();
    ASSERT_TRUE(ReplaceFirst(cards, "[sdi-matrix]\n", "[sdi-matrix]\nvideo-clock = 0.25\n"));
    RewriteCards(cards);
    m_Orb7.Detach();
    ASSERT_EQ(NURVO_OK, m_Orb7.AttachToSerial(Orb7Serial));

    const KyVideoStandard std{NURVO_VIDSTD_1080I50, 0};
    KyVidStdInfo info;
    ASSERT_EQ(NURVO_OK, NurvoGetVidStdInfo(std, info));
    const int bytes = info.m_FrameNumSymbols * 2;
    std::vector<unsigned char> storage(static_cast<size_t>(bytes) + 64), back(static_cast<size_t>(bytes) + 64);
    unsigned char* frame = storage.data() + (32 - reinterpret_cast<uintptr_t>(storage.data()) % 32) % 32;
    unsigned char* read = back.data() + (32 - reinterpret_cast<uintptr_t>(back.data()) % 32) % 32;
    KyMxRawDataSdi raw;
    raw.m_pBuf = frame;
    raw.m_BufSize = bytes;
    raw.m_Format = KY_PXFMT_UYVY422_16B;
    ASSERT_EQ(NURVO_OK, raw.InitBuf(KY_MXPATTERN_BLACK, std, -1));
    // A mark in the picture of the first line, so that the frame read back
    // is the one written and not the card's own black.
    const int firstActive = (info.m_Field1VideoStart - 1) * info.m_LineNumSymbols + info.m_EavNumSymbols
                            + info.m_HancNumSymbols + info.m_SavNumSymbols;
    KySdiSymbolPtr mark(frame, info.m_FrameNumSymbols, 16);
    mark.SetIndex(firstActive);
    for (int i = 0; i < 8; i++)
        mark.Set16bSymbol(i, static_cast<uint16_t>(0x100 + i));
    ASSERT_EQ(NURVO_OK, HdSdiUtil::CheckFrameSync(frame, bytes, std, HdSdiUtil::FMT_16B));

    KyFrameBuffer output, input;
    ASSERT_EQ(NURVO_OK, output.AttachToOutput(&m_Orb7, 5, 0));
    ASSERT_EQ(NURVO_OK, input.AttachToInput(&m_Orb7, 1));
    ASSERT_EQ(NURVO_OK, output.Start(true));
    ASSERT_EQ(NURVO_OK, input.Start(true));
    std::atomic<bool> stop{false};
    std::atomic<NURVO_RESULT> writeResult{NURVO_OK};
    std::thread writer([&] {
        long long next = -1;
        while (!stop)
        {
            long long first = 0, last = 0;
            NURVO_RESULT r = output.WaitFrame(first, last);
            if (r == NURVO_E_TIMEOUT)
                continue;
            for (long long f = next < 0 ? last : std::max(next, first); r == NURVO_OK && f <= last; ++f)
            {
                int size = bytes;
                r = output.WriteSdiLines(f, frame, size, 128);
                // A frame already played (the writer fell behind): the next.
                if (r == NURVO_E_INVALID_ARG)
                    r = NURVO_OK;
            }
            if (r != NURVO_OK)
            {
                writeResult = r;
                return;
            }
            next = last + 1;
        }
    });
    // No assertion may leave the test while the writer runs.
    bool found = false;
    int differences = -1;
    for (int waits = 0; waits < 40 && !found; ++waits)
    {
        long long first = 0, last = 0;
        if (input.WaitFrame(first, last) != NURVO_OK)
            continue;   // a slow (sanitized) build may miss a frame time
        int size = bytes;
        if (input.ReadSdiLines(last, read, size, 128) != NURVO_OK)
            continue;
        KySdiSymbolPtr in(read, info.m_FrameNumSymbols, 16);
        in.SetIndex(firstActive);
        if (in.Get16bSymbol(0) != 0x100)
            continue;
        found = true;
        KySdiSymbolPtr out(frame, info.m_FrameNumSymbols, 16);
        differences = 0;
        for (int s = 0; s < info.m_FrameNumSymbols; s++)
        {
            const int inLine = s % info.m_LineNumSymbols;
            in.SetIndex(s);
            out.SetIndex(s);
            // The four CRC words of both streams follow EAV and line number.
            if (inLine >= 12 && inLine < 16)
                continue;
            if (in.Get16bSymbol(0) != out.Get16bSymbol(0))
                ++differences;
        }
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(found) << "the written frame never arrived";
    EXPECT_EQ(0, differences);
    EXPECT_EQ(NURVO_OK, writeResult.load());
    input.Start(false);
    output.Start(false);
}

} // namespace
