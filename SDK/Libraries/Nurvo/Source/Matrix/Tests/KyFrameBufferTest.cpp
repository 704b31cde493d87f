// Tests of the public frame buffer and its implementation on the emulated
// SDI matrix card /dev/Orb7: the attach checks and their order, the state
// checks, pictures written to output 5 coming back from input 1, and raw
// frames, line ranges and sections.
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "HdChannelLoop.h"
#include "Matrix/FrameBufImpl.h"
#include "Programming/KyFrameBufferInt.h"
#include "Signals/EmuSdiFrame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The card clock of the picture loops: a tenth of real time leaves a
// loaded machine room; an unoptimised build needs more, and checks fewer
// pictures.
#ifdef NDEBUG
constexpr const char* LoopClock = "0.1";
constexpr int LoopPictures = 8;
#else
constexpr const char* LoopClock = "0.02";
constexpr int LoopPictures = 3;
#endif

// Shows whether the facade made its implementation.
class PeekFrameBuffer : public KyFrameBuffer
{
public:
    bool HasImpl() const { return m_pImpl != nullptr; }
};

class KyFrameBufferTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb7Serial));
    }
    KyDevice m_Device;
};

TEST_F(KyFrameBufferTest, FacadeChecksComeFirst)
{
    PeekFrameBuffer buffer;
    EXPECT_EQ(NURVO_OK, buffer.Detach());
    EXPECT_FALSE(buffer.HasImpl());
    // A statistic that is not an integer is refused without the implementation.
    int notInteger = 0;
    for (int id = 1; id < 400 && notInteger == 0; ++id)
    {
        KyStatistic statistic(id);
        if (statistic.m_StatisticId != 0 && statistic.m_ValueType != 3)
            notInteger = id;
    }
    ASSERT_NE(0, notInteger);
    int value = 0;
    EXPECT_EQ(NURVO_E_INVALID_ARG, buffer.GetStatistic(notInteger, value));
    EXPECT_EQ(NURVO_E_INVALID_ARG, buffer.GetStatistic(-5, value));
    EXPECT_FALSE(buffer.HasImpl());

    KyDevice unattached;
    KyDevice orb0;
    ASSERT_EQ(NURVO_OK, orb0.AttachToSerial(Orb0Serial));
    const struct
    {
        KyDevice* m_Device;
        int m_Port;
        bool m_Input;
        NURVO_RESULT m_Result;
    } cases[] = {
        {nullptr, 1, true, NURVO_E_DEVICE},
        {&unattached, 1, true, NURVO_E_DEVICE},
        {&m_Device, 0, true, NURVO_E_NO_SUCH_PORT},
        {&m_Device, 9, false, NURVO_E_NO_SUCH_PORT},
        {&m_Device, 5, true, NURVO_E_NO_KY_INPUT},
        {&m_Device, 1, false, NURVO_E_NO_KY_OUTPUT},
        {&orb0, 1, true, NURVO_E_NO_KY_INPUT},      // no matrix
    };
    for (const auto& c : cases)
    {
        const NURVO_RESULT result = c.m_Input ? buffer.AttachToInput(c.m_Device, c.m_Port)
                                              : buffer.AttachToOutput(c.m_Device, c.m_Port, 0);
        EXPECT_EQ(c.m_Result, result) << c.m_Port << " " << c.m_Input;
    }
    EXPECT_FALSE(buffer.HasImpl());
}

