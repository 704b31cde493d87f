// The PCIe card layer: the register window, register blocks, DMA, FIFO
// reads, shared buffers, the reference-clock counter and the memory test.
#include "OrbHalFixture.h"

#include "Xp/XpRegIo.h"

#include <cstdlib>

namespace {

// The receive stream of the emulated ports: null transport-stream packets.
uint8_t StreamByte(uint64_t position)
{
    // Sync byte 0x47, packet identifier 0x1FFF across the next two bytes, then 0x10 for payload
    // only with continuity counter 0. The counter stays at 0, so the stream repeats exactly after
    // 188 bytes and a byte follows from its position alone.
    static const uint8_t header[4] = {0x47, 0x1F, 0xFF, 0x10};
    const uint64_t offset = position % 188;
    // Position 191 has offset 3 and gives 0x10, position 192 has offset 4 and gives 0xFF, and
    // position 376 starts the third packet with 0x47.
    return offset < 4 ? header[offset] : 0xFF;
}

// A buffer at an address that is a multiple of 4096 plus the offset.
struct AlignedBuffer
{
    // std::aligned_alloc wants a size that is a multiple of the alignment, so the sum is rounded
    // up to whole pages. A size of 4096 with offset 2 gives 8193 / 4096 * 4096 = 8192 bytes; with
    // offset 0 it stays at 4096.
    explicit AlignedBuffer(size_t size, size_t offset = 0)
        : m_Memory(static_cast<char*>(std::aligned_alloc(4096, (size + offset + 4095) / 4096 * 4096)))
    {
        m_pData = m_Memory + offset;
    }
    ~AlignedBuffer() { std::free(m_Memory); }
    // The buffer owns its memory, so a copy would free the same block twice.
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    // The start of the allocation and the address to free. It differs from m_pData as soon as the
    // offset is not zero, so m_pData must not be passed to std::free.
    char* m_Memory;
    char* m_pData;
};

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class OrbHalRegistersTest : public OrbHalFixture
{};

//-----------------------------------------------------------------------------
// Register window

TEST_F(OrbHalRegistersTest, TheWindowIsMappedThroughTheDriverAndReleasedOnClose)
{
    // The log has to exist before the layer is opened, because the requests checked first are sent
    // during the opening.
    OrbRequestLog log;
    std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
    ASSERT_NE(nullptr, hal);
    std::vector<OrbLoggedRequest> gets = log.Of(ORB_IOCTL_GET_ADDRESS_REGS);
    ASSERT_EQ(2u, gets.size()) << "ask, map, tell the mapped address";
    for (const OrbLoggedRequest& get : gets)
    {
        EXPECT_EQ(0, get.Word<int32_t>(0));
        EXPECT_EQ(1, get.Word<int32_t>(4));
    }
    // The first request carries address 0, as nothing is mapped yet. The second carries the
    // address of the finished mapping, which is compared below with the one the layer hands out.
    EXPECT_EQ(0u, gets[0].Word<uint64_t>(8));
    const uint64_t mapped = gets[1].Word<uint64_t>(8);
    EXPECT_TRUE(XpRegIsEmulated(reinterpret_cast<void*>(static_cast<uintptr_t>(mapped))));

    char* clock = nullptr;
    ASSERT_EQ(NURVO_OK, hal->RefClkRegGet(clock));
    // The caller gets an address inside the layer's own mapping, 0x0C past its start, and not a
    // copy of the counter. It is therefore good only while the layer is open.
    EXPECT_EQ(mapped + 0x0C, reinterpret_cast<uintptr_t>(clock));
    EXPECT_TRUE(log.Of(ORB_IOCTL_RELEASE_ADDRESS_REGS).empty());

    EXPECT_EQ(NURVO_OK, hal->Close());
    std::vector<OrbLoggedRequest> releases = log.Of(ORB_IOCTL_RELEASE_ADDRESS_REGS);
    ASSERT_EQ(1u, releases.size());
    // A release is two 32-bit words, the same pair that the address requests began with, and
    // carries no address.
    EXPECT_EQ(8u, releases[0].m_In.size());
    EXPECT_EQ(0, releases[0].Word<int32_t>(0));
    EXPECT_EQ(1, releases[0].Word<int32_t>(4));
    // The mapping is gone with the window.
    EXPECT_EQ(0xFFFFFFFFu, XpRegRead32(clock));
    uint32_t value = 0;
    // A closed layer must turn the access down by itself, since there is no mapping left to reach.
    EXPECT_NE(NURVO_OK, hal->RegRead(0x0C, value));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, hal->RefClkRegGet(clock));
}

