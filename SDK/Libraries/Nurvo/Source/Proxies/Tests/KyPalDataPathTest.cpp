// The host rings over the emulated card's data path: a transport stream made
// by FFmpeg read through a receive DMA ring and written through a transmit
// ring to the output's capture, the transmit control's requests, network
// pipes looped on their port, and the SDI receive channel's mapped buffer.
#include "ProxyFixture.h"
#include "NetNamespace.h"
#include "PeerProgram.h"

#include "SdiCodedFiles.h"
#include "Ky/EmuKyStream.h"
#include "Util/MxFramePropsSdi.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalPipe_Nw.h"
#include "Proxies/KyPalSdiRx.h"
#include "Xp/XpUtil.h"
#include "PeerCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Checks that bytes and control requests survive the trip between the host-side layers and the
// emulated card. Each test writes a card description, opens the core on it, and takes a layer or
// proxy from an API function; it then moves data through a ring and compares it with the source,
// or inspects the requests recorded on the way. The two DMA data tests share one generated stream,
// so it is made once and kept until the program ends. Layers hang on the API functions, which hang
// on the core, and teardown has to follow that order.
constexpr int StreamBytes = 64 << 20;
// The 64 MiB stream is 64 times this ring size, so the receive test makes the ring wrap many times
// and an error at the wrap would show in the comparison.
constexpr int RingBytes = 1 << 20;

// A transport stream FFmpeg makes once per test program: 64 MiB of a test
// picture, padded to a constant rate.
// A directory removed with everything in it when the test program ends.
struct ScratchDir
{
    // Empty until a directory has really been made, so the destructor has nothing to remove when
    // none was.
    std::string m_Path;
    ~ScratchDir()
    {
        // The overload taking an error code reports a failed removal through it and not by an
        // exception, which must not leave a destructor.
        std::error_code error;
        if (!m_Path.empty())
            std::filesystem::remove_all(m_Path, error);
    }
};

// Returns an empty string when the stream could not be made, which callers check before using it.
// The path is remembered only on success, so after a failure the next caller tries again.
const std::string& FfmpegStream()
{
    static std::string path;
    static ScratchDir scratch;
    if (!path.empty())
        return path;
    char dir[] = "/tmp/nurvo-ts-XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return path;
    scratch.m_Path = dir;
    const std::string file = std::string(dir) + "/stream.ts";
    // Eight seconds at 80,000,000 bits per second come to about 80,000,000 bytes, above the
    // 67,108,864 that the size check below asks for. A shorter duration or a lower mux rate could
    // fall under that limit.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 8 "
                                "-c:v mpeg2video -f mpegts -muxrate 80000000 " + file;
    if (std::system(command.c_str()) != 0)
        return path;
    // Opening at the end makes tellg give the file size, so a stream that came out too short is
    // turned down here and not in the middle of a test.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() < StreamBytes)
        return path;
    // Set last, after every check, because a path that is not empty counts as a finished stream on
    // later calls.
    path = file;
    return path;
}

// The first bytes of a file, at most the limit.
std::vector<uint8_t> ReadHead(const std::string& path, size_t limit)
{
    // The whole file is read before it is cut, so a small limit saves no reading; a file shorter
    // than the limit comes back at its own length.
    std::vector<uint8_t> bytes = ReadBytes(path);
    if (bytes.size() > limit)
        bytes.resize(limit);
    return bytes;
}

// Whether a page of the range lies in a mapping that a fork leaves out of
// the child (flag "dc" of /proc/self/smaps).
bool LeftOutOfChildren(uintptr_t start, size_t size)
{
    std::ifstream smaps("/proc/self/smaps");
    // Remembers whether the mapping whose attribute lines are being read touches the range. It is
    // set again at each address line, since smaps lists the attributes below the address line they
    // belong to.
    bool overlaps = false;
    for (std::string line; std::getline(smaps, line);)
    {
        unsigned long low = 0;
        unsigned long high = 0;
        // Only an address line parses as two hexadecimal numbers joined by a dash. Both ranges are
        // half open, so a mapping that ends exactly at the start of the range does not count as
        // touching it.
        if (std::sscanf(line.c_str(), "%lx-%lx ", &low, &high) == 2)
            overlaps = low < start + size && start < high;
        else if (overlaps && line.rfind("VmFlags:", 0) == 0 && (line + " ").find(" dc ") != std::string::npos)
            return true;
    }
    // Also the answer when no mapping touches the range any more, as after the memory was
    // unmapped.
    return false;
}

// The status words of a locked receiver measuring a frame standard.
std::string StatusOf(int code, int rate)
{
    const MxFramePropsSdi frame(KyVideoStandard{code, 0});
    // The end line belongs to the field, hence the added one. The second field is then taken as
    // the remainder of the frame, so the two always add up to the full line count.
    const int field1 = frame.FieldEndLine(1) - frame.FieldStartLine(1) + 1;
    // Nanoseconds per frame, rounded down: 25/1 frames per second give 40,000,000, and 30000/1001
    // give 33,366,666. The long long constant keeps the product from overflowing an int.
    const long long periodNs = 1000000000LL * frame.m_Fps.m_Den / frame.m_Fps.m_Num;
    const long long words[12] = {1, 1, 1, 1, frame.LineNumSymbolsHanc(true), frame.LineNumSymbolsVideo(),
                                 field1, frame.NumLines() - field1, frame.Is3gLevelB() ? 1 : 0, 0, periodNs, rate};
    // Every word gets a space in front, so the text can directly follow "sdi-status =" in the card
    // description.
    std::string text;
    for (long long word : words)
        text += " " + std::to_string(word);
    return text;
}