TEST_F(KyFrameBufferTest, AttachOrderDelaysPairsAndStates)
{
    KyFrameBuffer input;
    long long frame = 0, first = 0;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, input.SetRxMode(0x10003, frame));
    ASSERT_EQ(NURVO_OK, input.AttachToInput(&m_Device, 1));
    EXPECT_EQ(NURVO_E_ATTACHED, input.AttachToInput(&m_Device, 2));
    EXPECT_EQ(NURVO_E_ATTACHED, input.AttachToOutput(&m_Device, 5, 0));
    const struct
    {
        int m_Mode;
        NURVO_RESULT m_Result;
    } modes[] = {{0x10003, NURVO_OK}, {0x3, NURVO_E_INVALID_ARG}, {0x10010, NURVO_E_INVALID_ARG}};
    for (const auto& m : modes)
        EXPECT_EQ(m.m_Result, input.SetRxMode(m.m_Mode, frame)) << m.m_Mode;
    EXPECT_EQ(NURVO_E_NOT_STARTED, input.WaitFrame(first, frame));
    KyBufferInfo info;
    ASSERT_EQ(NURVO_OK, input.GetBufferInfo(info));
    EXPECT_EQ(NURVO_VIDSTD_1080I50, info.m_VidStd);
    EXPECT_EQ(8, info.m_NumFrames);

    KyFrameBuffer output;
    EXPECT_EQ(NURVO_E_INVALID_DELAY, output.AttachToOutput(&m_Device, 5, 1));
    ASSERT_EQ(NURVO_OK, output.AttachToOutput(&m_Device, 5, 0));
    EXPECT_EQ(NURVO_E_ATTACHED, output.AttachToOutput(&m_Device, 5, 0));
    // Port 7 is in another pair of ports than port 5; port 6 in the same.
    EXPECT_EQ(NURVO_E_CONFIG, output.AttachToOutput(&m_Device, 7, 0));
    ASSERT_EQ(NURVO_OK, output.AttachToOutput(&m_Device, 6, 0));
    EXPECT_EQ(NURVO_E_ATTACHED, output.AttachToInput(&m_Device, 1));
    ASSERT_EQ(NURVO_OK, output.Start(true));
    EXPECT_EQ(NURVO_E_STARTED, output.Start(true));
    EXPECT_EQ(NURVO_E_STARTED, output.Detach());
    EXPECT_EQ(NURVO_E_STARTED, output.SetIoConfig(1, 92, 119, -1, -1));
    ASSERT_EQ(NURVO_OK, output.WaitFrame(first, frame));
    EXPECT_EQ(first + 6, frame);
    ASSERT_EQ(NURVO_OK, output.Start(false));
    ASSERT_EQ(NURVO_OK, output.Detach());
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, output.Detach());
    // Detached ports can be attached again.
    ASSERT_EQ(NURVO_OK, output.AttachToOutput(&m_Device, 7, 0));
}

