// The channel side of the network-device layer against the device stand-in:
// a layer cloned for one port opens the port's stream, moves transport
// streams both ways through IKyHal and spares the SOAP calls its caches
// answer.
#include "ZepChannelFixture.h"
#include "PeerProgram.h"

namespace {

using namespace ZepChannelTests;

// Every test here starts with the fixture's default device already running; a test that needs a
// certain model has to call Start itself instead.
class ZepHalChannelTest : public ZepChannelFixture
{
protected:
    void SetUp() override { Start(); }
};

TEST_F(ZepHalChannelTest, AStreamTheDeviceSendsComesOutOfRead)
{
    std::unique_ptr<ZepHal> inp = Channel(0);
    ASSERT_TRUE(inp);
    char buffer[188 * 50];
    int count = 0;
    EXPECT_EQ(NURVO_E_EXCL_MANDATORY, inp->Read(buffer, sizeof(buffer), &count)) << "no stream yet";
    int control = 0;
    EXPECT_EQ(NURVO_E_EXCL_MANDATORY, inp->RxControlSet(1));
    EXPECT_EQ(NURVO_E_EXCL_MANDATORY, inp->RxControlGet(control));

    ASSERT_EQ("OK", m_Peer.Control("stream 1 generate"));
    ASSERT_EQ("OK", m_Peer.Control("stream 1 rate 10000000"));
    ASSERT_EQ(NURVO_OK, inp->OpenPort(0, true));
    ASSERT_EQ(NURVO_OK, inp->RxModeTsSet(17));
    // Counted after the port is open and the mode is set, so that requests made by those steps
    // don't enter the comparison.
    const size_t controls = Count("KyInp:SetRxControl");
    ASSERT_EQ(NURVO_OK, inp->RxControlSet(1));
    ASSERT_EQ(NURVO_OK, inp->RxControlSet(1));
    EXPECT_EQ(controls + 1, Count("KyInp:SetRxControl")) << "the second is the cached value";
    ASSERT_EQ(NURVO_OK, inp->RxControlGet(control));
    EXPECT_EQ(1, control);

    // 2000 packets in a single Read, which has to fill the buffer completely.
    std::vector<uint8_t> read(188 * 2000);
    ASSERT_EQ(NURVO_OK, inp->Read(reinterpret_cast<char*>(read.data()), static_cast<int>(read.size()), &count));
    EXPECT_EQ(static_cast<int>(read.size()), count);
    // The low four bits of a packet's fourth byte are its continuity counter. The first packet
    // sets the starting value, since reading may begin anywhere in the stream; from there it must
    // rise by one per packet and go from 15 to 0. A lost, doubled or shifted packet breaks the
    // run.
    int cc = read[3] & 0x0F;
    for (size_t p = 0; p < read.size(); p += 188)
    {
        ASSERT_EQ(0x47, read[p]) << p;
        ASSERT_EQ(cc, read[p + 3] & 0x0F) << p;
        cc = (cc + 1) & 0x0F;
    }
    int mode = 0;
    ASSERT_EQ(NURVO_OK, inp->RxModeTsGet(mode));
    EXPECT_EQ(17, mode);
    // The measured rate need not be right at once, so it is polled until it equals the rate given
    // to the generator.
    EXPECT_TRUE(Eventually([&] {
        int rate = 0;
        return inp->RxTsRateBpsGet(rate) == NURVO_OK && rate == 10000000;
    }));

    // Values outside the tables change nothing.
    const size_t before = m_Peer.Requests().size();
    EXPECT_EQ(NURVO_E_DEV_DRIVER, inp->RxModeTsSet(22));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, inp->RxReset(2));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, inp->RxPolarityControl(1));
    EXPECT_TRUE(ChannelOps(before).empty());
    ASSERT_EQ(NURVO_OK, inp->RxControlGet(control));
    EXPECT_EQ(1, control);

    // Closing puts the layer back to where it was before OpenPort: Read gives the same refusal as
    // at the start.
    EXPECT_EQ(NURVO_OK, inp->CloseInp());
    EXPECT_EQ(NURVO_E_EXCL_MANDATORY, inp->Read(buffer, sizeof(buffer), &count));
}