TEST_F(OrbHalRegistersTest, AWindowTheDriverDoesNotTakeBackFailsTheOpen)
{
    OrbRequestLog log;
    // Returning false leaves a request to its usual handling; returning true makes the result set
    // here the answer. Letting address 0 through means that the window is already mapped when the
    // refusal comes, so the opening fails at its second step.
    log.SetAnswer([](const OrbLoggedRequest& request, void*, int& result) {
        if (request.m_Code != ORB_IOCTL_GET_ADDRESS_REGS || request.Word<uint64_t>(8) == 0)
            return false;
        result = -65547;
        return true;
    });
    // Opened directly and not through OpenHal, which hands back a pointer, because the result code
    // of the failed opening is what counts here.
    OrbHal hal;
    EXPECT_EQ(NURVO_E_OUT_OF_RESOURCES, hal.Open(0, 0, false));
    uint32_t value = 0;
    // After the failed opening no half-open window may be left behind for register accesses.
    EXPECT_NE(NURVO_OK, hal.RegRead(0, value));
}

TEST_F(OrbHalRegistersTest, AWindowIsUnmappedEvenWhenTheDriverRefusesItsRelease)
{
    // A driver that refuses every release (a removed card): the layer's own
    // mapping still goes, so opening far more layers than the process has
    // room for windows keeps working.
    OrbRequestLog log;
    log.SetAnswer([](const OrbLoggedRequest& request, void*, int& result) {
        if (request.m_Code != ORB_IOCTL_RELEASE_ADDRESS_REGS)
            return false;
        result = -65547;
        return true;
    });
    for (int i = 0; i < 200; ++i)
    {
        std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
        ASSERT_NE(nullptr, hal) << "open " << i;
        char* clock = nullptr;
        ASSERT_EQ(NURVO_OK, hal->RefClkRegGet(clock));
        // The result is not checked, since the driver refuses the release here. What matters is
        // that the mapping goes all the same, which the stale address shows.
        hal->Close();
        // The window is unmapped: its registers read as nothing.
        EXPECT_EQ(0xFFFFFFFFu, XpRegRead32(clock));
    }
}

//-----------------------------------------------------------------------------
// Transmit control of several ports at once

TEST_F(OrbHalRegistersTest, SeveralPortsChangeTransmitControlOnlyWhenEveryBlockIsKnown)
{
    // Opened without a port, so the ports to change come from the list given to the call and not
    // from the layer.
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    // Ports 1 and 2 of the default card: transmit blocks at 0x1100 and 0x1500.
    const uint32_t controls[2] = {0x1104, 0x1504};
    // Reads the two-bit field in bits 5 and 6: a register value of 0x20 gives 1, and 0x60 gives 3.
    auto field = [&hal](uint32_t reg) {
        uint32_t value = 0;
        EXPECT_EQ(NURVO_OK, hal->RegReadMasked(reg, 0x60, 5, value));
        return value;
    };
    // The preset has bits at both ends of the word and none in the field, so a write of the whole
    // register would show.
    for (uint32_t reg : controls)
        ASSERT_EQ(NURVO_OK, hal->RegWrite(reg, 0x80000001));
    // The list holds indexes from 0, so 0 and 1 are the ports called 1 and 2 above.
    std::vector<int> ports = {0, 1};
    // The argument is not the field value itself: 2 is stored as 1 in the field. 0x80000001 with 1
    // << 5 added gives the 0x80000021 expected below.
    ASSERT_EQ(NURVO_OK, hal->MultiPortTxControlSet(ports, 2));
    for (uint32_t reg : controls)
    {
        EXPECT_EQ(1u, field(reg)) << "hold";
        uint32_t word = 0;
        ASSERT_EQ(NURVO_OK, hal->RegRead(reg, word));
        EXPECT_EQ(0x80000021u, word) << "the other bits stay";
    }

    // A port without a transmit block (none has index 9): nothing is written,
    // not even to the ports before it.
    ports = {0, 1, 9};
    // All blocks have to be looked up before the first write. If each port were written as it was
    // found, ports 0 and 1 would already have changed when index 9 fails.
    EXPECT_NE(NURVO_OK, hal->MultiPortTxControlSet(ports, 1));
    for (uint32_t reg : controls)
        EXPECT_EQ(1u, field(reg));
    // The value 4 is refused although both ports before it in the list are known, while an empty
    // list with the accepted value 3 succeeds with nothing to do.
    EXPECT_EQ(NURVO_E_INTERNAL, hal->MultiPortTxControlSet(ports, 4));
    ports.clear();
    EXPECT_EQ(NURVO_OK, hal->MultiPortTxControlSet(ports, 3));
}

//-----------------------------------------------------------------------------
// Register accessors