// Keeps the core and the API functions made on it for the length of a test, so that tests can work
// with plain pointers and references to what these hand out.
class KyPalDataPathTest : public ProxyFixture
{
protected:
    // The API functions were initialised with a pointer to the core, so they go first, then the
    // core, and the base fixture's own cleanup last.
    void TearDown() override
    {
        m_Afs.clear();
        m_Core.reset();
        ProxyFixture::TearDown();
    }
    // Must run before Af or Pal, which pass the core on. ASSERT_NE returns from the function it
    // stands in without a value, so this one has to return void.
    void Open(const std::string& sections)
    {
        WriteCards(Card("", sections));
        m_Core = OpenCore();
        ASSERT_NE(nullptr, m_Core);
    }
    // Ports count from 0 here but from 1 in the card description, so "port = 2" is reached as port
    // 1. EXPECT_EQ is used because ASSERT_EQ cannot stand in a function that returns a value. The
    // objects are held by pointer, so the reference stays valid when the vector grows.
    KyAf& Af(KyAfType type, int port, const std::string& role = std::string())
    {
        m_Afs.emplace_back(new KyAf);
        EXPECT_EQ(NURVO_OK, m_Afs.back()->Init(type, role, m_Core.get(), port));
        return *m_Afs.back();
    }
    // Makes a fresh API function on each call and asks it for the layer. Tests must not delete the
    // result, and should check it for null, its value if GetPal sets nothing.
    template <class L>
    L* Pal(KyAfType type, int port, const std::string& role = std::string())
    {
        L* layer = nullptr;
        EXPECT_EQ(NURVO_OK, Af(type, port, role).template GetPal<L>(layer));
        return layer;
    }

    // Declared before the API functions, so that even without TearDown the members would be
    // destroyed in the right order, last declared first.
    std::unique_ptr<KyPcieProxyCORE> m_Core;
    std::vector<std::unique_ptr<KyAf>> m_Afs;
};

TEST_F(KyPalDataPathTest, ReceiveRingDeliversTheInputStream)
{
    const std::string& stream = FfmpegStream();
    ASSERT_FALSE(stream.empty()) << "FFmpeg could not make the test stream";
    Open("[function AF_DMA]\nport = 1\nblocks = BC_CDMAC_1\n[block BC_CDMAC_1]\ncode = 4\ninput = " + stream + "\n");
    KyPalCDMAC_Rx* rx = Pal<KyPalCDMAC_Rx>(KY_AF_DMA, 0);
    ASSERT_NE(nullptr, rx);
    ASSERT_EQ(NURVO_OK, rx->Init(RingBytes));
    int size = 0;
    ASSERT_EQ(NURVO_OK, rx->GetBufSize(size));
    EXPECT_EQ(RingBytes, size);
    // Starts at -1 so that the 0 expected next can only have come from the call.
    int load = -1;
    ASSERT_EQ(NURVO_OK, rx->GetLoad(load));
    EXPECT_EQ(0, load);                     // idle
    ASSERT_EQ(NURVO_OK, rx->SetRxControl(KyPalCDMAC_Rx::RX_RECEIVE));

    const std::vector<uint8_t> expected = ReadHead(stream, StreamBytes);
    // A vector of 32-bit words gives the four-byte alignment the ring asks of a buffer; the end of
    // this test shows one that is off by two being refused. It holds 393,216 bytes, less than half
    // the ring.
    std::vector<uint32_t> chunk(96 * 1024);
    uint8_t* buffer = reinterpret_cast<uint8_t*>(chunk.data());
    size_t done = 0;
    while (done < expected.size())
    {
        ASSERT_EQ(NURVO_OK, rx->GetLoad(load));
        // The smallest of what has arrived, what the chunk holds and what is still to compare. The
        // last limit matters because the input may be longer than the 64 MiB kept for comparison.
        const int n = static_cast<int>(std::min<size_t>({static_cast<size_t>(load), chunk.size() * 4,
                                                         expected.size() - done}));
        if (n == 0)
        {
            XpUtil::USleep(100);
            continue;
        }
        ASSERT_EQ(NURVO_OK, rx->Read(buffer, n));
        // Compared chunk by chunk, so a failure names the offset of the chunk where the data first
        // went wrong, and the test stops there.
        ASSERT_EQ(0, std::memcmp(buffer, expected.data() + done, static_cast<size_t>(n))) << "at byte " << done;
        done += static_cast<size_t>(n);
    }
    // Reading or passing more than the load hands out stale data: refused.
    ASSERT_EQ(NURVO_OK, rx->SetRxControl(KyPalCDMAC_Rx::RX_IDLE));
    EXPECT_EQ(NURVO_E_IDLE, rx->Seek(4));
    ASSERT_EQ(NURVO_OK, rx->SetRxControl(KyPalCDMAC_Rx::RX_RECEIVE));
    // Each refusal has its own cause: a seek over the entire ring just after receiving restarted,
    // a size of 6 that is no multiple of four, a buffer two bytes off alignment although no bytes
    // are asked for, and a second Init on a ring that already exists.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, rx->Seek(RingBytes));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, rx->Read(buffer, 6));
    EXPECT_EQ(NURVO_E_INVALID_BUF, rx->Peek(buffer + 2, 0));
    EXPECT_EQ(NURVO_E_INIT_ERROR, rx->Init(RingBytes));
}

