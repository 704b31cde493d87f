// The PCIe card layer's HD-SDI port, genlock, matrix and audio operations.
#include "Hal/OrbMultiHal.h"
#include "OrbHalFixture.h"

#include <cstring>

namespace {

// Equals REGISTERS_RX in the card that Load writes; the register checks add their offsets to it,
// so both must change together.
constexpr uint32_t Rx = 0x1000;

// Checks port operations of OrbHal from two sides. Register operations are prepared with Poke and
// verified with Reg at offsets from Rx, while driver requests are read from an OrbRequestLog or
// given made-up replies by Put and Reply. Load comes first in tests that use m_Hal; the static
// parameter conversion and the two-instance card do without it.
class OrbHalHdSdiTest : public OrbHalFixture
{
protected:
    // DMA_MEM_ALIGNMENT 64 is what the frame transfer test relies on for its refused address and
    // length. Extra sections go after the port's properties, since those belong to the section
    // they stand in.
    void Load(const std::string& sections = std::string())
    {
        WriteCards(Card("property = DMA_MEM_ALIGNMENT 64\n",
                        "[port 1]\ncaps = INPUT OUTPUT SDI HDSDI MATRIX\nio-config = IODIR INPUT\n"
                        "property = REGISTERS_RX 0x1000\nproperty = REGISTERS_TX 0x1100\n"
                        "property = REGISTERS_DMA 0x1200\n" + sections));
        m_Hal = OpenHal(0, 0);
        ASSERT_NE(nullptr, m_Hal);
    }
    uint32_t Reg(uint32_t offset)
    {
        // A recognisable start value, so that a read that leaves it unset does not pass for a
        // register holding 0. EXPECT is used because ASSERT needs a function returning void, as
        // Poke does.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(NURVO_OK, m_Hal->RegRead(offset, value));
        return value;
    }
    void Poke(uint32_t offset, uint32_t value) { ASSERT_EQ(NURVO_OK, m_Hal->RegWrite(offset, value)); }

    // Answers the command of a request family with the reply bytes.
    static OrbRequestLog::Answer Reply(unsigned code, uint32_t command, std::vector<uint8_t> reply)
    {
        // Holds its own copy of the reply, so the caller may change the bytes afterwards without
        // effect until it installs a new answer. The whole reply is copied, so it must not be
        // longer than the request's argument.
        return [code, command, reply](const OrbLoggedRequest& request, void* argument, int& result) {
            if (request.m_Code != code || request.Command() != command)
                return false;
            std::memcpy(argument, reply.data(), reply.size());
            result = 0;
            return true;
        };
    }
    template <class T>
    static void Put(std::vector<uint8_t>& bytes, size_t offset, T value)
    {
        // Grows the reply with zero bytes when the value reaches past its end, so a reply can be
        // built from an empty vector. The copy works for offsets of any alignment.
        if (bytes.size() < offset + sizeof(T))
            bytes.resize(offset + sizeof(T), 0);
        std::memcpy(&bytes[offset], &value, sizeof(T));
    }