TEST_F(KyFrameBufferTest, TransferChecksBeforeTheChannel)
{
    // A slow card clock keeps the frame read below in the input's window
    // through all the cases, also in a slow (sanitized) build.
    std::string cards = EmuControl::DefaultDescription();
    ASSERT_TRUE(ReplaceFirst(cards, "[sdi-matrix]\n", "[sdi-matrix]\nvideo-clock = 0.1\n"));
    RewriteCards(cards);
    m_Device.Detach();
    ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb7Serial));
    KyFrameBufferInt input;
    ASSERT_EQ(NURVO_OK, input.AttachToInput(&m_Device, 2));
    alignas(32) static unsigned char buffer[3840 * 2 * 540 + 32];
    int size = sizeof(buffer) - 32, lines = -1;
    // Not started: video refused, raw lines and sections reach the channel
    // (which sizes them, and whose driver refuses a frame not received).
    EXPECT_EQ(NURVO_E_NOT_STARTED, input.ReadVideo(0, buffer, size, 1, 1, 128, 1, lines));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, input.ReadSdiLines(0, buffer, size, 128));     // less than a frame
    KyFrameBufTrParsSect sect(SECTION_LINES);
    sect.SetCommon(0, buffer, 100, 128, 1, 1, -1, 0, 1);
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, input.ReadSection(sect));
    EXPECT_EQ(5280 * 2, sect.m_BufSize);
    ASSERT_EQ(NURVO_OK, input.Start(true));
    long long first = 0, last = 0;
    ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
    ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
    const struct
    {
        unsigned char* m_Buffer;
        int m_Field, m_Scaling, m_Format, m_Start, m_Lines;
        NURVO_RESULT m_Result;
        int m_OutLines, m_OutSize;
    } cases[] = {
        {buffer + 16, 1, 1, 128, 1, -1, NURVO_E_INVALID_BUF, -1, size},
        {buffer, 1, 1, 256, 1, -1, NURVO_E_INVALID_FORMAT, -1, size},     // port 2 has no SDI10BNBO
        {buffer, 1, 1, 48, 1, -1, NURVO_E_INVALID_FORMAT, -1, size},
        {buffer, 3, 1, 128, 1, -1, NURVO_E_INVALID_FIELD, -1, size},
        {buffer, 1, 4, 128, 1, -1, NURVO_E_INVALID_MODE, -1, size},
        {buffer, 2, 2, 128, 2, -1, NURVO_E_INVALID_LINE, 539, size},       // scaled: a whole field only
        {buffer, 2, 2, 128, 1, -1, NURVO_OK, 540, 3840 * 270},            // half width and height
        {buffer, 1, 3, 64, 1, -1, NURVO_OK, 540, (1200 * 135 + 31) / 32 * 32}, // a quarter
        {buffer, 2, 1, 32, 1, -1, NURVO_OK, 540, 3840 * 540},
        {buffer, 2, 1, 32, 500, 50, NURVO_E_INVALID_LINE, 50, size},
    };
    for (const auto& c : cases)
    {
        int caseSize = size, caseLines = c.m_Lines;
        EXPECT_EQ(c.m_Result, input.ReadVideo(last, c.m_Buffer, caseSize, c.m_Field, c.m_Scaling, c.m_Format,
                                              c.m_Start, caseLines))
            << c.m_Field << " " << c.m_Scaling << " " << c.m_Format << " " << c.m_Start;
        EXPECT_EQ(c.m_OutLines, caseLines) << c.m_Scaling << " " << c.m_Start;
        EXPECT_EQ(c.m_OutSize, caseSize) << c.m_Scaling << " " << c.m_Start;
    }
    // Each section reads back the area of its kind: line 1's HANC, active
    // area, whole line and blanking with timing words.
    const struct
    {
        SectionParsType m_Type;
        int m_Symbols;
    } sections[] = {{SECTION_HANC, 1416}, {SECTION_ACTIVE, 3840}, {SECTION_LINES, 5280}, {SECTION_FOURTH, 1440}};
    for (const auto& section : sections)
    {
        KyFrameBufTrParsSect pars(section.m_Type);
        pars.SetCommon(last, buffer, size, 128, 1, 1, -1, 0, 1);
        ASSERT_EQ(NURVO_OK, input.ReadSection(pars)) << section.m_Type;
        EXPECT_EQ((section.m_Symbols * 2 + 31) / 32 * 32, pars.m_BufSize) << section.m_Type;
    }
    // The whole frame of a black input: line 1 begins with its EAV.
    size = sizeof(buffer) - 32;
    static std::vector<unsigned char> frame(1125 * 5280 * 2 + 64);
    unsigned char* whole = frame.data() + (32 - reinterpret_cast<uintptr_t>(frame.data()) % 32) % 32;
    size = 1125 * 5280 * 2;
    ASSERT_EQ(NURVO_OK, input.ReadSdiLines(last, whole, size, 128));
    EXPECT_EQ(1125 * 5280 * 2, size);
    const uint16_t eav[4] = {0x3FF, 0x3FF, 0, 0};
    EXPECT_EQ(0, std::memcmp(whole, eav, sizeof(eav)));
    EXPECT_EQ(NURVO_OK, input.Start(false));
}

// A start that fails part way stops the channels it started: the second
// output's start fails once; the first output's ring is stopped again, and
// the next start succeeds.
TEST_F(KyFrameBufferTest, AStartThatFailsPartWayStopsWhatItStarted)
{
    std::string cards = EmuControl::DefaultDescription();
    ASSERT_TRUE(ReplaceFirst(cards, "[sdi-matrix]\n",
                             "[fault]\nrequest = ORB_IOCTL_MATRIX_CMD\ncommand = 24\nafter = 1\ncount = 1\n"
                             "status = 65541\n\n[sdi-matrix]\n"));
    RewriteCards(cards);
    m_Device.Detach();
    ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb7Serial));
    FrameBufImpl output;
    ASSERT_EQ(NURVO_OK, output.AttachToOutput(&m_Device, 5, 0));
    ASSERT_EQ(NURVO_OK, output.AttachToOutput(&m_Device, 6, 0));
    EXPECT_TRUE(NurvoFailed(output.Start(true)));
    int64_t frame = 0;
    EXPECT_TRUE(NurvoFailed(output.FirstOutputChannel()->GetCurFrame(frame))) << "output 5 still runs";
    long long first = 0, last = 0;
    EXPECT_EQ(NURVO_E_NOT_STARTED, output.WaitFrame(first, last));
    ASSERT_EQ(NURVO_OK, output.Start(true));
    EXPECT_EQ(NURVO_OK, output.FirstOutputChannel()->GetCurFrame(frame));
    EXPECT_EQ(NURVO_OK, output.Start(false));
}