TEST_F(KyPalDataPathTest, TransmitRingReachesTheCapture)
{
    const std::string& stream = FfmpegStream();
    ASSERT_FALSE(stream.empty()) << "FFmpeg could not make the test stream";
    Open("[function AF_DMA]\nport = 2\nblocks = BC_CDMAC_2\n[block BC_CDMAC_2]\ncode = 4\nreserve = 65536\n"
         "capture = out.ts\n");
    KyPalCDMAC_Tx* tx = Pal<KyPalCDMAC_Tx>(KY_AF_DMA, 1);
    ASSERT_NE(nullptr, tx);
    ASSERT_EQ(NURVO_OK, tx->Init(RingBytes));
    int free = 0;
    int maxLoad = 0;
    ASSERT_EQ(NURVO_OK, tx->GetMaxLoad(maxLoad));
    // 1,048,576 less 8192 leaves 1,040,384 bytes that may be filled. An idle ring reports all of
    // it as free.
    EXPECT_EQ(RingBytes - 8192, maxLoad);
    ASSERT_EQ(NURVO_OK, tx->GetFree(free));
    EXPECT_EQ(maxLoad, free);               // idle

    // Hold: the ring fills up to the reserve, never beyond; free never wraps.
    ASSERT_EQ(NURVO_OK, tx->SetTxControl(KyPalCDMAC_Tx::TX_HOLD));
    const std::vector<uint8_t> expected = ReadHead(stream, 8 << 20);
    // The copy is into words for alignment. It fits exactly because 8 MiB divides by four; a head
    // size with a remainder would make the copy run past the vector.
    std::vector<uint32_t> aligned(expected.size() / 4);
    std::memcpy(aligned.data(), expected.data(), expected.size());
    const uint8_t* data = reinterpret_cast<const uint8_t*>(aligned.data());
    // While held the ring takes data without sending it, so free and load are exact here and
    // cannot change between the calls.
    ASSERT_EQ(NURVO_OK, tx->Write(data, maxLoad));
    ASSERT_EQ(NURVO_OK, tx->GetFree(free));
    EXPECT_EQ(0, free);
    // Four bytes is the smallest step, so refusing it proves the ring full. Seek advances the same
    // position without copying and has to respect the same limit.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, tx->Write(data, 4));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, tx->Seek(4));
    int load = 0;
    ASSERT_EQ(NURVO_OK, tx->GetLoad(load));
    EXPECT_EQ(maxLoad, load);

    ASSERT_EQ(NURVO_OK, tx->SetTxControl(KyPalCDMAC_Tx::TX_SEND));
    // The part written while holding is already in the ring and is the first to go out, so the
    // loop carries on behind it.
    size_t done = static_cast<size_t>(maxLoad);
    while (done < expected.size())
    {
        ASSERT_EQ(NURVO_OK, tx->GetFree(free));
        ASSERT_GE(free, 0);
        // Rounded down to a multiple of four, as Write refuses other sizes: 10 free bytes allow a
        // write of 8. Fewer than four give 0, and the loop waits for the ring to drain.
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(free), expected.size() - done)) & ~3;
        if (n == 0)
        {
            XpUtil::USleep(100);
            continue;
        }
        ASSERT_EQ(NURVO_OK, tx->Write(data + done, n));
        done += static_cast<size_t>(n);
    }
    // Waits for the ring to run empty before going idle, so that the capture compared below has
    // had all the data passed on to it. A failing GetLoad ends the wait too.
    while (tx->GetLoad(load) == NURVO_OK && load > 0)
        XpUtil::USleep(100);
    ASSERT_EQ(NURVO_OK, tx->SetTxControl(KyPalCDMAC_Tx::TX_IDLE));
    EXPECT_TRUE(ReadBytes(PathOf("out.ts")) == expected);
    // The ring is empty and not idle now, so neither a lack of room nor the idle state can be the
    // reason for the two refusals that follow.
    ASSERT_EQ(NURVO_OK, tx->SetTxControl(KyPalCDMAC_Tx::TX_HOLD));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, tx->Write(data, 6));
    EXPECT_EQ(NURVO_E_INVALID_BUF, tx->Write(data + 2, 4));
}