    std::unique_ptr<OrbHal> m_Hal;
};

TEST_F(OrbHalHdSdiTest, LedsOfThePort)
{
    Load();
    // The low four bits change and the upper ones stay. State 4 turns 0xF6 into 0xF9, so bits are
    // cleared as well as set. State 5 differs: it clears bit 0 and leaves the other three as they
    // were, 0xFF becoming 0xFE.
    const struct
    {
        int m_State;
        uint32_t m_Before;
        uint32_t m_After;
    } cases[] = {{3, 0xF0, 0xF7}, {4, 0xF6, 0xF9}, {1, 0xFC, 0xF3}, {5, 0xFF, 0xFE}, {0, 0xFE, 0xF1}};
    for (const auto& c : cases)
    {
        Poke(Rx + 0x0C, c.m_Before);
        EXPECT_EQ(NURVO_OK, m_Hal->HdLedControl(c.m_State));
        EXPECT_EQ(c.m_After, Reg(Rx + 0x0C)) << c.m_State;
    }
}

TEST_F(OrbHalHdSdiTest, TransportStreamRateAndModes)
{
    Load();
    ASSERT_EQ(NURVO_OK, m_Hal->HdTxTsRateSet(27000000));
    // 536870912 is 2 to the power 29: the register holds a scaled value and not the rate. Reading
    // it back must still give exactly 27000000.
    EXPECT_EQ(536870912u, Reg(Rx + 0x7C));
    int rate = 0;
    ASSERT_EQ(NURVO_OK, m_Hal->HdTxTsRateGet(rate));
    EXPECT_EQ(27000000, rate);

    const int modes[] = {19 | (1 << 25), 17, 20 | (1 << 24), 25};
    for (int mode : modes)
    {
        // Sets the low five bits, which lie outside the mode's fields and must come through the
        // mode change untouched.
        Poke(Rx, 0x1F);
        ASSERT_EQ(NURVO_OK, m_Hal->HdRxModeTsSet(mode));
        int read = 0;
        ASSERT_EQ(NURVO_OK, m_Hal->HdRxModeTsGet(read));
        EXPECT_EQ(mode, read);
        EXPECT_EQ(0x1Fu, Reg(Rx) & 0x1F);
    }
    Poke(Rx, 0);
    ASSERT_EQ(NURVO_OK, m_Hal->HdRxModeTsSet(19 | (1 << 25)));
    // Mode 19 is stored as 2 in the field from bit 21, and the flag in bit 25 of the mode appears
    // as 3 in the field from bit 24. The refused mode 21 must leave this value as it is.
    EXPECT_EQ((2u << 21) | (3u << 24), Reg(Rx));
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Hal->HdRxModeTsSet(21));
    EXPECT_EQ((2u << 21) | (3u << 24), Reg(Rx));
    // A field value of 5 corresponds to no mode, so reading it is an error and not a guess.
    Poke(Rx, 5u << 21);
    int mode = 0;
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Hal->HdRxModeTsGet(mode));
}

TEST_F(OrbHalHdSdiTest, ReceiveBlockFieldsAndRefusals)
{
    Load();
    int value = 0;
    Poke(Rx, 0);
    ASSERT_EQ(NURVO_OK, m_Hal->HdIoDirGet(value));
    // A register of 0 reads as direction 2, not as 0.
    EXPECT_EQ(2, value);
    ASSERT_EQ(NURVO_OK, m_Hal->HdIoDirSet(1));
    ASSERT_EQ(NURVO_OK, m_Hal->HdIoDirGet(value));
    EXPECT_EQ(1, value);
    EXPECT_EQ(NURVO_E_INTERNAL, m_Hal->HdRxTxControlSet(3));
    // The value 3 is refused both ways: as an argument above, and here when it is found in the two
    // bits from bit 15.
    Poke(Rx, 3u << 15);
    EXPECT_EQ(NURVO_E_INTERNAL, m_Hal->HdRxTxControlGet(value));
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Hal->HdAsiInvertRxSet(1));
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Hal->HdAsiInvertTxSet(2));
    Poke(Rx + 0x08, 1u << 25);
    EXPECT_EQ(NURVO_E_INTERNAL, m_Hal->HdAsiRxPacketSizeGet(value));

    EXPECT_EQ(NURVO_E_INTERNAL, m_Hal->HdSectionBeginAddrSet(2, 1));
    ASSERT_EQ(NURVO_OK, m_Hal->HdSectionRowConfigSet(1, -1, 7));
    // The -1 is cut to its field and does not spill over its neighbour: 0x7FFFF is 0xFFFF with the
    // 7 above it.
    EXPECT_EQ(0x7FFFFu, Reg(Rx + 0x60));
    ASSERT_EQ(NURVO_OK, m_Hal->HdFrameConfig4Set(0x12345, 0x6789));
    // Two 16-bit halves: 0x12345 loses its top digit and fills the low half, and 0x6789 fills the
    // high one.
    EXPECT_EQ(0x67892345u, Reg(Rx + 0x70));
}