// The bytes of one field's active video of frame k in a data format; the
// first four bytes of field 1 carry k (below 1024). 16-bit words hold
// 10-bit symbols.
std::vector<unsigned char> Picture(long long k, int field, int bytes, int format)
{
    std::vector<unsigned char> data(static_cast<size_t>(bytes));
    uint64_t state = static_cast<uint64_t>(k * 2 + field) * 0x9E3779B97F4A7C15ull + 1;
    for (size_t at = 0; at < data.size(); at += 8)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(data.data() + at, &state, std::min<size_t>(8, data.size() - at));
    }
    if (format == 128)
        for (size_t at = 1; at < data.size(); at += 2)
            data[at] &= 0x03;
    if (field == 1)
        std::memcpy(data.data(), &k, 4);
    return data;
}

// Writes pictures into every frame of output 5 ahead of the one playing.
class Writer
{
public:
    Writer(KyFrameBuffer& output, int format, int fieldBytes, int fields, int fieldLines)
        : m_Output(output), m_Format(format), m_FieldBytes(fieldBytes), m_Fields(fields), m_FieldLines(fieldLines),
          m_Thread([this] { Run(); })
    {
    }
    ~Writer()
    {
        m_Stop = true;
        m_Thread.join();
    }
    std::atomic<NURVO_RESULT> m_Failure{NURVO_OK};

private:
    void Run()
    {
        long long next = -1;
        std::vector<unsigned char> storage(static_cast<size_t>(m_FieldBytes) + 32);
        unsigned char* buffer = storage.data() + (32 - reinterpret_cast<uintptr_t>(storage.data()) % 32) % 32;
        while (!m_Stop)
        {
            long long first = 0, last = 0;
            NURVO_RESULT result = m_Output.WaitFrame(first, last);
            if (result != NURVO_OK)
            {
                m_Failure = result;
                return;
            }
            // At first only the frames furthest ahead: writing takes time.
            for (long long frame = next < 0 ? std::max(first, last - 2) : std::max(next, first); frame <= last;
                 ++frame)
                for (int field = 1; field <= m_Fields; ++field)
                {
                    const std::vector<unsigned char> picture = Picture(frame, field, m_FieldBytes, m_Format);
                    std::memcpy(buffer, picture.data(), picture.size());
                    int size = m_FieldBytes, lines = -1;
                    result = m_Output.WriteVideo(frame, buffer, size, field, m_Format, 1, lines);
                    if (result != NURVO_OK || lines != m_FieldLines)
                    {
                        m_Failure = result != NURVO_OK ? result : NURVO_E_INTERNAL;
                        return;
                    }
                }
            next = last + 1;
        }
    }