TEST_F(KyPalDataPathTest, TransmitControlSendsItsRequests)
{
    Open("[function AF_DMA]\nport = 2\nblocks = BC_CDMAC_2\n[block BC_CDMAC_2]\ncode = 4\n");
    KyPalCDMAC_Tx* tx = Pal<KyPalCDMAC_Tx>(KY_AF_DMA, 1);
    ASSERT_NE(nullptr, tx);
    ASSERT_EQ(NURVO_OK, tx->Init(4096));
    struct Step
    {
        int m_To;
        std::vector<std::pair<int, int>> m_Requests;    // command, word
    };
    // Each row starts from the control the row before it left, so the order matters. Command 13
    // goes out only when leaving idle and command 10 only when sending starts or stops. That is
    // why idle to send takes both, 13 first, while hold to idle takes none.
    const Step steps[] = {
        {KyPalCDMAC_Tx::TX_HOLD, {{13, 0}}},
        {KyPalCDMAC_Tx::TX_SEND, {{10, 2}}},
        {KyPalCDMAC_Tx::TX_HOLD, {{10, 0}}},
        {KyPalCDMAC_Tx::TX_IDLE, {}},
        {KyPalCDMAC_Tx::TX_SEND, {{13, 0}, {10, 2}}},
        {KyPalCDMAC_Tx::TX_IDLE, {{10, 0}}},
    };
    for (const Step& step : steps)
    {
        ClearSeen();
        Tap();
        ASSERT_EQ(NURVO_OK, tx->SetTxControl(step.m_To));
        const std::vector<SeenRequest> seen = Seen();
        // Must be an ASSERT, because the loop below indexes the expected list by the number of
        // requests seen.
        ASSERT_EQ(step.m_Requests.size(), seen.size()) << "to " << step.m_To;
        for (size_t i = 0; i < seen.size(); ++i)
        {
            EXPECT_EQ(step.m_Requests[i].first, seen[i].Command());
            EXPECT_EQ(step.m_Requests[i].second, seen[i].At<int32_t>(16));
        }
    }
    // A failing offset request keeps the control idle.
    Tap(FailWith(0xC020CD66, -65541));
    // The last row left the control idle, so going to send has to begin with command 13, as in the
    // fifth row, and that request now fails.
    EXPECT_NE(NURVO_OK, tx->SetTxControl(KyPalCDMAC_Tx::TX_SEND));
    int control = 0;
    tx->GetTxControl(control);
    EXPECT_EQ(KyPalCDMAC_Tx::TX_IDLE, control);
}

TEST_F(KyPalDataPathTest, PipesLoopOnTheirPort)
{
    Open("[function AF_NW]\nport = 1\nblocks = DF_NW_1\n[block DF_NW_1]\ncode = 46\n");
    KyAf& af = Af(KY_AF_NW, 0);
    KyProxy* proxy = af.Proxies().Get(KyProxyId(KY_PROXY_NW, ""));
    ASSERT_NE(nullptr, proxy);
    // Two layers are built on one proxy and held by the test itself, because it needs both
    // directions at once and later destroys one of them to watch the requests that causes.
    std::unique_ptr<KyPalPipe_Nw> rx(new KyPalPipe_Nw(*proxy));
    std::unique_ptr<KyPalPipe_Nw> tx(new KyPalPipe_Nw(*proxy));
    // PIPE_NONE is refused as the first choice but accepted as the second, as the transmit side
    // shows two lines on.
    EXPECT_EQ(NURVO_E_INVALID_ARG, rx->AttachPipe(KyPalPipe_Nw::PIPE_NONE, KyPalPipe_Nw::PIPE_RX_0));
    ASSERT_EQ(NURVO_OK, rx->AttachPipe(KyPalPipe_Nw::PIPE_RX_0, KyPalPipe_Nw::PIPE_RX_1));
    ASSERT_EQ(NURVO_OK, tx->AttachPipe(KyPalPipe_Nw::PIPE_TX_2, KyPalPipe_Nw::PIPE_NONE));
    EXPECT_EQ(NURVO_E_ATTACHED, tx->AttachPipe(KyPalPipe_Nw::PIPE_TX_2, KyPalPipe_Nw::PIPE_NONE));
    int size = 0;
    // The size is rounded up and handed back: 5000 becomes 8192, while 65536 further down needs no
    // rounding. A second allocation is refused while the first is held.
    ASSERT_EQ(NURVO_OK, rx->AllocateSharedBuffer(5000, size));
    EXPECT_EQ(8192, size);
    EXPECT_EQ(NURVO_E_INIT_ERROR, rx->AllocateSharedBuffer(5000, size));
    ASSERT_EQ(NURVO_OK, tx->AllocateSharedBuffer(65536, size));
    // Each direction moves only its own end of the buffer: a receive pipe has no write offset to
    // set, and a transmit pipe no read offset.
    EXPECT_EQ(NURVO_E_INVALID_MODE, rx->SetWriteOffset(0));
    EXPECT_EQ(NURVO_E_INVALID_MODE, tx->SetReadOffset(0));
    int free = 0;
    int contiguous = 0;
    ASSERT_NE(nullptr, tx->GetTxWritePointer(free, contiguous));
    // An empty transmit buffer offers 65,532 bytes, four fewer than its size.
    EXPECT_EQ(65536 - 4, free);
    ASSERT_EQ(NURVO_OK, rx->SetOperationalMode(KY_OPMODE_RUN));
    ASSERT_EQ(NURVO_OK, tx->SetOperationalMode(KY_OPMODE_RUN));

    std::vector<uint32_t> words(256 * 1024);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint32_t>(i * 2654435761u);
    const uint8_t* sent = reinterpret_cast<const uint8_t*>(words.data());
    const size_t total = words.size() * 4;
    std::vector<uint8_t> received;
    size_t written = 0;
    // One thread serves both ends, so each turn writes only what fits and reads only what is
    // there. The 1 MiB sent is 128 times the receive buffer, which therefore wraps again and
    // again.
    while (received.size() < total)
    {
        if (written < total && tx->GetTxWritePointer(free, contiguous) != nullptr && free > 0)
        {
            // The size comes from the total free space and not from the contiguous part, which
            // leaves it to Write to carry the copy over the end of the buffer.
            const int n = std::min<int>(free, static_cast<int>(total - written)) & ~3;
            ASSERT_EQ(NURVO_OK, tx->Write(sent + written, n));
            written += static_cast<size_t>(n);
        }
        int load = 0;
        const uint8_t* data = rx->GetRxReadPointer(load, contiguous);
        ASSERT_NE(nullptr, data);
        // The pointer is valid even when nothing has arrived, so only the count tells whether
        // there is data.
        if (contiguous == 0)
        {
            XpUtil::USleep(100);
            continue;
        }
        // Only the contiguous bytes may be read through the pointer; what lies beyond the wrap
        // comes with the next call. The copy has to precede Seek, which gives the space back to be
        // overwritten.
        received.insert(received.end(), data, data + contiguous);
        ASSERT_EQ(NURVO_OK, rx->Seek(contiguous));
    }
    EXPECT_EQ(0, std::memcmp(received.data(), sent, total));
    int load = 0;
    ASSERT_EQ(NURVO_OK, rx->GetLoad(load));
    // Four more than the load just read. Nothing is being sent any more, so the load cannot grow
    // in between.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, rx->Seek(load + 4));

    // Destroying a layer: idle, release, close, in that order.
    const unsigned id = tx->PipeId();
    ClearSeen();
    Tap();
    tx.reset();
    const std::vector<SeenRequest> seen = Seen();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(0xC048CD9Au, seen[0].m_Code);
    EXPECT_EQ(6, seen[0].Command());
    EXPECT_EQ(0, seen[0].At<int32_t>(16));
    EXPECT_EQ(0xC048CD9Au, seen[1].m_Code);
    EXPECT_EQ(2, seen[1].Command());
    EXPECT_EQ(0xC020CD98u, seen[2].m_Code);
    EXPECT_EQ(3, seen[2].Command());
    for (const SeenRequest& request : seen)
        EXPECT_EQ(static_cast<int32_t>(id), request.Uuid());

    // A detached pipe has no id to filter.
    ASSERT_EQ(NURVO_OK, rx->SetOperationalMode(KY_OPMODE_IDLE));
    // The same three steps done by hand, after which the pipe is detached. The filter call then
    // fails before any request is made.
    ASSERT_EQ(NURVO_OK, rx->ReleaseSharedBuffer());
    ASSERT_EQ(NURVO_OK, rx->DetachPipe());
    ClearSeen();
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, rx->SetIpFilter(nullptr, nullptr, nullptr, nullptr, false, false, false, 0, 0));
    EXPECT_TRUE(Seen().empty());
}