TEST_F(OrbHalHdSdiTest, SerializerSpiAndItsTimeOut)
{
    Load();
    // The serializer's registers are 16 bits wide, so 0x1ABCD reads back as 0xABCD.
    ASSERT_EQ(NURVO_OK, m_Hal->HdGs29xxSpiWrite(0x12, 0x1ABCD));
    int value = 0;
    ASSERT_EQ(NURVO_OK, m_Hal->HdGs29xxSpiRead(0x12, value));
    EXPECT_EQ(0xABCD, value);
    m_Hal.reset();

    // This card fixes the register at Rx + 0x80 to 0x7FFFFFFF, with bit 31 never set. The read has
    // to give up with NURVO_E_TIMEOUT instead of polling for ever.
    RewriteCards(Card("", "[port 1]\ncaps = INPUT SDI HDSDI\nproperty = REGISTERS_RX 0x1000\n"
                          "[register 0x1080]\nreads = 0x7FFFFFFF\n"));
    m_Hal = OpenHal(0, 0);
    ASSERT_NE(nullptr, m_Hal);
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Hal->HdGs29xxSpiRead(1, value));
}

TEST_F(OrbHalHdSdiTest, AsiControlValuesAreMappedOrRefused)
{
    Load();
    OrbRequestLog log;
    // Receive values 0 and 1 are sent as they are. Transmit values 1, 2 and 3 become 0, 1 and 3,
    // which is a table and not a fixed offset. A refused value must not produce a request.
    const struct
    {
        bool m_Tx;
        int m_Control;
        int m_Sent;     // -1: refused
    } cases[] = {{false, 0, 0}, {false, 1, 1}, {false, 2, -1}, {true, 1, 0},
                 {true, 2, 1},  {true, 3, 3},  {true, 0, -1},  {true, 4, -1}};
    for (const auto& c : cases)
    {
        log.Clear();
        const NURVO_RESULT result = c.m_Tx ? m_Hal->HdAsiTxCtrlSet(c.m_Control) : m_Hal->HdAsiRxCtrlSet(c.m_Control);
        std::vector<OrbLoggedRequest> sent = log.Of(ORB_IOCTL_MATRIX_CMD);
        if (c.m_Sent < 0)
        {
            EXPECT_EQ(NURVO_E_INVALID_ARG, result);
            EXPECT_TRUE(sent.empty());
            continue;
        }
        EXPECT_EQ(NURVO_OK, result);
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(ORB_MATRIX_CMD_ASI_CONTROL, sent[0].Command());
        EXPECT_EQ(c.m_Sent, sent[0].Word<int32_t>(8));
    }

    log.Clear();
    ASSERT_EQ(NURVO_OK, m_Hal->HdMatrixStart(77, false, true, 3, 4, 5, true));
    std::vector<OrbLoggedRequest> start = log.Of(ORB_IOCTL_MATRIX_CMD);
    ASSERT_EQ(1u, start.size());
    EXPECT_EQ(77, start[0].Word<int64_t>(8));
    // The flags word is 7 although the first of the three booleans is false, so it is not a plain
    // copy of them. The 3 passed ahead of 4 and 5 travels behind them, at byte 28.
    EXPECT_EQ(7u, start[0].Word<uint32_t>(16));
    EXPECT_EQ(4u, start[0].Word<uint32_t>(20));
    EXPECT_EQ(5u, start[0].Word<uint32_t>(24));
    EXPECT_EQ(3u, start[0].Word<uint32_t>(28));
}