    KyFrameBuffer& m_Output;
    int m_Format;
    int m_FieldBytes;
    int m_Fields;
    int m_FieldLines;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// Pictures written to the output come back from the input: several in a row,
// numbered without a gap, a frame period of the standard apart.
void ExpectPicturesComeBack(KyFrameBuffer& output, KyFrameBuffer& input, int format, int fields, int fieldLines,
                            int lineBytes, long long periodCounts)
{
    const int fieldBytes = (lineBytes * fieldLines + 31) / 32 * 32;
    Writer writer(output, format, lineBytes * fieldLines, fields, fieldLines);
    std::vector<unsigned char> storage(static_cast<size_t>(fieldBytes) + 32);
    unsigned char* buffer = storage.data() + (32 - reinterpret_cast<uintptr_t>(storage.data()) % 32) % 32;
    const int pictureBytes = lineBytes * fieldLines;
    long long lastPicture = -1, lastStamp = 0, next = -1;
    int pictures = 0;
    for (int waits = 0; waits < 60 && pictures < LoopPictures; ++waits)
    {
        long long first = 0, last = 0;
        ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
        ASSERT_EQ(std::max(0LL, last - 6), first);
        // Every frame since the last one read: reading takes time.
        for (long long frame = next < 0 ? last : std::max(next, first); frame <= last && pictures < LoopPictures;
             ++frame)
        {
            int size = fieldBytes, lines = -1;
            ASSERT_EQ(NURVO_OK, input.ReadVideo(frame, buffer, size, 1, 1, format, 1, lines));
            EXPECT_EQ(fieldLines, lines);
            long long k = 0;
            std::memcpy(&k, buffer, 4);
            if (k > last + 100 || k < 0 || k >= 1024 ||
                std::memcmp(buffer, Picture(k, 1, pictureBytes, format).data(), pictureBytes) != 0)
            {
                ASSERT_EQ(-1, lastPicture) << "a frame between pictures, format " << format;
                continue;   // the black frames before the first picture
            }
            for (int field = 2; field <= fields; ++field)
            {
                size = fieldBytes;
                lines = -1;
                ASSERT_EQ(NURVO_OK, input.ReadVideo(frame, buffer, size, field, 1, format, 1, lines));
                EXPECT_EQ(0, std::memcmp(buffer, Picture(k, field, pictureBytes, format).data(), pictureBytes)) << k;
            }
            KyFrameInfo info;
            ASSERT_EQ(NURVO_OK, input.GetFrameInfo(frame, info));
            EXPECT_EQ(0, info.m_FrameStatus);
            if (lastPicture >= 0)
            {
                EXPECT_EQ(lastPicture + 1, k);
                EXPECT_EQ(lastStamp + periodCounts, info.m_Timestamp);
            }
            lastPicture = k;
            lastStamp = info.m_Timestamp;
            ++pictures;
        }
        next = last + 1;
    }
    EXPECT_EQ(LoopPictures, pictures) << format;
    EXPECT_EQ(NURVO_OK, writer.m_Failure.load()) << format;
}

class KyFrameBufferLoopTest : public KyFrameBufferTest
{
protected:
    void SetUp() override
    {
        KyFrameBufferTest::SetUp();
        std::string cards = EmuControl::DefaultDescription();
        ASSERT_TRUE(ReplaceFirst(cards, "[sdi-matrix]\n", std::string("[sdi-matrix]\nvideo-clock = ") + LoopClock + "\n"));
        RewriteCards(cards);
        m_Device.Detach();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb7Serial));
    }
};

TEST_F(KyFrameBufferLoopTest, PicturesWrittenToAnOutputComeBackFromItsInput)
{
    KyFrameBuffer output, input;
    ASSERT_EQ(NURVO_OK, output.AttachToOutput(&m_Device, 5, 0));
    ASSERT_EQ(NURVO_OK, input.AttachToInput(&m_Device, 1));
    ASSERT_EQ(NURVO_OK, output.Start(true));
    ASSERT_EQ(NURVO_OK, input.Start(true));
    // 1080i50 in 16-bit, packed 10-bit and 8-bit symbols; 25 Hz.
    const struct
    {
        int m_Format;
        int m_LineBytes;
    } formats[] = {{128, 3840 * 2}, {64, 4800}, {32, 3840}};
    for (const auto& f : formats)
        ExpectPicturesComeBack(output, input, f.m_Format, 2, 540, f.m_LineBytes, 2160000);
    EXPECT_EQ(NURVO_OK, input.Start(false));
    EXPECT_EQ(NURVO_OK, output.Start(false));
}

TEST_F(KyFrameBufferLoopTest, OtherStandardsAndTheMsbFirstFormat)
{
    constexpr int IOSTD = 1, FRACMODE = 14, TRUE_CODE = 18, FALSE_CODE = 19;
    const struct
    {
        int m_Value, m_SubValue;    // I/O-standard codes
        int m_Format;
        int m_Fields, m_FieldLines, m_LineBytes;
        long long m_PeriodCounts;
    } cases[] = {
        {47, 89, 128, 2, 288, 1440 * 2, 2160000},       // 625i50
        {40, 86, 64, 1, 720, 3200, 900900},             // 720p59.94: 54 MHz x 1001 / 60000
        {32, 56, 32, 1, 1080, 3840, 1080000},           // 1080p50, 3G level A
        {40, 67, 256, 2, 540, 4800, 2160000},           // 1080i50, MSB-first 10-bit on ports 5 and 1
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "standard " << c.m_SubValue << " format " << c.m_Format);
        KyFrameBuffer output, input;
        ASSERT_EQ(NURVO_OK, output.AttachToOutput(&m_Device, 5, 0));
        ASSERT_EQ(NURVO_OK, input.AttachToInput(&m_Device, 1));
        ASSERT_EQ(NURVO_OK, output.SetIoConfig(IOSTD, c.m_Value, c.m_SubValue, -1, -1)) << c.m_SubValue;
        ASSERT_EQ(NURVO_OK, input.SetIoConfig(IOSTD, c.m_Value, c.m_SubValue, -1, -1)) << c.m_SubValue;
        // The output's fractional mode must match the standard's rate.
        ASSERT_EQ(NURVO_OK, output.SetIoConfig(FRACMODE, c.m_SubValue == 86 ? TRUE_CODE : FALSE_CODE, -1, -1, -1));
        ASSERT_EQ(NURVO_OK, output.Start(true)) << c.m_SubValue;
        ASSERT_EQ(NURVO_OK, input.Start(true)) << c.m_SubValue;
        ExpectPicturesComeBack(output, input, c.m_Format, c.m_Fields, c.m_FieldLines, c.m_LineBytes,
                               c.m_PeriodCounts);
        EXPECT_EQ(NURVO_OK, input.Start(false));
        EXPECT_EQ(NURVO_OK, output.Start(false));
    }
}