TEST_F(OrbHalRegistersTest, EachBlockIsReachedAtItsPlaceInTheWindow)
{
    // Port 2 of the default card: receive 0x1400, transmit 0x1500, DMA 0x1600.
    std::unique_ptr<OrbHal> hal = OpenHal(0, 1);
    ASSERT_NE(nullptr, hal);
    using Write = NURVO_RESULT (OrbHal::*)(uint32_t, uint32_t);
    using Read = NURVO_RESULT (OrbHal::*)(uint32_t, uint32_t&);
    // Each row pairs the accessors of one block with the block's start, so that one loop can run
    // the same check on all four. The general accessors count from the start of the window, hence
    // base 0.
    const struct
    {
        const char* m_Name;
        Write m_Write;
        Read m_Read;
        uint32_t m_Base;
    } blocks[] = {
        {"general", &OrbHal::RegWrite, &OrbHal::RegRead, 0},
        {"receive", &OrbHal::RxRegWrite, &OrbHal::RxRegRead, 0x1400},
        {"transmit", &OrbHal::TxRegWrite, &OrbHal::TxRegRead, 0x1500},
        {"DMA", &OrbHal::DmaRegWrite, &OrbHal::DmaRegRead, 0x1600},
    };
    uint32_t pattern = 0x11110000;
    for (const auto& block : blocks)
    {
        SCOPED_TRACE(block.m_Name);
        // Each block gets a different pattern, 0x11110101 for the first and 0x11110202 for the
        // second, so a value left by an earlier block cannot pass for the new one.
        pattern += 0x101;
        // The raw pointer is needed because std::unique_ptr has no ->* operator.
        ASSERT_EQ(NURVO_OK, (hal.get()->*block.m_Write)(0x30, pattern));
        uint32_t value = 0;
        // Reading back through the general accessor checks the place independently: the transmit
        // register 0x30 must appear at 0x1530. With the block's own accessor alone, a wrong base
        // used by both write and read would go unnoticed.
        EXPECT_EQ(NURVO_OK, hal->RegRead(block.m_Base + 0x30, value));
        EXPECT_EQ(pattern, value);
        EXPECT_EQ(NURVO_OK, (hal.get()->*block.m_Read)(0x30, value));
        EXPECT_EQ(pattern, value);
    }

    // Blocks the card's properties did not give are not there.
    uint32_t value = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->ModRegRead(0, value));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->RfRegWrite(0, 1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->GpsRegReadMasked(0, 1, 0, value));
}

TEST_F(OrbHalRegistersTest, AccessesOutsideTheWindowAreRefused)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
    ASSERT_NE(nullptr, hal);
    // 0xFFFFFFFC is the tricky offset: with the 4 bytes of a register added it wraps to 0 in 32
    // bits, so a check that looks at the end alone would accept it. For a block, the limit applies
    // to base plus offset, 0x1000 + 0xF000 = 0x10000.
    const struct
    {
        uint32_t m_Offset;
        bool m_General;
    } cases[] = {
        {0x10000, true},        // one past the 64 KiB window
        {0xFFFFFFFC, true},
        {0x0E, true},           // not aligned
        {0xF000, false},        // receive block at 0x1000: 0x10000 lies outside
    };
    for (const auto& c : cases)
    {
        // A marker, as a refused read must leave the caller's variable alone.
        uint32_t value = 0x77;
        if (c.m_General)
        {
            EXPECT_EQ(NURVO_E_INVALID_ARG, hal->RegRead(c.m_Offset, value)) << c.m_Offset;
            EXPECT_EQ(NURVO_E_INVALID_ARG, hal->RegWrite(c.m_Offset, 1)) << c.m_Offset;
            EXPECT_EQ(NURVO_E_INVALID_ARG, hal->RegWriteMasked(c.m_Offset, 1, 0, 1)) << c.m_Offset;
        }
        else
            EXPECT_EQ(NURVO_E_INVALID_ARG, hal->RxRegRead(c.m_Offset, value)) << c.m_Offset;
        EXPECT_EQ(0x77u, value);
    }
    uint32_t value = 0;
    // Both reads reach the same register, the last four bytes of the window: 0x1000 + 0xEFFC =
    // 0xFFFC.
    EXPECT_EQ(NURVO_OK, hal->RegRead(0xFFFC, value)) << "the last register";
    EXPECT_EQ(NURVO_OK, hal->RxRegRead(0xEFFC, value));
}

TEST_F(OrbHalRegistersTest, MaskedAccessesTouchOnlyTheirField)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
    ASSERT_NE(nullptr, hal);
    // The value is shifted, cut to the mask and merged with the old bits outside it. In the third
    // row 0xAB << 8 is 0xAB00, the bits kept from 0x12345678 are 0x12340078, and together they
    // give 0x1234AB78. In the fourth, 0x1F << 28 loses its top bit and leaves 0xF0000000.
    const struct
    {
        uint32_t m_Before;
        uint32_t m_Mask;
        uint32_t m_Shift;
        uint32_t m_Value;
        uint32_t m_After;
    } cases[] = {
        {0x00000000, 0x3, 0, 5, 0x1},               // bit 2 of the value lies outside
        {0xFFFFFFFF, 0x3, 0, 0, 0xFFFFFFFC},
        {0x12345678, 0x0000FF00, 8, 0xAB, 0x1234AB78},
        {0x12345678, 0xF0000000, 28, 0x1F, 0xF2345678},
        {0xA5A5A5A5, 0xFFFFFFFF, 0, 0x5A5A5A5A, 0x5A5A5A5A},
        {0x0000FFFF, 0x00FF0000, 40, 0xFF, 0x0000FFFF},     // a shift beyond the word
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ(NURVO_OK, hal->RxRegWrite(0x30, c.m_Before));
        ASSERT_EQ(NURVO_OK, hal->RxRegWriteMasked(0x30, c.m_Mask, c.m_Shift, c.m_Value));
        uint32_t value = 0;
        EXPECT_EQ(NURVO_OK, hal->RxRegRead(0x30, value));
        EXPECT_EQ(c.m_After, value) << std::hex << c.m_Before << " " << c.m_Mask << " " << c.m_Value;
        EXPECT_EQ(NURVO_OK, hal->RxRegReadMasked(0x30, c.m_Mask, c.m_Shift, value));
        // C++ does not define a shift by 32 or more on a 32-bit word, so the expected value for
        // the shift of 40 is given as 0 without shifting.
        EXPECT_EQ(c.m_Shift < 32 ? (c.m_After & c.m_Mask) >> c.m_Shift : 0u, value);
    }
}