TEST_F(OrbHalHdSdiTest, DmaParametersOfTransferSetups)
{
    KyMatrixMemTrSetup setup;
    // Wider than 32 bits, so a frame number cut to one word would show.
    setup.m_Frame = 0x1122334455ull;
    setup.m_StartLine = 6;
    setup.m_NumLines = 7;
    setup.m_TrType = 4;
    setup.m_DataFormat = 128;
    setup.m_Mode = 4;
    setup.m_Scaling = 3;
    setup.m_Stream = 3;
    setup.m_Stride = 9;
    _OrbIoctlMatrixCmdDmaCommonPars pars;
    ASSERT_EQ(NURVO_OK, OrbHal::InitOrbIoctlMatrixCmdDmaCommonPars(setup, pars));
    EXPECT_EQ(0x1122334455ull, pars.m_Field0);
    // The driver has codes of its own: transfer type 4 becomes 7, mode 4 becomes 2 and scaling 3
    // becomes 6.
    EXPECT_EQ(7u, pars.m_TransferType);
    EXPECT_EQ(2u, pars.m_SampleSize);
    EXPECT_EQ(1u, pars.m_DataKind[0]);
    EXPECT_EQ(0u, pars.m_DataKind[1]);
    EXPECT_EQ(2u, pars.m_LineMode);
    EXPECT_EQ(6u, pars.m_Scaling);
    EXPECT_EQ(9u, pars.m_Field10);

    // Each entry spoils one field of an otherwise accepted setup through a member pointer, so the
    // refusal can be put down to that field.
    const struct
    {
        int KyMatrixMemTrSetup::*m_Field;
        int m_Value;
    } refused[] = {{&KyMatrixMemTrSetup::m_TrType, 7},     {&KyMatrixMemTrSetup::m_DataFormat, 48},
                   {&KyMatrixMemTrSetup::m_Mode, 5},       {&KyMatrixMemTrSetup::m_Scaling, 0},
                   {&KyMatrixMemTrSetup::m_Stream, -1}};
    for (const auto& r : refused)
    {
        KyMatrixMemTrSetup bad = setup;
        bad.*r.m_Field = r.m_Value;
        EXPECT_EQ(NURVO_E_INTERNAL, OrbHal::InitOrbIoctlMatrixCmdDmaCommonPars(bad, pars)) << r.m_Value;
    }
    // Types 5 and 6 need nothing after the type.
    KyMatrixMemTrSetup frame = setup;
    frame.m_TrType = 5;
    frame.m_DataFormat = 0;
    ASSERT_EQ(NURVO_OK, OrbHal::InitOrbIoctlMatrixCmdDmaCommonPars(frame, pars));
    EXPECT_EQ(3u, pars.m_TransferType);
}