// A raw frame of the standard: random active video, black blanking, timing
// words and the HD line CRCs the output writes, so that it comes back as
// written. A frame for the 8-bit format holds the symbols the card makes of
// its bytes (the two low bits 0, the timing preamble 3FC) and their CRCs.
EmuSdiFrame RawFrame(const MxFramePropsSdi& props, uint32_t seed, bool eightBit)
{
    EmuSdiFrame frame(props);
    frame.MakeBlack();
    uint32_t state = seed * 2654435761u + 1;
    for (int line = props.FieldVideoStartLine(1); line <= props.NumLines(); ++line)
    {
        if (props.IsVancLine(line))
            continue;
        uint16_t* active = frame.Line(line) + frame.ActiveStart();
        for (int i = 0; i < props.m_NumSymbolsVideo; ++i)
        {
            state = state * 1664525u + 1013904223u;
            const uint16_t value = static_cast<uint16_t>(4 + (state >> 16) % 1016);
            active[i] = value;
        }
    }
    if (eightBit)
        for (int line = 1; line <= props.NumLines(); ++line)
            for (int i = 0; i < frame.LineSymbols(); ++i)
                frame.Line(line)[i] &= 0x3FC;
    frame.FixTimingAndChecksums();
    return frame;
}

// Lines of a frame in a data format, each as the card's DMA moves it.
std::vector<unsigned char> RawBytes(const EmuSdiFrame& frame, int firstLine, int lines, int format)
{
    const int lineBytes = EmuSdiFrame::LineBytes(frame.LineSymbols(), format);
    std::vector<unsigned char> bytes(static_cast<size_t>(lineBytes) * lines);
    for (int i = 0; i < lines; ++i)
        EmuSdiFrame::Pack(frame.Line(firstLine + i), frame.LineSymbols(), format, bytes.data() + size_t(i) * lineBytes);
    return bytes;
}

// 32-byte aligned room for transfers.
class RawBuffer
{
public:
    explicit RawBuffer(size_t size) : m_Store(size + 32) {}
    unsigned char* Data() { return m_Store.data() + (32 - reinterpret_cast<uintptr_t>(m_Store.data()) % 32) % 32; }

private:
    std::vector<unsigned char> m_Store;
};

class KyFrameBufferRawTest : public KyFrameBufferTest
{
protected:
    void SetUp() override
    {
        KyFrameBufferTest::SetUp();
        std::string cards = EmuControl::DefaultDescription();
#ifdef NDEBUG
        ASSERT_TRUE(ReplaceFirst(cards, "[sdi-matrix]\n", "[sdi-matrix]\nvideo-clock = 0.25\n"));
#else
        ASSERT_TRUE(ReplaceFirst(cards, "[sdi-matrix]\n", "[sdi-matrix]\nvideo-clock = 0.05\n"));
#endif
        RewriteCards(cards);
        m_Device.Detach();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb7Serial));
        ASSERT_EQ(NURVO_OK, m_Output.AttachToOutput(&m_Device, 5, 0));
        ASSERT_EQ(NURVO_OK, m_Input.AttachToInput(&m_Device, 1));
    }
    void TearDown() override
    {
        m_Input.Start(false);
        m_Output.Start(false);
        KyFrameBufferTest::TearDown();
    }
    // The input frame that received an output frame.
    long long Received(long long played)
    {
        return ReceivedAs(*m_Output.FirstOutputChannel(), *m_Input.InputChannel(), played);
    }
    FrameBufImpl m_Output, m_Input;
};