// A pipe's shared buffer is left out of child processes while the device
// writes it, and its pages go back to being inherited however the layer
// ends: a later allocation there (the environment of a program being
// started, say) was missing in every child the process forked, which died
// before it could exec.
TEST_F(KyPalDataPathTest, SharedBufferPagesAreInheritedAgainOnceGivenBack)
{
    Open("[function AF_NW]\nport = 1\nblocks = DF_NW_1\n[block DF_NW_1]\ncode = 46\n");
    KyAf& af = Af(KY_AF_NW, 0);
    KyProxy* proxy = af.Proxies().Get(KyProxyId(KY_PROXY_NW, ""));
    ASSERT_NE(nullptr, proxy);
    // The three ways a layer can end: everything given back by hand, detached while still holding
    // the buffer, and destroyed with no call before it. In the last two the layer itself has to
    // restore the pages.
    const struct
    {
        const char* name;
        bool release;
        bool detach;
    } cases[] = {
        {"released, detached, destroyed", true, true},
        {"detached holding it, destroyed", false, true},
        {"destroyed holding it", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<KyPalPipe_Nw> pipe(new KyPalPipe_Nw(*proxy));
        ASSERT_EQ(NURVO_OK, pipe->AttachPipe(KyPalPipe_Nw::PIPE_RX_0, KyPalPipe_Nw::PIPE_NONE));
        int size = 0;
        ASSERT_EQ(NURVO_OK, pipe->AllocateSharedBuffer(5000, size));
        // Kept as a number because it is looked up after the buffer is gone; it must not be used
        // as a pointer then.
        const uintptr_t buffer = reinterpret_cast<uintptr_t>(pipe->GetSharedBufPtr());
        ASSERT_NE(0u, buffer);
        // Finding the flag while the buffer is held shows that the lookup works on this range,
        // which gives the negative result after destruction its meaning.
        EXPECT_TRUE(LeftOutOfChildren(buffer, static_cast<size_t>(size)));
        if (c.release)
        {
            ASSERT_EQ(NURVO_OK, pipe->ReleaseSharedBuffer());
        }
        if (c.detach)
        {
            ASSERT_EQ(NURVO_OK, pipe->DetachPipe());
        }
        pipe.reset();
        EXPECT_FALSE(LeftOutOfChildren(buffer, static_cast<size_t>(size)));
    }
}

TEST_F(KyPalDataPathTest, IpFilterFlagsFollowWhatIsGiven)
{
    Open("[function AF_NW]\nport = 1\nblocks = DF_NW_1\n[block DF_NW_1]\ncode = 46\n");
    KyPalPipe_Nw* pipe = Pal<KyPalPipe_Nw>(KY_AF_NW, 0);
    ASSERT_NE(nullptr, pipe);
    ASSERT_EQ(NURVO_OK, pipe->AttachPipe(KyPalPipe_Nw::PIPE_RX_0, KyPalPipe_Nw::PIPE_NONE));
    const unsigned char source[16] = {0xFE, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const unsigned short port1 = 5000;
    const unsigned short port3 = 6000;
    // The gap in the middle checks that ports keep their places: the first lands at byte 54 and
    // the third at 58, with the slot at 56 left for the missing one.
    const unsigned short* sourcePorts[3] = {&port1, nullptr, &port3};
    ClearSeen();
    Tap();
    ASSERT_EQ(NURVO_OK, pipe->SetIpFilter(source, nullptr, sourcePorts, nullptr, true, true, false, 9, 0));
    const std::vector<SeenRequest> seen = Seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(72u, seen[0].m_InSize);
    // The flag word is 45, so bits 2 and 16 must stay clear. It fills bytes 68 to 71, the last of
    // the 72-byte request.
    EXPECT_EQ(1 + 4 + 8 + 32, seen[0].At<int32_t>(68));
    EXPECT_EQ(0, std::memcmp(&seen[0].m_Request[38], source, 16));
    EXPECT_EQ(5000, seen[0].At<uint16_t>(54));
    EXPECT_EQ(6000, seen[0].At<uint16_t>(58));
    EXPECT_EQ(9, seen[0].At<int32_t>(60));
}

// A network block on the host interface that carries its MAC: the transmit
// pipe's record goes out there with both checksums filled (a peer's UDP
// socket takes it), and that link down reads as no link.
TEST_F(KyPalDataPathTest, HostWirePipeSendsItsRecordsOnTheInterface)
{
    NURVO_REQUIRE_NET_NAMESPACES();
    NetNamespace card, peer;
    ASSERT_TRUE(card.Ok() && peer.Ok());
    // The card's end has the MAC that the card description names below, which is how the block
    // finds its interface. Only the peer's end is given an IP address, as the record brings its
    // own headers.
    ASSERT_TRUE(NetNamespace::AddVethPair(card, "eth1", "02:4e:56:00:09:01", peer, "vb1", "02:00:00:00:0d:01"));
    ASSERT_TRUE(peer.Ip("addr add 10.79.1.2/24 dev vb1"));
    int fd = -1;
    // A socket stays in the network namespace it was created in, so this one can be read later
    // while the thread is in the card's namespace.
    peer.Run([&fd]() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_port = htons(5000);
        inet_pton(AF_INET, "10.79.1.2", &at.sin_addr);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0)
        {
            // A failed bind is turned into -1, so that the check after the lambda catches it; an
            // ASSERT in here would only leave the lambda.
            close(fd);
            fd = -1;
        }
    });
    ASSERT_GE(fd, 0);
    // Ten seconds at most, so a datagram that never arrives fails the test and does not hang it.
    timeval timeout = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

    // Entered before the card is opened, because the interface with its MAC exists only in this
    // namespace.
    NetNamespace::Enter inCard(card);
    ASSERT_TRUE(inCard.Ok());
    Open("[function AF_NW]\nport = 1\nblocks = DF_NW_1\n[block DF_NW_1]\ncode = 46\nmac = 02:4e:56:00:09:01\n"
         "wire = host\n");
    KyAf& af = Af(KY_AF_NW, 0);
    // The pipe layer first: it then serves the proxy too.
    KyPalPipe_Nw* pipe = nullptr;
    ASSERT_EQ(NURVO_OK, af.GetPal(pipe));
    KyProxyNw* network = nullptr;
    ASSERT_EQ(NURVO_OK, af.GetProxy(network));
    ASSERT_EQ(NURVO_OK, pipe->AttachPipe(KyPalPipe_Nw::PIPE_TX_2, KyPalPipe_Nw::PIPE_TX_3));
    int size = 0;
    ASSERT_EQ(NURVO_OK, pipe->AllocateSharedBuffer(1 << 16, size));

    // Descriptor, Ethernet, IPv4 (checksum 0), UDP (a wrong checksum), and
    // 20 payload bytes: a frame of 62 bytes in a record of 80, due at once.
    const char payload[] = "a record's datagram!";
    std::vector<uint8_t> record(80, 0);
    const size_t frame = 14 + 20 + 8 + 20;
    record[0] = record[1] = 0xEE;
    // The record length counts in units of eight bytes, 80 / 8 = 10, while the next byte holds the
    // frame length, 62, in bytes.
    record[2] = 80 / 8;
    record[3] = static_cast<uint8_t>(frame);
    // Both offsets count four-byte words from the start of the record. Byte 44 is the IPv4 source
    // address, word 11, stored shifted as 88; byte 52 is the UDP header, word 13. The 18 bytes in
    // front of the frame are what puts these on word boundaries.
    record[4] = static_cast<uint8_t>(((18 + 14 + 12) / 4) << 3);
    record[5] = (18 + 14 + 20) / 4;
    record[6] = 3;
    record[7] = 2;
    uint8_t* f = &record[18];
    const uint8_t dst[6] = {0x02, 0x00, 0x00, 0x00, 0x0d, 0x01};
    const uint8_t src[6] = {0x02, 0x4e, 0x56, 0x00, 0x09, 0x01};
    std::memcpy(f, dst, 6);
    std::memcpy(f + 6, src, 6);
    f[12] = 0x08;
    // The total length 48 is 20 + 8 + 20, and 17 is UDP. The checksum bytes stay zero, which a
    // receiver would reject for this header, so the block has to fill them.
    const uint8_t ip[20] = {0x45, 0, 0, 48, 0, 0, 0x40, 0, 64, 17, 0, 0, 10, 79, 1, 1, 10, 79, 1, 2};
    std::memcpy(f + 14, ip, 20);
    // Ports 0x1388 are 5000, where the peer listens, and the length 28 covers header and payload.
    // The kernel drops a datagram with a wrong checksum, so its arrival proves that 0x1234 was
    // replaced.
    const uint8_t udp[8] = {0x13, 0x88, 0x13, 0x88, 0, 28, 0x12, 0x34};
    std::memcpy(f + 34, udp, 8);
    std::memcpy(f + 42, payload, 20);
    ASSERT_EQ(NURVO_OK, pipe->Write(record.data(), static_cast<int>(record.size())));
    ASSERT_EQ(NURVO_OK, pipe->SetOperationalMode(KY_OPMODE_RUN));
    char got[64] = {};
    EXPECT_EQ(20, recv(fd, got, sizeof(got), 0));
    EXPECT_EQ(0, std::memcmp(got, payload, 20));
    close(fd);

    bool flag = true;
    KyProxyNw::LinkSpeed speed = 0;
    ASSERT_EQ(NURVO_OK, network->GetLinkSpeed(flag, speed));
    // Checked with the link up first, so the 6 expected after the link goes down is a real change.
    EXPECT_NE(6, speed);
    ASSERT_TRUE(card.Ip("link set eth1 down"));
    ASSERT_EQ(NURVO_OK, network->GetLinkSpeed(flag, speed));
    EXPECT_EQ(6, speed);
    ASSERT_EQ(NURVO_OK, pipe->SetOperationalMode(KY_OPMODE_IDLE));
}