//-----------------------------------------------------------------------------
// DMA and FIFO reads

TEST_F(OrbHalRegistersTest, DmaChecksTheBufferAndCarriesPortAddressAndLength)
{
    // With this property set to 1, Read moves its whole length by DMA, which is why one request of
    // 376 bytes is expected below and not a shorter one with a tail.
    WriteCards(Card("property = DMA_READ_UP_TO_LAST_BYTE 1",
                    AsiPort(1) + AsiPort(2, "property = REGISTERS_RX 0x1000\nproperty = REGISTERS_DMA 0x1200\n")));
    std::unique_ptr<OrbHal> hal = OpenHal(0, 1);
    ASSERT_NE(nullptr, hal);
    ASSERT_EQ(4, hal->DmaAlignment());
    AlignedBuffer buffer(4096, 0);
    // Two bytes past a page boundary, which breaks the alignment of 4 while staying even.
    AlignedBuffer odd(4096, 2);
    OrbRequestLog log;

    // Preset to -1 to show that an empty transfer reports 0 and does not leave the count
    // untouched.
    int count = -1;
    EXPECT_EQ(NURVO_OK, hal->ReadDma(buffer.m_pData, 0, &count));
    EXPECT_EQ(0, count);
    count = -1;
    EXPECT_EQ(NURVO_OK, hal->Write(buffer.m_pData, 0, &count));
    EXPECT_EQ(0, count);
    // The length 8 is a proper multiple of 4, so the refusal can come from the address alone. The
    // next pair turns this round, with a good address and the length 6.
    EXPECT_EQ(NURVO_E_INVALID_BUF, hal->ReadDma(odd.m_pData, 8, &count));
    EXPECT_EQ(NURVO_E_INVALID_BUF, hal->Write(odd.m_pData, 8, &count));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, hal->ReadDma(buffer.m_pData, 6, &count));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, hal->Write(buffer.m_pData, 6, &count));
    // -4 passes a test for multiples of 4 and must be caught by its sign. Likewise a null pointer
    // counts as aligned and needs a check of its own.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, hal->ReadDma(buffer.m_pData, -4, &count));
    EXPECT_EQ(NURVO_E_INVALID_BUF, hal->ReadDma(nullptr, 4, &count));
    EXPECT_TRUE(log.All().empty()) << "nothing reaches the driver";

    ASSERT_EQ(NURVO_OK, hal->Read(buffer.m_pData, 376, &count));
    EXPECT_EQ(376, count);
    for (size_t i = 0; i < 376; ++i)
        ASSERT_EQ(StreamByte(i), static_cast<uint8_t>(buffer.m_pData[i])) << i;
    // Sends the first packet of what was just read. The two lengths differ, 376 and 188, so that
    // the statistics below can tell the last transfer from the sum.
    ASSERT_EQ(NURVO_OK, hal->Write(buffer.m_pData, 188, &count));
    EXPECT_EQ(188, count);
    std::vector<OrbLoggedRequest> reads = log.Of(ORB_IOCTL_DMA_READ);
    std::vector<OrbLoggedRequest> writes = log.Of(ORB_IOCTL_DMA_WRITE);
    ASSERT_EQ(1u, reads.size());
    ASSERT_EQ(1u, writes.size());
    for (const OrbLoggedRequest& request : {reads[0], writes[0]})
    {
        EXPECT_EQ(1, request.Word<int32_t>(0)) << "the layer's port";
        // The request holds the port at byte 0, the 64-bit buffer address at byte 8 and the length
        // at byte 16.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.m_pData), request.Word<uint64_t>(8));
    }
    EXPECT_EQ(376, reads[0].Word<int32_t>(16));
    EXPECT_EQ(188, writes[0].Word<int32_t>(16));

    KyDmaStats stats;
    ASSERT_EQ(NURVO_OK, hal->GetLastDmaStats(1, stats));
    // The three numbers are the last length, the number of transfers and their total, 376 + 188 =
    // 564. The empty and refused calls above left no trace in them.
    EXPECT_EQ(188u, stats.m_Stats[0]);
    EXPECT_EQ(2u, stats.m_Stats[1]);
    EXPECT_EQ(564u, stats.m_Stats[2]);
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->GetLastDmaStats(7, stats));
    unsigned transferred = 0;
    ASSERT_EQ(NURVO_OK, hal->DmaTransferCountGet(transferred));
    EXPECT_EQ(188u, transferred);
}