TEST_F(OrbHalHdSdiTest, FrameTransfersGoOnForTheRestAndRefuseWhatCannotBe)
{
    Load();
    // Aligned to the card's DMA_MEM_ALIGNMENT, so that buffer + 4 below is sure to be misaligned.
    alignas(64) static char buffer[512];
    KyMatrixMemTrSetup setup;
    setup.m_TrType = 5;
    setup.m_Extra = 42;

    // Each request moves at most 192 bytes.
    OrbRequestLog log;
    log.SetAnswer([](const OrbLoggedRequest& request, void* argument, int& result) {
        if (request.m_Code != ORB_IOCTL_MATRIX_CMD || (request.Command() != ORB_MATRIX_CMD_READ &&
                                                       request.Command() != ORB_MATRIX_CMD_WRITE))
            return false;
        // The bytes still wanted are at offset 72 of the request. 192 is a multiple of 64, so the
        // continuations start aligned as well.
        const int32_t length = request.Word<int32_t>(72);
        const int32_t count = length < 192 ? length : 192;
        std::memcpy(argument, &count, sizeof(count));
        result = 0;
        return true;
    });
    int length = 512;
    ASSERT_EQ(NURVO_OK, m_Hal->HdMatrixRead(buffer, length, setup));
    EXPECT_EQ(512, length);
    std::vector<OrbLoggedRequest> reads = log.Of(ORB_IOCTL_MATRIX_CMD);
    // 512 bytes go as 192, 192 and 128. The third request therefore starts at 384 and asks for
    // 128, and still carries m_Extra.
    ASSERT_EQ(3u, reads.size());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer + 384), reads[2].Word<uint64_t>(64));
    EXPECT_EQ(128, reads[2].Word<int32_t>(72));
    EXPECT_EQ(42, reads[2].Word<int32_t>(56));

    // Another type takes what one request moved.
    setup.m_TrType = 0;
    length = 512;
    ASSERT_EQ(NURVO_OK, m_Hal->HdMatrixWrite(buffer, length, setup));
    EXPECT_EQ(192, length);

    // A continuation that moves nothing, and a count above the rest.
    for (int32_t reply : {0, 1000})
    {
        log.SetAnswer([reply](const OrbLoggedRequest& request, void* argument, int& result) {
            if (request.m_Code != ORB_IOCTL_MATRIX_CMD)
                return false;
            const int32_t count = request.Word<int32_t>(72) == 512 ? 64 : reply;
            std::memcpy(argument, &count, sizeof(count));
            result = 0;
            return true;
        });
        setup.m_TrType = 6;
        length = 512;
        EXPECT_EQ(NURVO_E_DEV_DRIVER, m_Hal->HdMatrixWrite(buffer, length, setup)) << reply;
        EXPECT_EQ(512, length);
    }
    length = 512;
    EXPECT_EQ(NURVO_E_INVALID_BUF, m_Hal->HdMatrixRead(buffer + 4, length, setup));
    length = 100;
    // 100 is not a multiple of the alignment of 64.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Hal->HdMatrixRead(buffer, length, setup));
}