// Whole raw frames and a range of 20 lines written to output 5 come back
// from input 1 symbol for symbol in the 16-bit, packed 10-bit and 8-bit
// formats; each kind of section reads its part of the lines; video reads
// follow the card's modes and scalings.
TEST_F(KyFrameBufferRawTest, FramesLineRangesAndSectionsComeBack)
{
    ASSERT_EQ(NURVO_OK, m_Output.Start(true));
    ASSERT_EQ(NURVO_OK, m_Input.Start(true));
    const MxFramePropsSdi& props = m_Output.FrameProps();
    const int lines = props.NumLines(), ls = props.LineNumSymbols();
    RawBuffer buffer(size_t(lines) * ls * 2);
    uint32_t seed = 1;
    for (const int format : {128, 64, 32})
    {
        SCOPED_TRACE(format);
        const EmuSdiFrame whole = RawFrame(props, seed++, format == 32);
        const EmuSdiFrame ranged = RawFrame(props, seed++, format == 32);
        const std::vector<unsigned char> wholeBytes = RawBytes(whole, 1, lines, format);
        const std::vector<unsigned char> rangeBytes = RawBytes(ranged, 500, 20, format);
        // The whole frame into the frame furthest ahead, the range into the
        // one before.
        long long first = 0, last = 0;
        ASSERT_EQ(NURVO_OK, m_Output.WaitFrame(first, last));
        std::memcpy(buffer.Data(), wholeBytes.data(), wholeBytes.size());
        // Transfers move multiples of 32 bytes.
        const auto room = [](const std::vector<unsigned char>& bytes) {
            return static_cast<int>((bytes.size() + 31) / 32 * 32);
        };
        int size = room(wholeBytes);
        ASSERT_EQ(NURVO_OK, m_Output.WriteSdiLines(last, buffer.Data(), size, format));
        std::memcpy(buffer.Data(), rangeBytes.data(), rangeBytes.size());
        size = room(rangeBytes);
        int count = 20;
        ASSERT_EQ(NURVO_OK, m_Output.WriteSdiLines(last - 1, buffer.Data(), size, format, 500, count));
        const long long received = Received(last);
        ASSERT_GE(received, 1) << "the frame written did not arrive";

        size = room(wholeBytes);
        count = -1;
        ASSERT_EQ(NURVO_OK, m_Input.ReadSdiLines(received, buffer.Data(), size, format, 1, count));
        EXPECT_EQ(lines, count);
        EXPECT_EQ(room(wholeBytes), size);
        EXPECT_EQ(0, std::memcmp(wholeBytes.data(), buffer.Data(), wholeBytes.size())) << "the whole frame";
        size = room(rangeBytes);
        count = 20;
        ASSERT_EQ(NURVO_OK, m_Input.ReadSdiLines(received - 1, buffer.Data(), size, format, 500, count));
        EXPECT_EQ(0, std::memcmp(rangeBytes.data(), buffer.Data(), rangeBytes.size())) << "lines 500-519";
        if (format != 128)
            continue;

        // Field 1's video by the card's modes and scalings: as stored, pairs
        // swapped (YUYV), luminance only, every second and every fourth line
        // and pixel pair.
        const struct
        {
            int m_Mode, m_Scaling;
            int m_Factor;
        } videos[] = {{0, 1, 1}, {3, 1, 1}, {4, 1, 1}, {0, 2, 2}, {0, 3, 4}};
        const int a = props.m_NumSymbolsVideo, top = props.FieldVideoStartLine(1);
        for (const auto& video : videos)
        {
            SCOPED_TRACE(::testing::Message() << "mode " << video.m_Mode << " scaling " << video.m_Scaling);
            KyFrameBufTrParsVideo pars(1, video.m_Scaling, -1, video.m_Mode);
            pars.SetCommon(received, buffer.Data(), lines * ls * 2, 128, 1, -1);
            ASSERT_EQ(NURVO_OK, m_Input.ReadVideo(pars));
            EXPECT_EQ(top, pars.m_StartLine);
            const int outSymbols = video.m_Mode == 4 ? a / 2 : a / video.m_Factor;
            EXPECT_EQ((pars.m_NumLines / video.m_Factor * outSymbols * 2 + 31) / 32 * 32, pars.m_BufSize);
            for (int j = 0; j < 3; ++j)
            {
                const uint16_t* active = whole.Line(top + j * video.m_Factor) + whole.ActiveStart();
                const unsigned char* out = buffer.Data() + size_t(j) * outSymbols * 2;
                for (int i = 0; i < outSymbols; ++i)
                {
                    int from = i;
                    if (video.m_Mode == 3)
                        from = i ^ 1;
                    else if (video.m_Mode == 4)
                        from = 2 * i + 1;
                    else
                        from = (i / 4) * 4 * video.m_Factor + i % 4;
                    ASSERT_EQ(active[from], out[2 * i] | out[2 * i + 1] << 8) << "line " << j << " symbol " << i;
                }
            }
        }

        // The sections of lines 600-604: HANC, the active area, whole lines,
        // and the blanking from EAV to SAV.
        const struct
        {
            SectionParsType m_Type;
            int m_From, m_Symbols;
        } sections[] = {{SECTION_HANC, whole.HancStart(), props.m_NumSymbolsHanc},
                        {SECTION_ACTIVE, whole.ActiveStart(), props.m_NumSymbolsVideo},
                        {SECTION_LINES, 0, ls},
                        {SECTION_FOURTH, 0, whole.ActiveStart()}};
        for (const auto& section : sections)
        {
            SCOPED_TRACE(section.m_Type);
            KyFrameBufTrParsSect pars(section.m_Type);
            pars.SetCommon(received, buffer.Data(), lines * ls * 2, 128, 600, 5, -1, 0, 1);
            ASSERT_EQ(NURVO_OK, m_Input.ReadSection(pars));
            EXPECT_EQ(600, pars.m_StartLine);
            EXPECT_EQ(5, pars.m_NumLines);
            EXPECT_EQ((5 * section.m_Symbols * 2 + 31) / 32 * 32, pars.m_BufSize);
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(0, std::memcmp(whole.Line(600 + i) + section.m_From,
                                         buffer.Data() + size_t(i) * section.m_Symbols * 2,
                                         size_t(section.m_Symbols) * 2))
                    << "line " << 600 + i;
        }
    }
}