TEST_F(OrbHalRegistersTest, AMatrixPortCountsWhatItsDmaBlockMoved)
{
    // Public port 3 of the two-instance card: sub-device 1, driver port 0.
    std::unique_ptr<OrbHal> hal = OpenHal(2, 0);
    ASSERT_NE(nullptr, hal);
    // The alignment is 16 on this card, not 4. The page-aligned buffer and the length 512 both
    // satisfy it, so the read gets as far as the driver.
    ASSERT_EQ(16, hal->DmaAlignment());
    AlignedBuffer buffer(1024);
    OrbRequestLog log;
    log.SetAnswer([](const OrbLoggedRequest& request, void*, int& result) {
        if (request.m_Code != ORB_IOCTL_DMA_READ)
            return false;
        result = 0;     // the driver moved nothing; the count register says so
        return true;
    });
    // The answer above takes the place of the emulated transfer, so this value is still in the
    // count register when the layer looks. The 96 expected below is neither the 512 asked for nor
    // the 0 returned by the driver.
    ASSERT_EQ(NURVO_OK, hal->DmaRegWrite(0x34, 96));
    int count = -1;
    ASSERT_EQ(NURVO_OK, hal->ReadDma(buffer.m_pData, 512, &count));
    EXPECT_EQ(96, count);
}

TEST_F(OrbHalRegistersTest, WithoutDmaToTheLastByteTheTailComesFromTheFifo)
{
    // The emulated receive FIFO always holds 8 MiB: a read that large finds
    // no more than its length plus 39 bytes there.
    WriteCards(Card("property = DMA_READ_UP_TO_LAST_BYTE 0", AsiPort(1, "property = REGISTERS_RX 0x1000\n")));
    std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
    ASSERT_NE(nullptr, hal);
    const int length = 8 * 1024 * 1024;
    AlignedBuffer buffer(static_cast<size_t>(length));
    OrbRequestLog log;
    int count = 0;
    ASSERT_EQ(NURVO_OK, hal->Read(buffer.m_pData, length, &count));
    // The count covers both parts, although the driver was asked for less.
    EXPECT_EQ(length, count);
    std::vector<OrbLoggedRequest> reads = log.Of(ORB_IOCTL_DMA_READ);
    ASSERT_EQ(1u, reads.size());
    // The FIFO level of 8388608 is below length plus 40, so the last 40 bytes are held back from
    // DMA: 8388608 - 40 = 8388568. The 400 bytes compared next span the seam, 360 from DMA and 40
    // from the FIFO.
    EXPECT_EQ(length - 40, reads[0].Word<int32_t>(16));
    // The DMA part and the FIFO part continue one stream.
    for (size_t i = static_cast<size_t>(length) - 400; i < static_cast<size_t>(length); ++i)
        ASSERT_EQ(StreamByte(i), static_cast<uint8_t>(buffer.m_pData[i])) << i;

    // A smaller read goes by DMA whole.
    log.Clear();
    // Here 4096 + 40 = 4136 bytes are well within the FIFO level, so no tail has to be split off.
    ASSERT_EQ(NURVO_OK, hal->Read(buffer.m_pData, 4096, &count));
    EXPECT_EQ(4096, count);
    reads = log.Of(ORB_IOCTL_DMA_READ);
    ASSERT_EQ(1u, reads.size());
    EXPECT_EQ(4096, reads[0].Word<int32_t>(16));
}

TEST_F(OrbHalRegistersTest, AShortFifoServesTheWholeReadOrItsTail)
{
    // The receive FIFO of port 1 (block 0x1000) holds 64 bytes.
    WriteCards(Card("property = DMA_READ_UP_TO_LAST_BYTE 0",
                    AsiPort(1, "property = REGISTERS_RX 0x1000\n") + "[register 0x1018]\nreads = 64\n"));
    std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
    ASSERT_NE(nullptr, hal);
    AlignedBuffer buffer(1024);
    OrbRequestLog log;
    int count = 0;
    ASSERT_EQ(NURVO_OK, hal->Read(buffer.m_pData, 32, &count));
    EXPECT_EQ(32, count);
    EXPECT_TRUE(log.Of(ORB_IOCTL_DMA_READ).empty()) << "shorter than the tail: all of it from the FIFO";
    // The length is 960. The level of 64 is below 960 + 40, so 920 bytes go by DMA and 40 come
    // from the FIFO. The start at offset 32 keeps the address aligned.
    ASSERT_EQ(NURVO_OK, hal->Read(buffer.m_pData + 32, 1000 - 32 - 8, &count));
    EXPECT_EQ(960, count);
    std::vector<OrbLoggedRequest> reads = log.Of(ORB_IOCTL_DMA_READ);
    ASSERT_EQ(1u, reads.size());
    EXPECT_EQ(920, reads[0].Word<int32_t>(16));
    // 32 + 960 = 992 bytes from three pieces, FIFO, DMA and FIFO again, must join without a gap or
    // a repeat.
    for (size_t i = 0; i < 992; ++i)
        ASSERT_EQ(StreamByte(i), static_cast<uint8_t>(buffer.m_pData[i])) << i;
}