TEST_F(OrbHalHdSdiTest, AudioStatusAndExtractionModes)
{
    Load();
    OrbRequestLog log;
    std::vector<uint8_t> reply(sizeof(_OrbIoctlAudChanStatusOutput), 0);
    Put<uint32_t>(reply, 0, 2);
    // Entry 0: channel 3, valid, word 9, kind -1, 2 bytes; entry 1: 25 bytes.
    const int32_t first[5] = {3, 1, 9, -1, 2};
    for (int i = 0; i < 5; ++i)
        Put<int32_t>(reply, 4 + 4 * static_cast<size_t>(i), first[i]);
    reply[24] = 0xAB;
    reply[25] = 0xCD;
    // An entry takes 44 bytes: five words, then 24 data bytes. Entry 1 starts at 4 + 44, and its
    // fifth word, the data length, claims 25, one more than fits. The call fails, yet both entries
    // are in the vector and the first is fully decoded, its kind of -1 given as 3.
    Put<int32_t>(reply, 4 + 44 + 16, 25);
    log.SetAnswer(Reply(ORB_IOCTL_GEN_CMD, ORB_GEN_CMD_AUDIO_CHAN_STATUS, reply));
    std::vector<KyAudChanStatus> status;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, m_Hal->GetAudChanStatus(0, status));
    ASSERT_EQ(2u, status.size());
    EXPECT_EQ(3, status[0].m_ChanIdx);
    EXPECT_TRUE(status[0].m_Valid);
    EXPECT_EQ(9, status[0].m_Value);
    EXPECT_EQ(3, status[0].m_Kind);
    EXPECT_EQ(2, status[0].m_DataLength);
    EXPECT_EQ(0xCD, status[0].m_Data[1]);

    Put<uint32_t>(reply, 0, 33);
    log.SetAnswer(Reply(ORB_IOCTL_GEN_CMD, ORB_GEN_CMD_AUDIO_CHAN_STATUS, reply));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, m_Hal->GetAudChanStatus(0, status));
    // Removes the made-up answer, so the emulated driver itself handles the extraction modes
    // below.
    log.SetAnswer(nullptr);

    log.Clear();
    std::vector<KyAudExtractMode> nine(9, KY_AUD_EXTRACT_1);
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Hal->AudChanExtractModeSet(-1, nine));
    EXPECT_TRUE(log.Of(ORB_IOCTL_SDIAV_CMD).empty());
    const std::vector<KyAudExtractMode> modes = {KY_AUD_EXTRACT_2, KY_AUD_EXTRACT_1,
                                                 static_cast<KyAudExtractMode>(7)};
    ASSERT_EQ(NURVO_OK, m_Hal->AudChanExtractModeSet(-1, modes));
    std::vector<OrbLoggedRequest> set = log.Of(ORB_IOCTL_SDIAV_CMD);
    ASSERT_EQ(1u, set.size());
    // Port -1 stands for the port the layer was opened on, here 0.
    EXPECT_EQ(0, set[0].Word<int32_t>(4));
    EXPECT_EQ(3, set[0].Word<int32_t>(8));
    EXPECT_EQ(1, set[0].Word<int32_t>(16));
    EXPECT_EQ(2, set[0].Word<int32_t>(44));
    // The modes start at byte 44, so this is the third one. The unknown 7 is sent as 0 and reads
    // back as KY_AUD_EXTRACT_NONE.
    EXPECT_EQ(0, set[0].Word<int32_t>(44 + 8));
    std::vector<KyAudExtractMode> read;
    ASSERT_EQ(NURVO_OK, m_Hal->AudChanExtractModeGet(-1, read));
    ASSERT_EQ(3u, read.size());
    EXPECT_EQ(KY_AUD_EXTRACT_2, read[0]);
    EXPECT_EQ(KY_AUD_EXTRACT_NONE, read[2]);

    std::vector<unsigned char> data(4096);
    int length = -1;
    // The caller has to offer 4096 bytes whatever the packet's size; one byte less is refused. A
    // driver length of 5000 would exceed them and is refused as well.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, m_Hal->SdiAvRxGetSmpte2020(0, data.data(), 4095, length));
    std::vector<uint8_t> smpte(sizeof(_OrbIoctlSmpte2020Output), 0);
    Put<int32_t>(smpte, 0, 5000);
    log.SetAnswer(Reply(ORB_IOCTL_SDIAV_CMD, ORB_SDIAV_CMD_SMPTE2020_READ, smpte));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, m_Hal->SdiAvRxGetSmpte2020(0, data.data(), 4096, length));
    Put<int32_t>(smpte, 0, 3);
    // The data follows the four-byte length, so byte 6 of the reply arrives as data[2].
    smpte[6] = 0x5A;
    log.SetAnswer(Reply(ORB_IOCTL_SDIAV_CMD, ORB_SDIAV_CMD_SMPTE2020_READ, smpte));
    ASSERT_EQ(NURVO_OK, m_Hal->SdiAvRxGetSmpte2020(0, data.data(), 4096, length));
    EXPECT_EQ(3, length);
    EXPECT_EQ(0x5A, data[2]);
}