TEST_F(ZepHalChannelTest, WhatIsWrittenArrivesAtTheDevice)
{
    std::unique_ptr<ZepHal> outp = Channel(1);
    ASSERT_TRUE(outp);
    const std::string capture = m_Pipes.Base() + "/capture.ts";
    ASSERT_EQ("OK", m_Peer.Control("stream 2 capture " + capture));
    ASSERT_EQ(NURVO_OK, outp->OpenPort(1, false)) << "an output opens its stream always";

    const int rate = 20000000;
    ASSERT_EQ(NURVO_OK, outp->TxTsBitrateSet(rate));
    // The baseline follows the first set, so the equal count below shows that setting the same
    // rate again sends nothing.
    const size_t sets = Count("KyOutp:SetTsRateBps");
    ASSERT_EQ(NURVO_OK, outp->TxTsBitrateSet(rate));
    int back = 0;
    ASSERT_EQ(NURVO_OK, outp->TxTsBitrateGet(back));
    EXPECT_EQ(rate, back);
    EXPECT_EQ(sets, Count("KyOutp:SetTsRateBps"));
    EXPECT_EQ(0u, Count("KyOutp:GetTsRateBps")) << "the cache answers";

    ASSERT_EQ(NURVO_OK, outp->TxModeTsSet(17, 0));
    ASSERT_EQ(NURVO_OK, outp->TxControlSet(2));
    // 48128 bytes are exactly 256 packets of 188, and eight such blocks make 2048 packets.
    const std::vector<uint8_t> data = TsPackets(48128 / 188 * 8);
    int written = 0;
    ASSERT_EQ(NURVO_OK, outp->Write(reinterpret_cast<char*>(const_cast<uint8_t*>(data.data())),
                                    static_cast<int>(data.size()), &written));
    EXPECT_EQ(static_cast<int>(data.size()), written);
    // The data is written under control 2 and played out once control 3 is set.
    ASSERT_EQ(NURVO_OK, outp->TxControlSet(3));
    // Write returning does not mean that the device has played the data. The capture is compared
    // only after the played count has reached the full size; earlier it could be short.
    ASSERT_TRUE(Eventually([&] { return Stat(2, "played") >= data.size(); }))
        << m_Peer.Control("stream 2 stats");
    EXPECT_EQ(data, ReadBytes(capture));

    // A new mode with a cached send: idle, FIFO clear, the mode, send.
    const size_t from = m_Peer.Requests().size();
    // The mode is changed with the output idle and its FIFO empty. The last SetTxControl restores
    // the cached state, which is why TxControlGet still answers 3 afterwards.
    ASSERT_EQ(NURVO_OK, outp->TxModeTsSet(18, 1));
    const std::vector<std::string> expected = {"KyOutp:SetTxControl", "KyOutp:ClearFifo",
                                               "KyOutp:SetTxMode", "KyOutp:SetTxControl"};
    EXPECT_EQ(expected, ChannelOps(from));
    int mode = 0, stuffing = 0;
    ASSERT_EQ(NURVO_OK, outp->TxModeTsGet(mode, stuffing));
    EXPECT_EQ(18, mode);
    EXPECT_EQ(1, stuffing);
    int control = 0;
    ASSERT_EQ(NURVO_OK, outp->TxControlGet(control));
    EXPECT_EQ(3, control);

    // Invalid values are refused before anything changes.
    const size_t before = m_Peer.Requests().size();
    EXPECT_EQ(NURVO_E_DEV_DRIVER, outp->TxModeTsSet(22, 0));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, outp->TxModeTsSet(17, 2));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, outp->TxReset(2));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, outp->TxPolaritySet(2));
    EXPECT_TRUE(ChannelOps(before).empty());

    int load = 0;
    EXPECT_EQ(NURVO_OK, outp->TxExitLoadGet(load));
    EXPECT_EQ(204, load);
    // Loop-back mode 0 is accepted, as it asks for nothing; mode 1 is refused.
    EXPECT_EQ(NURVO_OK, outp->TxLoopBackModeSet(0));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, outp->TxLoopBackModeSet(1));
    EXPECT_EQ(NURVO_OK, outp->CloseOutp());
    EXPECT_EQ(1u, Count("KyOutp:Detach"));
}

// OpenPort undoes its own attachment when the stream can't be opened. The caller may still call
// CloseOutp, which then succeeds without sending a second Detach.
TEST_F(ZepHalChannelTest, AFailedStreamOpeningLeavesThePortDetached)
{
    std::unique_ptr<ZepHal> outp = Channel(1);
    ASSERT_TRUE(outp);
    // The device refuses the connection parameters.
    ASSERT_EQ("OK", m_Peer.Control("result KyOutp:SetConnectionParams 4098"));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, outp->OpenPort(1, false));
    EXPECT_EQ(1u, Count("KyOutp:Detach"));
    int load = 0;
    // The port counts as not attached, so a query after the failed opening is refused.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, outp->TxFifoLoadGet(load));
    EXPECT_EQ(NURVO_OK, outp->CloseOutp());
    EXPECT_EQ(1u, Count("KyOutp:Detach")) << "nothing left to detach";
}

} // namespace