TEST_F(OrbHalRegistersTest, ADirectReadWaitsForTheFifo)
{
    // Successive reads of the level register give these values. A read of 8 bytes has to poll past
    // 0, 4 and 7, the last being one byte short, and may start at 8.
    WriteCards(Card("", AsiPort(1, "property = REGISTERS_RX 0x1000\n") + "[register 0x1018]\nreads = 0 4 7 8\n"));
    std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
    ASSERT_NE(nullptr, hal);
    char buffer[8] = {};
    ASSERT_EQ(NURVO_OK, hal->ReadDirect(buffer, 8));
    EXPECT_EQ(0x47, buffer[0]);
    // The cast matters where char is signed: there the byte 0xFF is -1 and would not equal the int
    // 255.
    EXPECT_EQ(static_cast<char>(0xFF), buffer[7]);
}

TEST_F(OrbHalRegistersTest, ADirectReadFillsOnlyItsLength)
{
    // The default card without its loops: null packets come in.
    std::string cards = EmuControl::DefaultDescription();
    // The search includes the newline before the entry, so it matches at the start of a line. The
    // erase begins after that newline and takes the line with its own newline, which leaves the
    // first newline in place to match a second such line directly below.
    for (size_t at; (at = cards.find("\nfeeds = ")) != std::string::npos;)
        cards.erase(at + 1, cards.find('\n', at + 1) - at);
    WriteCards(cards);
    std::unique_ptr<OrbHal> hal = OpenHal(0, 0);
    ASSERT_NE(nullptr, hal);
    char buffer[16];
    std::memset(buffer, '#', sizeof(buffer));
    // Six is not a multiple of 4, so a copy in whole 32-bit words would spill into bytes 6 and 7,
    // where the '#' filling would show it.
    ASSERT_EQ(NURVO_OK, hal->ReadDirect(buffer, 6));
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(StreamByte(i), static_cast<uint8_t>(buffer[i])) << i;
    for (size_t i = 6; i < sizeof(buffer); ++i)
        EXPECT_EQ('#', buffer[i]) << i;

    // A device-level layer has no receive block to read from.
    std::unique_ptr<OrbHal> device = OpenHal(0);
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device->ReadDirect(buffer, 4));
}

//-----------------------------------------------------------------------------
// Shared buffers

TEST_F(OrbHalRegistersTest, SharedBuffersAreFilledByTheDriver)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0, 2);
    ASSERT_NE(nullptr, hal);
    // The driver is given the address of this storage, so the vector must not be resized or
    // destroyed while the buffer is allocated there.
    std::vector<char> shared(1024, '#');
    OrbRequestLog log;
    ASSERT_EQ(NURVO_OK, hal->SharedBufAlloc(3, 5, 1, static_cast<int>(shared.size()), shared.data()));
    // Offset 100 and length 200 fill bytes 100 to 299. Bytes 99 and 300 are the neighbours on
    // either side and must keep their '#'.
    ASSERT_EQ(NURVO_OK, hal->SharedBufRead(nullptr, 100, 200));
    EXPECT_EQ('#', shared[99]);
    for (size_t i = 0; i < 200; ++i)
        ASSERT_EQ(StreamByte(i), static_cast<uint8_t>(shared[100 + i])) << i;
    EXPECT_EQ('#', shared[300]);
    EXPECT_EQ(NURVO_OK, hal->SharedBufWrite(nullptr, 0, 16));
    // 1000 + 100 = 1100 goes past the 1024 bytes, although the start itself lies inside the
    // buffer.
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->SharedBufRead(nullptr, 1000, 100)) << "beyond the buffer";
    ASSERT_EQ(NURVO_OK, hal->SharedBufFree(5, 1));
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal->SharedBufRead(nullptr, 0, 16));

    std::vector<OrbLoggedRequest> requests = log.Of(ORB_IOCTL_SHARED_BUF_CMD);
    ASSERT_GE(requests.size(), 4u);
    const OrbLoggedRequest& alloc = requests[0];
    // The three request kinds share their first 24 bytes, which are all that a free request has.
    // An allocation and a read add their own fields from byte 24 on, giving 48 and 32 bytes.
    ASSERT_EQ(48u, alloc.m_In.size());
    EXPECT_EQ(ORB_SHBUF_CMD_ALLOC, alloc.Command());
    EXPECT_EQ(2, alloc.Word<int32_t>(4));
    EXPECT_EQ(5, alloc.Word<int32_t>(8));
    EXPECT_EQ(1, alloc.Word<int32_t>(12));
    EXPECT_EQ(3, alloc.Word<int32_t>(24));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(shared.data()), alloc.Word<uint64_t>(32));
    EXPECT_EQ(1024, alloc.Word<int32_t>(40));
    const OrbLoggedRequest& read = requests[1];
    ASSERT_EQ(32u, read.m_In.size());
    EXPECT_EQ(ORB_SHBUF_CMD_READ, read.Command());
    // A null first argument is sent as -1 and 0 in the words where the allocation had 5 and 1.
    EXPECT_EQ(-1, read.Word<int32_t>(8));
    EXPECT_EQ(0, read.Word<int32_t>(12));
    EXPECT_EQ(100, read.Word<int32_t>(24));
    EXPECT_EQ(200, read.Word<int32_t>(28));
    EXPECT_EQ(ORB_SHBUF_CMD_WRITE, requests[2].Command());
    // Index 3 is the read beyond the buffer: unlike the DMA checks, this refusal comes after the
    // request has been sent.
    const OrbLoggedRequest& freed = requests[4];
    ASSERT_EQ(24u, freed.m_In.size());
    EXPECT_EQ(ORB_SHBUF_CMD_FREE, freed.Command());
    EXPECT_EQ(5, freed.Word<int32_t>(8));
}