TEST_F(KyPalDataPathTest, SdiReceiveChannelReadsFramesAndDetects)
{
    Open("[function AF_ASISDIRX]\nport = 1\nrole = SDI\nblocks = DF_CHSDIRX_1\n[block DF_CHSDIRX_1]\ncode = 55\n"
         "sdi-status =" + StatusOf(72, 1) + "\n"
         "[function AF_ASISDIRX]\nport = 2\nrole = SDI\nblocks = DF_CHSDIRX_2\n[block DF_CHSDIRX_2]\ncode = 55\n"
         "sdi-status =" + StatusOf(50, 4) + "\n");
    KyPalCHSDIRX* channel = Pal<KyPalCHSDIRX>(KY_AF_ASISDIRX, 0, "SDI");
    ASSERT_NE(nullptr, channel);

    // The owner is "name:pid" unless the caller names one.
    ClearSeen();
    Tap();
    ASSERT_EQ(NURVO_OK, channel->Attach(true));
    std::vector<SeenRequest> seen = Seen();
    ASSERT_EQ(1u, seen.size());
    // Cut to the 64 characters the request holds.
    const std::string owner =
        (XpUtil::GetCurrentProcessName() + ":" + std::to_string(::getpid())).substr(0, 64);
    EXPECT_EQ(owner, std::string(reinterpret_cast<const char*>(&seen[0].m_Request[20])));
    EXPECT_EQ(1, seen[0].At<int32_t>(16));

    // The 625-line standard, a frame of 625 lines of 288 HANC and 1440
    // active symbols.
    KyProxyCHSDIRX::Configuration config;
    config.m_LinkPorts = {1};
    config.m_BufferSize = 8 << 20;
    // 40 ms given as 10000 means the period counts in steps of 4 microseconds.
    config.m_FramePeriod = 10000;           // 40 ms
    config.m_HancSymbols = 288;
    config.m_VideoSymbols = 1440;
    config.m_NumLines = 625;
    config.m_SdiRate = KY_SDIRATE_SD;
    config.m_Interlaced = true;
    int counter = 0, value = 0;
    bool flag = false;
    EXPECT_EQ(NURVO_E_IDLE, channel->WaitForFmtEvent(10, counter, value, flag));
    ASSERT_EQ(NURVO_OK, channel->Configure(config));
    EXPECT_EQ(NURVO_E_INIT_ERROR, channel->Configure(config));
    int size = 0;
    ASSERT_EQ(NURVO_OK, channel->GetDmaBufSize(size));
    EXPECT_EQ(8 << 20, size);
    // The channel does not run yet: a wait sees no event.
    EXPECT_EQ(NURVO_E_TIMEOUT, channel->Proxy()->WaitForFmtEvent(20, counter, value, flag));

    // Without a signal the events come with the flag clear and nothing
    // arrives.
    ASSERT_EQ(NURVO_OK, channel->SetRxControl(KyPalCHSDIRX::RX_RECEIVE));
    ASSERT_EQ(NURVO_OK, channel->WaitForFmtEvent(2000, counter, value, flag));
    EXPECT_FALSE(flag);
    int load = -1;
    ASSERT_EQ(NURVO_OK, channel->GetLoad(load));
    EXPECT_EQ(0, load);

    // A file of two frames on the line: each frame arrives as its header
    // (16 bytes at the 16-byte alignment) and its lines, without the file's
    // header area.
    const MxVidStdPropsSdi sd(KyVideoStandard{NURVO_VIDSTD_625I50, 0}, -1);
    std::vector<Yuv422p10Picture> pictures(2, Yuv422p10Picture(720, 576));
    // Luma 100 in the first picture and 300 in the second, so frames that were swapped or repeated
    // would fail the comparison.
    for (size_t i = 0; i < pictures.size(); ++i)
        std::fill(pictures[i].m_Y.begin(), pictures[i].m_Y.end(), static_cast<uint16_t>(100 + 200 * i));
    ASSERT_TRUE(WriteSdiCodedFile(PathOf("sd.sdi"), sd, 16, pictures, nullptr));
    std::string error;
    ASSERT_TRUE(EmuControl::SetKySdiInput("/dev/KyPcie0", 1, "sd.sdi", "SDI 625I50", error)) << error;
    SdiCodedFileReader file(16);
    ASSERT_TRUE(file.Open(PathOf("sd.sdi")));
    // 16 + 1,360,000 = 1,360,016 bytes, so the 8 MiB buffer has room for six whole frames.
    const int frame = 16 + 625 * 2176;
    std::vector<uint32_t> words(frame / 4);
    uint8_t* buffer = reinterpret_cast<uint8_t*>(words.data());
    int seq = -1;
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(file.Next());
        // A frame period without the signal may come first.
        while (channel->GetLoad(load) == NURVO_OK && load < frame)
            channel->WaitForFmtEvent(1000, counter, value, flag);
        // Peek leaves the read position alone, so the Read after it still starts at the header and
        // takes the full frame.
        ASSERT_EQ(NURVO_OK, channel->Peek(buffer, 16));
        ASSERT_EQ(NURVO_OK, channel->Read(buffer, frame));
        const uint32_t marker = words[0];
        EXPECT_EQ(0xFFEFFBFEu, marker);
        // A 16-bit frame counter, low byte first. It may start anywhere, so only the step between
        // frames is checked, with 0xFFFF followed by 0.
        const int got = buffer[6] | buffer[7] << 8;
        if (seq != -1)
        {
            EXPECT_EQ((seq + 1) & 0xFFFF, got);
        }
        seq = got;
        ASSERT_EQ(0, std::memcmp(buffer + 16, file.Frame().FrameLines(0), static_cast<size_t>(frame - 16)))
            << "frame " << i;
    }
    EXPECT_EQ(NURVO_E_INVALID_SIZE, channel->Seek(size));

    // The status follows the line; without a signal it is the block's.
    KyDetVidStd detected;
    ASSERT_EQ(NURVO_OK, channel->DetectVidStd(detected, false));
    EXPECT_EQ(NURVO_VIDSTD_625I50, detected.m_VidStd.m_VidStd);
    // Taking the input away brings back the status words of the card description, standard 72, and
    // no longer what the line carried.
    ASSERT_TRUE(EmuControl::SetKySdiInput("/dev/KyPcie0", 1, "", "", error)) << error;
    ASSERT_EQ(NURVO_OK, channel->DetectVidStd(detected, false));
    EXPECT_EQ(72, detected.m_VidStd.m_VidStd);
    EXPECT_EQ(-1, detected.m_LinkNr);
    ASSERT_EQ(NURVO_OK, channel->SetRxControl(KyPalCHSDIRX::RX_IDLE));
    ASSERT_EQ(NURVO_OK, channel->Detach());

    // A 4K picture on one 12G link: its link standard with the single-link
    // flag, the 4K standard without.
    KyPalCHSDIRX* quad = Pal<KyPalCHSDIRX>(KY_AF_ASISDIRX, 1, "SDI");
    ASSERT_NE(nullptr, quad);
    // The same signal is asked for twice. With the flag set, 56 is the standard and 50 moves to
    // the full standard; without it, 50 is the standard and 3 the link standard.
    ASSERT_EQ(NURVO_OK, quad->DetectVidStd(detected, true));
    EXPECT_EQ(56, detected.m_VidStd.m_VidStd);
    EXPECT_EQ(-1, detected.m_LinkStd);
    EXPECT_EQ(50, detected.m_VidStdFull.m_VidStd);
    ASSERT_EQ(NURVO_OK, quad->DetectVidStd(detected, false));
    EXPECT_EQ(50, detected.m_VidStd.m_VidStd);
    EXPECT_EQ(3, detected.m_LinkStd);
}

} // namespace