// A 1080p50 frame of 3G level A in 16-bit symbols, 11,880,000 bytes, goes
// out and comes back whole.
TEST_F(KyFrameBufferRawTest, AWhole3gFrameComesBack)
{
    constexpr int ThreeG = 32, P1080p50 = 56;
    ASSERT_EQ(NURVO_OK, m_Output.SetIoConfig(IOSTD, ThreeG, P1080p50, -1, -1));
    ASSERT_EQ(NURVO_OK, m_Input.SetIoConfig(IOSTD, ThreeG, P1080p50, -1, -1));
    ASSERT_EQ(NURVO_OK, m_Output.Start(true));
    ASSERT_EQ(NURVO_OK, m_Input.Start(true));
    const MxFramePropsSdi& props = m_Output.FrameProps();
    ASSERT_EQ(5940000, props.FrameNumSymbols());
    const EmuSdiFrame frame = RawFrame(props, 7, false);
    const std::vector<unsigned char> bytes = RawBytes(frame, 1, props.NumLines(), 128);
    ASSERT_EQ(11880000u, bytes.size());
    RawBuffer buffer(bytes.size());
    std::memcpy(buffer.Data(), bytes.data(), bytes.size());
    long long first = 0, last = 0;
    ASSERT_EQ(NURVO_OK, m_Output.WaitFrame(first, last));
    int size = static_cast<int>(bytes.size());
    ASSERT_EQ(NURVO_OK, m_Output.WriteSdiLines(last, buffer.Data(), size, 128));
    EXPECT_EQ(11880000, size);
    const long long received = Received(last);
    ASSERT_GE(received, 0);
    std::memset(buffer.Data(), 0, bytes.size());
    size = static_cast<int>(bytes.size());
    ASSERT_EQ(NURVO_OK, m_Input.ReadSdiLines(received, buffer.Data(), size, 128));
    EXPECT_EQ(11880000, size);
    EXPECT_EQ(0, std::memcmp(bytes.data(), buffer.Data(), bytes.size()));
}

} // namespace