//-----------------------------------------------------------------------------
// Reference clock

TEST_F(OrbHalRegistersTest, TheReferenceClockReadsItsHighWordAgainWhenTheLowWordWraps)
{
    // A second low word smaller than the first means a wrap, so the high word is read again and
    // paired with the second low word: 0xFFFFFFF0 then 0x10 gives high 1 and low 0x10. Without a
    // wrap the first low word counts, as in the second row. In the third row the top 10 bits of
    // the high word are dropped, and 0xFFC00003 becomes 3.
    const struct
    {
        const char* m_Low;
        const char* m_High;
        uint64_t m_Count;
    } cases[] = {
        {"0xFFFFFFF0 0x10", "0 1", (uint64_t(1) << 32) | 0x10},
        {"0x100 0x200", "5 6", (uint64_t(5) << 32) | 0x100},
        {"7 7", "0xFFC00003", (uint64_t(3) << 32) | 7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Low);
        // Each case needs a new card description and scripted reads that start from their first
        // value, so the fixture is renewed. The framework's own final TearDown then matches the
        // last SetUp.
        TearDown();
        SetUp();
        WriteCards(Card("", AsiPort(1) + "[register 0x0C]\nreads = " + c.m_Low + "\n[register 0x18]\nreads = " +
                                c.m_High + "\n"));
        std::unique_ptr<OrbHal> hal = OpenHal(0);
        ASSERT_NE(nullptr, hal);
        uint64_t count = 0;
        ASSERT_EQ(NURVO_OK, hal->GetRefClkCnt(count));
        EXPECT_EQ(c.m_Count, count);
    }
}

TEST_F(OrbHalRegistersTest, TheReferenceClockCounts)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    uint64_t first = 0;
    uint64_t second = 0;
    ASSERT_EQ(NURVO_OK, hal->GetRefClkCnt(first));
    // The int overload gives the low 32 bits of the count.
    int low = 0;
    ASSERT_EQ(NURVO_OK, hal->GetRefClkCnt(low));
    ASSERT_EQ(NURVO_OK, hal->GetRefClkCnt(second));
    EXPECT_LE(first, second);
    // 32 low bits and the 22 kept bits of the high word make 54 bits.
    EXPECT_LT(second, uint64_t(1) << 54);
    // Compared as unsigned, since a low word with its top bit set would be a negative int.
    EXPECT_LE(static_cast<uint32_t>(first), static_cast<uint32_t>(low));
    char* address = nullptr;
    ASSERT_EQ(NURVO_OK, hal->RefClkRegGet(address));
    // Reads the register straight through the mapping, past the layer's methods. The counter may
    // have moved on since the second reading but not back, and the layer must still be open.
    EXPECT_LE(static_cast<uint32_t>(second), XpRegRead32(address));
}

//-----------------------------------------------------------------------------
// Memory test