TEST_F(OrbHalHdSdiTest, GenlockRequestsConvertAndCheckTheState)
{
    Load();
    OrbRequestLog log;
    // The driver's states 2 and 3 are passed on, and the others tried, 0 and 4, become 1.
    const struct
    {
        int32_t m_Driver;
        int m_State;
    } states[] = {{2, 2}, {3, 3}, {0, 1}, {4, 1}};
    for (const auto& s : states)
    {
        std::vector<uint8_t> reply;
        Put<int32_t>(reply, 0, s.m_Driver);
        Put<int32_t>(reply, 4, 0x014C);
        // This request is matched by its code alone, so Reply, which also compares a command, is
        // not used.
        log.SetAnswer([reply](const OrbLoggedRequest& request, void* argument, int& result) {
            if (request.m_Code != ORB_IOCTL_GET_GENLOCK_STATE)
                return false;
            std::memcpy(argument, reply.data(), reply.size());
            result = 0;
            return true;
        });
        int state = 0;
        int vidStd = 0;
        ASSERT_EQ(NURVO_OK, m_Hal->GetGenlockState(state, vidStd));
        EXPECT_EQ(s.m_State, state);
        EXPECT_EQ(NURVO_VIDSTD_1080I50, vidStd);
    }

    std::vector<uint8_t> props;
    const int32_t words[6] = {1, 3, 0x014C, -1, 5, 6};
    for (int i = 0; i < 6; ++i)
        Put<int32_t>(props, 4 * static_cast<size_t>(i), words[i]);
    log.SetAnswer(Reply(ORB_IOCTL_GEN_CMD, ORB_GEN_CMD_GENREF_PROPS_GET, props));
    KyGenRefProps got;
    // State 3 is valid for GetGenlockState but not for the reference properties, whether it comes
    // from the driver or, as below, from the caller. The caller's is refused before a request is
    // made.
    EXPECT_EQ(NURVO_E_INTERNAL, m_Hal->GenRefPropsGet(got));
    log.SetAnswer(nullptr);
    log.Clear();
    KyGenRefProps bad;
    bad.m_State = 3;
    EXPECT_EQ(NURVO_E_INTERNAL, m_Hal->GenRefPropsNotify(bad));
    EXPECT_TRUE(log.Of(ORB_IOCTL_GEN_CMD).empty());
    KyGenRefProps good;
    good.m_Port = 0;
    good.m_State = 2;
    good.m_VidStd = NURVO_VIDSTD_1080I50;
    ASSERT_EQ(NURVO_OK, m_Hal->GenRefPropsNotify(good));
    ASSERT_EQ(NURVO_OK, m_Hal->GenRefPropsGet(got));
    EXPECT_EQ(2, got.m_State);
    EXPECT_EQ(NURVO_VIDSTD_1080I50, got.m_VidStd);
}

// Device-wide requests of the two-instance card reach its first instance,
// port requests the instance that owns the port, with its own port number.
TEST_F(OrbHalHdSdiTest, TheTwoInstanceCardRoutesToTheRightInstance)
{
    OrbMultiHal hal;
    ASSERT_EQ(NURVO_OK, hal.Open(std::vector<int>{1, 2}));
    OrbRequestLog log;
    int state = 0;
    int vidStd = 0;
    ASSERT_EQ(NURVO_OK, hal.GetGenlockState(state, vidStd));
    std::vector<OrbLoggedRequest> genlock = log.Of(ORB_IOCTL_GET_GENLOCK_STATE);
    ASSERT_EQ(1u, genlock.size());
    EXPECT_EQ("/dev/Orb1", genlock[0].m_Path);

    KyVideoStandard detected;
    unsigned payload = 0;
    unsigned payload2 = 0;
    KyAspectRatio aspect = KY_AR_UNKNOWN;
    // Ports count from 0 across the whole card. Port 3 is the second port of /dev/Orb2, so its
    // request carries port 1. It has no detected signal, hence the standard converted from -1, the
    // unknown aspect ratio and a payload of 0.
    for (int port : {0, 3})
    {
        log.Clear();
        ASSERT_EQ(NURVO_OK, hal.DetectedVidStd(port, detected, payload, payload2, aspect));
        std::vector<OrbLoggedRequest> sent = log.Of(ORB_IOCTL_GEN_CMD);
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(port == 0 ? "/dev/Orb1" : "/dev/Orb2", sent[0].m_Path);
        EXPECT_EQ(port == 0 ? 0 : 1, sent[0].Word<int32_t>(4));
        EXPECT_EQ(port == 0 ? NURVO_VIDSTD_1080I50 : KyHal::KyVidStd2NurvoVidStd(-1), detected.m_VidStd);
        EXPECT_EQ(port == 0 ? KY_AR_16_9 : KY_AR_UNKNOWN, aspect);
        EXPECT_EQ(port == 0 ? 0x0185C501u : 0u, payload);
    }
}

} // namespace