TEST_F(OrbHalRegistersTest, MemoryTestInitialisationSelectsMemoriesAndCount)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    // The start of the memory test block. The control register is at 4 and the status register at
    // 8 from here.
    const uint16_t block = 0x3000;
    // The memories go to bit 16 and up, the low 8 bits of the count to the bottom. 0x101 with
    // count 0x1FE gives 0x01010000 + 0x200 + 0xFE = 0x010102FE. Memory 7 asked for alone sets no
    // bit, yet the full set 0x1FF is written whole, bit 23 included.
    const struct
    {
        uint32_t m_Memories;
        int m_Count;
        NURVO_RESULT m_Result;
        uint32_t m_Control;
    } cases[] = {
        {0x1FF, 3, NURVO_OK, 0x1FF0203},
        {0x80, 1, NURVO_OK, 0x201},                           // memory 7 has no select bit
        {0x101, 0x1FE, NURVO_OK, 0x10102FE},
        {0x7F, 2, NURVO_OK, 0x7F0202},
        {0x200, 1, NURVO_E_INVALID_ARG, 0xFFFFFFFF},
        {0x1FF, 0, NURVO_E_INVALID_ARG, 0xFFFFFFFF},
        {0x1FF, -5, NURVO_E_INVALID_ARG, 0xFFFFFFFF},
    };
    for (const auto& c : cases)
    {
        // Bits outside the select and count fields stay as they were.
        ASSERT_EQ(NURVO_OK, hal->RegWrite(block + 4, c.m_Result == NURVO_OK ? 0x00000200 : 0xFFFFFFFF));
        EXPECT_EQ(c.m_Result, hal->MemTestInit(block, c.m_Memories, c.m_Count)) << std::hex << c.m_Memories;
        uint32_t control = 0;
        ASSERT_EQ(NURVO_OK, hal->RegRead(block + 4, control));
        EXPECT_EQ(c.m_Control, control) << std::hex << c.m_Memories;
    }
    ASSERT_EQ(NURVO_OK, hal->RegWrite(block + 4, 0));
    // Takes no block address: start and stop work on the block given to MemTestInit before.
    ASSERT_EQ(NURVO_OK, hal->MemTestStart());
    uint32_t control = 0;
    ASSERT_EQ(NURVO_OK, hal->RegRead(block + 4, control));
    EXPECT_EQ(0x100u, control);
    ASSERT_EQ(NURVO_OK, hal->MemTestStop());
    ASSERT_EQ(NURVO_OK, hal->RegRead(block + 4, control));
    // Starting set bit 8; stopping adds bit 9 and leaves bit 8 as it was, so 0x100 becomes 0x300.
    EXPECT_EQ(0x300u, control);
}

TEST_F(OrbHalRegistersTest, MemoryTestStatusGivesReadinessAndFailedMemories)
{
    std::unique_ptr<OrbHal> hal = OpenHal(0);
    ASSERT_NE(nullptr, hal);
    uint16_t failed = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal->MemTestErrorsGet(failed)) << "no block chosen yet";
    const uint16_t block = 0x3000;
    ASSERT_EQ(NURVO_OK, hal->MemTestInit(block, 0x1FF, 1));

    // Bit 9 marks the result as valid and the failures start at bit 16: 0x00050200 gives 5,
    // memories 0 and 2, while 0x01FF0000 lacks bit 9 and gives 0. All nine bits together come back
    // as 511 with memory 7 in it, though its bit alone gives 0.
    const struct
    {
        uint32_t m_Status;
        uint16_t m_Failed;
    } errors[] = {
        {0x01FF0000, 0},                    // no valid result
        {0x01FF0200, 511},
        {0x00050200, 0x05},
        {0x01000200, 0x100},
        {0x00800200, 0},                    // memory 7 reports nothing
        {0x017F0200, 0x17F},
    };
    for (const auto& e : errors)
    {
        ASSERT_EQ(NURVO_OK, hal->RegWrite(block + 8, e.m_Status));
        // Preset to all ones, so that an expected 0 must really have been written by the call.
        failed = 0xFFFF;
        ASSERT_EQ(NURVO_OK, hal->MemTestErrorsGet(failed));
        EXPECT_EQ(e.m_Failed, failed) << std::hex << e.m_Status;
    }

    ASSERT_EQ(NURVO_OK, hal->RegWrite(block + 8, 0));
    // Even with a timeout of 0 the status is looked at once, so a block that is ready succeeds.
    EXPECT_EQ(NURVO_OK, hal->MemTestWaitReady(0));
    ASSERT_EQ(NURVO_OK, hal->RegWrite(block + 8, 0x100));
    // Bit 8 means not ready. A negative timeout has to end like 0 and must not turn into an
    // endless wait.
    EXPECT_EQ(NURVO_E_TIMEOUT, hal->MemTestWaitReady(0));
    EXPECT_EQ(NURVO_E_TIMEOUT, hal->MemTestWaitReady(-2));
    EXPECT_EQ(NURVO_E_TIMEOUT, hal->MemTestWaitReady(150));

    OrbRequestLog log;
    // The mode goes to the driver as one 32-bit word, 1 for on and 0 for off, and not through the
    // block's registers.
    ASSERT_EQ(NURVO_OK, hal->SetMemoryTestMode(true));
    ASSERT_EQ(NURVO_OK, hal->SetMemoryTestMode(false));
    std::vector<OrbLoggedRequest> modes = log.Of(ORB_IOCTL_SET_MEMTEST_MODE);
    ASSERT_EQ(2u, modes.size());
    EXPECT_EQ(1u, modes[0].Word<uint32_t>(0));
    EXPECT_EQ(0u, modes[1].Word<uint32_t>(0));
}

} // namespace
