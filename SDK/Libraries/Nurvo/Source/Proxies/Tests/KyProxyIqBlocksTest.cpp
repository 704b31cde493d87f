// The I/Q modulation-chain and model-specific block proxies: every operation
// against the bytes the emulated driver receives (request code, command,
// sizes, payload), reply conversions and refusals, and the emulated blocks'
// round trips and crafted replies.
#include "ProxyFixture.h"

#include "Proxies/KyProxyFactory.h"
#include "Proxies/KyProxyIqBlocks.h"
#include "Proxies/KyProxyModelBlocks.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace {

// One block of each kind in one API function, device-wide.
std::string IqCard(const std::string& extra = std::string())
{
    // The block list and the sections grow in the same loop, so each block named in the function
    // also has its section.
    std::string blocks;
    std::string sections;
    // The code decides which proxy type the factory makes. Each kind appears once, which lets Open
    // fetch a proxy by its pointer type alone. Model-specific codes come from KyModelCode instead
    // of being written as numbers.
    const std::pair<const char*, int> kinds[] = {
        {"BC_IQUNPCK", 55}, {"BC_IQFIR", 56}, {"BC_IQUP", 60}, {"BC_IQMISC", 58}, {"BC_IQNOISE", 57},
        {"BC_IQJESD", 61}, {"BC_IQSYNC", 59},
        {"BC_IO", KyModelCode(KY_PROXY_IO_KESTREL)}, {"BC_ATTN", KyModelCode(KY_PROXY_ATTNCTRL_KESTREL)},
        {"BC_AD5320", KyModelCode(KY_PROXY_AD5320_OSPREY)}, {"BC_ADS4246", KyModelCode(KY_PROXY_ADS4246_OSPREY)},
        {"BC_STMUX", KyModelCode(KY_PROXY_DATASTMUX_OSPREY)}, {"BC_FIRO", KyModelCode(KY_PROXY_IQFIR_OSPREY)},
        {"BC_CGRAB", KyModelCode(KY_PROXY_IQCGRAB_OSPREY)}, {"BC_PWR", KyModelCode(KY_PROXY_IQPWR_OSPREY)},
        {"BC_SRC", KyModelCode(KY_PROXY_IQSRCOSPREY_OSPREY)}, {"BC_LNB", KyModelCode(KY_PROXY_LNBH25_OSPREY)},
        {"BC_STATS", KyModelCode(KY_PROXY_S2STATS_OSPREY)}, {"DF_DEMOD", KyModelCode(KY_PROXY_S2CRDEMOD_OSPREY)},
    };
    for (const auto& kind : kinds)
    {
        blocks += std::string(" ") + kind.first;
        sections += std::string("[block ") + kind.first + "]\ncode = " + std::to_string(kind.second) + "\n";
        // A block's own keys follow its code.
        if (extra.find(std::string("@") + kind.first) != std::string::npos)
        {
            // Own keys are passed as "@NAME keys@". The start lies past the '@', the name and one
            // separator: for "@BC_IQNOISE bit-depth = 12@" at position 0 it is 0 + 10 + 2 = 12,
            // the 'b' of bit-depth. The text runs to the next '@', so keys may not contain one.
            // The search matches by prefix, so no block name may begin with another block's whole
            // name.
            size_t start = extra.find(std::string("@") + kind.first) + std::strlen(kind.first) + 2;
            sections += extra.substr(start, extra.find('@', start) - start) + "\n";
        }
    }
    // The collected list begins with a space, which separates the first name from the equals sign.
    return ProxyFixture::Card("", "[function AF_IQMODCHAN]\nblocks =" + blocks + "\n" + sections);
}

// The proxies of one opened card, handed to the table's operations as one argument. Open fills the
// pointers through m_Af; the tests never delete them.
struct Blocks
{
    // Packet modes are 0 and 1. A setter given 2 refuses it without sending, while a getter that
    // receives 2 from the driver reports NURVO_E_DEV_DRIVER and leaves the caller's variable as it
    // was. The other checked enums follow this split between bad argument and bad reply.
    KyProxyIQUNPCK* m_pUnpck = nullptr;
    // A coefficient reply starts with one word that is not handed on: for a count of 2 the room is
    // 4 + 2 * 4 = 12 bytes, and {99, -3, 4} yields -3 and 4. A count of 0x40000000 is refused
    // because its byte size no longer fits 32 bits. When setting, the count goes first, so {1, -2}
    // travels as {2, 1, -2}.
    KyProxyIQFIR* m_pFir = nullptr;
    // The values are unsigned for the caller but keep their bits on the way: a reply of -16 reads
    // as 0xFFFFFFF0, and 0x80000000 is sent as INT32_MIN. No range is enforced on the NCO offset.
    KyProxyIQUP* m_pUp = nullptr;
    // Switches read as true only when the word is exactly 1, so a mute reply of {2, 1} means false
    // and true. This differs from the flags of the statistics and demodulator status, where any
    // nonzero word counts. Test patterns run from 0 to 5; 6 is refused when set and is a driver
    // fault when read.
    KyProxyIQMISC* m_pMisc = nullptr;
    // The bit depth reply is a single byte, not a word, and is unsigned: 200 must not turn
    // negative.
    KyProxyIQNOISE* m_pNoise = nullptr;
    // Calibrating and reinitialising are bare commands: the request is just the 16 header bytes,
    // with no room for a reply.
    KyProxyIQJESD* m_pJesd = nullptr;
    // Status codes 0 to 3 are accepted. On a reply with status 4 all four outputs keep their old
    // values, so the code has to be checked before anything is stored. Sync modes run from 0 to 2,
    // and 3 is refused without a request.
    KyProxyIQSYNC* m_pSync = nullptr;
    // The clock select knows 0 and 1, and 2 is rejected in both directions. The calibration switch
    // uses two words in argument order: a reply of {1, 0} gives true, then false.
    KyProxyIO_Kestrel* m_pIo = nullptr;
    // The three attenuators travel as bytes in reverse order: SetAttenuators(1, 2, 3) sends 3, 2,
    // 1 and a zero that pads to a full word. The reply has three bytes without padding, so {1, 2,
    // 3} reads as first 3, second 2, third 1. Each argument is limited to 63 on its own; 64 in any
    // place stops the whole call.
    KyProxyATTNCTRL_Kestrel* m_pAttn = nullptr;
    // Only idle and run exist here: standby is refused as an argument, and a reply of 1 is a
    // driver fault. A bad gain mode also keeps the value beside it from being stored, although
    // that value itself is plausible. The last of the five gain parameters is unsigned, so -1
    // reads as 0xFFFFFFFF.
    KyProxyAD5320_Osprey* m_pDac = nullptr;
    // Standby is refused here too, while run is sent as 2, the same number the chain blocks use.
    KyProxyADS4246_Osprey* m_pAdc = nullptr;
    KyProxyDATASTMUX_Osprey* m_pMux = nullptr;
    // The command numbers differ from those of KyProxyIQFIR: setting coefficients is 2 here and 3
    // there, though reading the configuration and the coefficients are 0 and 1 in both. The layout
    // of the coefficients is the same.
    KyProxyIQFIR_Osprey* m_pFirO = nullptr;
    // One point is one word, with X in the low and Y in the high 16 bits, both signed: 0x0001FFFF
    // is (-1, 1) and 0x7FFF8000 is (-32768, 32767). A leading word precedes the points, so two of
    // them need 12 bytes. A count that is negative or too large for a 32-bit size is refused, and
    // a refused -1 leaves the caller's vector untouched.
    KyProxyIQCGRAB_Osprey* m_pGrab = nullptr;
    // The power is unsigned, so a reply with the top bit set stays 0x80000000 instead of becoming
    // negative.
    KyProxyIQPWR_Osprey* m_pPwr = nullptr;
    // The factor travels as a switch and a code, with factor = 2 << code: 16 is sent as {1, 3},
    // and a reply of {1, 4} reads as 32. Factor 1 means switched off, {0, 0}, and on reading the
    // code is then ignored, even 77. Code 5 is a driver fault; 3 and 64 are refused, the first for
    // not being a power of two, the second for being beyond 32.
    KyProxyIQSRCOsprey_Osprey* m_pSrc = nullptr;
    // The message bytes follow their count without padding: three bytes make 16 + 4 + 3 = 23. With
    // an answer wanted, the room for it comes in between, giving 16 + 4 + 4 + 1 = 25 for one byte
    // and room for four. The caller's count goes in as that room and comes back as the number of
    // bytes received, here 4 and then 1.
    KyProxyLNBH25_Osprey* m_pLnb = nullptr;
    // A frame takes 12 bytes: five single bytes, three of padding that are ignored, and a signed
    // word. With the leading frame count, one frame needs 16 bytes and two need 28. If that count
    // is lower than asked for, the call fails and empties the vector. The fifth byte reads as 0
    // when it is 2, while flag bytes count as true when nonzero.
    KyProxyS2STATS_Osprey* m_pStats = nullptr;
    // Spectrum inversion is not passed straight through: CR_S2_SPEC_INV_1 is sent as 2, and a
    // reply of 1 reads as 2. The PL words change order between the directions: the setter sends
    // mode, then value, while the reply has value, then mode. In the status, the second value is
    // reduced to 1 when the driver reports 9.
    KyProxyS2CRDEMOD_Osprey* m_pDemod = nullptr;
};

class KyProxyIqBlocksTest : public ProxyFixture
{
protected:
    // Called by each test itself rather than from SetUp, since the block keys differ per test. It
    // returns void because the ASSERT macros need that.
    void Open(const std::string& extra = std::string())
    {
        // The card has to be written before the core opens, and m_Af needs the open core to find
        // the blocks. The three steps cannot be swapped.
        WriteCards(IqCard(extra));
        m_Core = OpenCore();
        ASSERT_NE(nullptr, m_Core);
        ASSERT_EQ(NURVO_OK, m_Af.Init(KY_AF_IQMODCHAN, m_Core.get(), -1));
        // The pointer's type selects the proxy. A missing block stops the setup here, before a
        // test could call through a null pointer.
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pUnpck));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pFir));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pUp));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pMisc));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pNoise));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pJesd));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pSync));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pIo));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pAttn));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pDac));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pAdc));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pMux));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pFirO));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pGrab));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pPwr));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pSrc));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pLnb));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pStats));
        ASSERT_EQ(NURVO_OK, m_Af.GetProxy(b.m_pDemod));
    }
    void TearDown() override
    {
        // m_Af holds a plain pointer to the core, so it is detached before the core is destroyed.
        // The base fixture is torn down last because the core still depends on what it set up.
        m_Af.Init(KY_AF_NONE, nullptr, -1);
        m_Core.reset();
        ProxyFixture::TearDown();
    }

    std::unique_ptr<KyPcieProxyCORE> m_Core;
    // Declared after m_Core, so that it is also destroyed before the core if TearDown has not run.
    KyAf m_Af;
    Blocks b;
};

// For payloads and replies that are not made of whole 32-bit words, such as attenuators, message
// bytes and frames.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes)
{
    return std::vector<uint8_t>(bytes);
}

// One operation: what it must send (code 0: nothing), the reply the driver
// gives in place of the emulated block (empty: the block answers), the
// result, and the checks of its outputs.
struct Case
{
    const char* m_Name;
    // Runs one operation and checks its outputs on the spot, since their types differ from row to
    // row. It returns the result so that the loop can compare it in one place.
    std::function<NURVO_RESULT(Blocks&)> m_Call;
    NURVO_RESULT m_Result;
    unsigned m_Code;
    int m_Command;
    // Header and payload together: 16 bytes plus 4 for each word sent, so three words give 28.
    uint32_t m_InSize;
    // The room offered for the reply. It is 0 for setters and must grow with the count asked for
    // in the calls that read lists.
    uint32_t m_OutSize;
    std::vector<uint8_t> m_Payload;     // the request from byte 16 on
    std::vector<uint8_t> m_Reply;
};

using M = KyOperationalMode;

// Each row makes one call and pins down both its bytes and its result. Rows come in pairs at the
// borders of a range, so that a limit moved by one is noticed: attenuation 63 and 64, test pattern
// 5 and 6, symbol rate 80000 and 80001.
TEST_F(KyProxyIqBlocksTest, EveryOperationSendsItsRequestAndConvertsItsReply)
{
    // One card serves all rows, so the emulated blocks keep their state from row to row. Rows that
    // check an output mostly bring their own reply and so do not depend on the order.
    Open();
    // The demodulator rows fix its arithmetic. SNR is 10 * log10(16384 * S / N) with unsigned
    // words; N = 0 gives 2147483647 even when S is 0 too, and otherwise S = 0 gives -2147483648. A
    // frequency offset is a signed 20-bit number, times the sample rate, over 2^20 * D: 0x80000 is
    // -524288, and 0x7FFFF with D = -3 gives -174762, truncated. D = 0 is an internal error.
    const Case cases[] = {
        // Modulation chain.
        {"unpck get mode", [](Blocks& x) { M m; return x.m_pUnpck->GetOperationalMode(m); }, NURVO_OK, 0xC014CDA1, 0, 16, 4, {}, {}},
        {"unpck get packet mode 2", [](Blocks& x) { auto m = KyProxyIQUNPCK::IQ_PACKET_MODE_1; NURVO_RESULT r = x.m_pUnpck->GetPacketMode(m); EXPECT_EQ(1, m); return r; }, NURVO_E_DEV_DRIVER, 0xC014CDA1, 1, 16, 4, {}, Words({2})},
        {"unpck set standby", [](Blocks& x) { return x.m_pUnpck->SetOperationalMode(KY_OPMODE_STANDBY); }, NURVO_OK, 0xC014CDA1, 2, 20, 0, Words({1}), {}},
        {"unpck set mode 3", [](Blocks& x) { return x.m_pUnpck->SetOperationalMode(static_cast<M>(3)); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"unpck set packet mode", [](Blocks& x) { return x.m_pUnpck->SetPacketMode(KyProxyIQUNPCK::IQ_PACKET_MODE_1); }, NURVO_OK, 0xC014CDA1, 3, 20, 0, Words({1}), {}},
        {"unpck set packet mode 2", [](Blocks& x) { return x.m_pUnpck->SetPacketMode(static_cast<KyProxyIQUNPCK::IqPacketMode>(2)); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"fir get config", [](Blocks& x) { int a = 0, c = 0; NURVO_RESULT r = x.m_pFir->GetConfig(a, c); EXPECT_EQ(-5, a); EXPECT_EQ(9, c); return r; }, NURVO_OK, 0xC014CDA3, 0, 16, 8, {}, Words({-5, 9})},
        {"fir get coefficients", [](Blocks& x) { std::vector<int> v{7}; NURVO_RESULT r = x.m_pFir->GetCoefficients(2, v); EXPECT_EQ((std::vector<int>{-3, 4}), v); return r; }, NURVO_OK, 0xC014CDA3, 1, 20, 12, Words({2}), Words({99, -3, 4})},
        {"fir get 0 coefficients", [](Blocks& x) { std::vector<int> v{7}; NURVO_RESULT r = x.m_pFir->GetCoefficients(0, v); EXPECT_TRUE(v.empty()); return r; }, NURVO_OK, 0xC014CDA3, 1, 20, 4, Words({0}), {}},
        {"fir get -1 coefficients", [](Blocks& x) { std::vector<int> v{7}; return x.m_pFir->GetCoefficients(-1, v); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"fir get coefficients overflowing 32 bits", [](Blocks& x) { std::vector<int> v; return x.m_pFir->GetCoefficients(0x40000000, v); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"fir get mode", [](Blocks& x) { M m; return x.m_pFir->GetOperationalMode(m); }, NURVO_OK, 0xC014CDA3, 2, 16, 4, {}, {}},
        {"fir set coefficients", [](Blocks& x) { return x.m_pFir->SetCoefficients({1, -2}); }, NURVO_OK, 0xC014CDA3, 3, 28, 0, Words({2, 1, -2}), {}},
        {"fir set no coefficients", [](Blocks& x) { return x.m_pFir->SetCoefficients({}); }, NURVO_OK, 0xC014CDA3, 3, 20, 0, Words({0}), {}},
        {"fir set mode", [](Blocks& x) { return x.m_pFir->SetOperationalMode(KY_OPMODE_RUN); }, NURVO_OK, 0xC014CDA3, 4, 20, 0, Words({2}), {}},
        {"fir set prescale", [](Blocks& x) { return x.m_pFir->SetPrescale(28000); }, NURVO_OK, 0xC014CDA3, 5, 20, 0, Words({28000}), {}},
        {"up get nco offset", [](Blocks& x) { unsigned o = 0; NURVO_RESULT r = x.m_pUp->GetNcoOffset(o); EXPECT_EQ(0xFFFFFFF0u, o); return r; }, NURVO_OK, 0xC01CCDA7, 0, 16, 4, {}, Words({-16})},
        {"up get nco ratio", [](Blocks& x) { unsigned i = 0, n = 0, d = 0; NURVO_RESULT r = x.m_pUp->GetNcoRatio(i, n, d); EXPECT_EQ(3u, i); EXPECT_EQ(5u, n); EXPECT_EQ(7u, d); return r; }, NURVO_OK, 0xC01CCDA7, 1, 16, 12, {}, Words({3, 5, 7})},
        {"up get mode", [](Blocks& x) { M m; return x.m_pUp->GetOperationalMode(m); }, NURVO_OK, 0xC01CCDA7, 2, 16, 4, {}, {}},
        {"up set nco offset", [](Blocks& x) { return x.m_pUp->SetNcoOffset(0x80000000u); }, NURVO_OK, 0xC01CCDA7, 3, 20, 0, Words({INT32_MIN}), {}},
        {"up set nco ratio", [](Blocks& x) { return x.m_pUp->SetNcoRatio(1, 2, 3); }, NURVO_OK, 0xC01CCDA7, 4, 28, 0, Words({1, 2, 3}), {}},
        {"up set mode", [](Blocks& x) { return x.m_pUp->SetOperationalMode(KY_OPMODE_IDLE); }, NURVO_OK, 0xC01CCDA7, 5, 20, 0, Words({0}), {}},
        {"misc get iq mute 2 1", [](Blocks& x) { bool i = true, q = false; NURVO_RESULT r = x.m_pMisc->GetIqMute(i, q); EXPECT_FALSE(i); EXPECT_TRUE(q); return r; }, NURVO_OK, 0xC018CDA5, 0, 16, 8, {}, Words({2, 1})},
        {"misc get noise level", [](Blocks& x) { int v = 0; NURVO_RESULT r = x.m_pMisc->GetNoiseLevel(v); EXPECT_EQ(262143, v); return r; }, NURVO_OK, 0xC018CDA5, 1, 16, 4, {}, Words({262143})},
        {"misc get offset", [](Blocks& x) { int v = 0; return x.m_pMisc->GetOffset(v); }, NURVO_OK, 0xC018CDA5, 2, 16, 4, {}, {}},
        {"misc get mode", [](Blocks& x) { M m; return x.m_pMisc->GetOperationalMode(m); }, NURVO_OK, 0xC018CDA5, 3, 16, 4, {}, {}},
        {"misc get output level", [](Blocks& x) { int v = 0; return x.m_pMisc->GetOutputLevel(v); }, NURVO_OK, 0xC018CDA5, 4, 16, 4, {}, {}},
        {"misc get inversion 2", [](Blocks& x) { bool v = true; NURVO_RESULT r = x.m_pMisc->GetSpectrumInversion(v); EXPECT_FALSE(v); return r; }, NURVO_OK, 0xC018CDA5, 5, 16, 4, {}, Words({2})},
        {"misc get test pattern 6", [](Blocks& x) { auto p = static_cast<KyProxyIQMISC::IqTestPattern>(3); NURVO_RESULT r = x.m_pMisc->GetTestPattern(p); EXPECT_EQ(3, p); return r; }, NURVO_E_DEV_DRIVER, 0xC018CDA5, 6, 16, 4, {}, Words({6})},
        {"misc set iq mute", [](Blocks& x) { return x.m_pMisc->SetIqMute(false, true); }, NURVO_OK, 0xC018CDA5, 7, 24, 0, Words({0, 1}), {}},
        {"misc set noise level", [](Blocks& x) { return x.m_pMisc->SetNoiseLevel(-7); }, NURVO_OK, 0xC018CDA5, 8, 20, 0, Words({-7}), {}},
        {"misc set offset", [](Blocks& x) { return x.m_pMisc->SetOffset(12); }, NURVO_OK, 0xC018CDA5, 9, 20, 0, Words({12}), {}},
        {"misc set mode", [](Blocks& x) { return x.m_pMisc->SetOperationalMode(KY_OPMODE_RUN); }, NURVO_OK, 0xC018CDA5, 10, 20, 0, Words({2}), {}},
        {"misc set output level", [](Blocks& x) { return x.m_pMisc->SetOutputLevel(65536); }, NURVO_OK, 0xC018CDA5, 11, 20, 0, Words({65536}), {}},
        {"misc set inversion", [](Blocks& x) { return x.m_pMisc->SetSpectrumInversion(true); }, NURVO_OK, 0xC018CDA5, 12, 20, 0, Words({1}), {}},
        {"misc set test pattern 5", [](Blocks& x) { return x.m_pMisc->SetTestPattern(static_cast<KyProxyIQMISC::IqTestPattern>(5)); }, NURVO_OK, 0xC018CDA5, 13, 20, 0, Words({5}), {}},
        {"misc set test pattern 6", [](Blocks& x) { return x.m_pMisc->SetTestPattern(static_cast<KyProxyIQMISC::IqTestPattern>(6)); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"noise get bit depth", [](Blocks& x) { unsigned char d = 0; NURVO_RESULT r = x.m_pNoise->GetBitDepth(d); EXPECT_EQ(200, d); return r; }, NURVO_OK, 0xC014CDA4, 0, 16, 1, {}, Bytes({200})},
        {"noise get mode", [](Blocks& x) { M m; return x.m_pNoise->GetOperationalMode(m); }, NURVO_OK, 0xC014CDA4, 1, 16, 4, {}, {}},
        {"noise set mode", [](Blocks& x) { return x.m_pNoise->SetOperationalMode(KY_OPMODE_RUN); }, NURVO_OK, 0xC014CDA4, 2, 20, 0, Words({2}), {}},
        {"jesd calibrate", [](Blocks& x) { return x.m_pJesd->CalibrateAtxPll(); }, NURVO_OK, 0xC014CDA8, 0, 16, 0, {}, {}},
        {"jesd get mode", [](Blocks& x) { M m; return x.m_pJesd->GetOperationalMode(m); }, NURVO_OK, 0xC014CDA8, 1, 16, 4, {}, {}},
        {"jesd get sysref", [](Blocks& x) { bool v = false; NURVO_RESULT r = x.m_pJesd->GetSysrefAlwaysOn(v); EXPECT_TRUE(v); return r; }, NURVO_OK, 0xC014CDA8, 2, 16, 4, {}, Words({1})},
        {"jesd reinitialise", [](Blocks& x) { return x.m_pJesd->ReInitializeCsrLink(); }, NURVO_OK, 0xC014CDA8, 3, 16, 0, {}, {}},
        {"jesd set mode", [](Blocks& x) { return x.m_pJesd->SetOperationalMode(KY_OPMODE_STANDBY); }, NURVO_OK, 0xC014CDA8, 4, 20, 0, Words({1}), {}},
        {"jesd set sysref", [](Blocks& x) { return x.m_pJesd->SetSysrefAlwaysOn(true); }, NURVO_OK, 0xC014CDA8, 5, 20, 0, Words({1}), {}},
        {"sync get mode", [](Blocks& x) { M m; return x.m_pSync->GetOperationalMode(m); }, NURVO_OK, 0xC01CCDA6, 0, 16, 4, {}, {}},
        {"sync get sample counters", [](Blocks& x) { unsigned i = 0, n = 0, d = 0; NURVO_RESULT r = x.m_pSync->GetSampleCounters(i, n, d); EXPECT_EQ(9u, d); return r; }, NURVO_OK, 0xC01CCDA6, 1, 16, 12, {}, Words({1, 2, 9})},
        {"sync get status", [](Blocks& x) { KyOperationalStatus s; int a = 0, c = 0, d = 0; NURVO_RESULT r = x.m_pSync->GetStatus(s, a, c, d); EXPECT_EQ(3, s); EXPECT_EQ(-4, a); EXPECT_EQ(5, c); EXPECT_EQ(6, d); return r; }, NURVO_OK, 0xC01CCDA6, 2, 16, 16, {}, Words({3, -4, 5, 6})},
        {"sync get status 4", [](Blocks& x) { KyOperationalStatus s = KY_OPMODE_IDLE; int a = 8, c = 8, d = 8; NURVO_RESULT r = x.m_pSync->GetStatus(s, a, c, d); EXPECT_EQ(0, s); EXPECT_EQ(8, a + 0 * c * d); EXPECT_EQ(8, c); EXPECT_EQ(8, d); return r; }, NURVO_E_DEV_DRIVER, 0xC01CCDA6, 2, 16, 16, {}, Words({4, 1, 1, 1})},
        {"sync get sync mode", [](Blocks& x) { KyProxyIQSYNC::IqSyncMode m; return x.m_pSync->GetSyncMode(m); }, NURVO_OK, 0xC01CCDA6, 3, 16, 4, {}, {}},
        {"sync get time tolerance", [](Blocks& x) { int v; return x.m_pSync->GetTimeTolerance(v); }, NURVO_OK, 0xC01CCDA6, 4, 16, 4, {}, {}},
        {"sync get trigger offset", [](Blocks& x) { int v; return x.m_pSync->GetTriggerTimeOffset(v); }, NURVO_OK, 0xC01CCDA6, 5, 16, 4, {}, {}},
        {"sync set mode", [](Blocks& x) { return x.m_pSync->SetOperationalMode(KY_OPMODE_STANDBY); }, NURVO_OK, 0xC01CCDA6, 6, 20, 0, Words({1}), {}},
        {"sync set sample counters", [](Blocks& x) { return x.m_pSync->SetSampleCounters(4, 5, 6); }, NURVO_OK, 0xC01CCDA6, 7, 28, 0, Words({4, 5, 6}), {}},
        {"sync set sync mode", [](Blocks& x) { return x.m_pSync->SetSyncMode(KyProxyIQSYNC::IQ_SYNC_MODE_2); }, NURVO_OK, 0xC01CCDA6, 8, 20, 0, Words({2}), {}},
        {"sync set sync mode 3", [](Blocks& x) { return x.m_pSync->SetSyncMode(static_cast<KyProxyIQSYNC::IqSyncMode>(3)); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"sync set time tolerance", [](Blocks& x) { return x.m_pSync->SetTimeTolerance(100); }, NURVO_OK, 0xC01CCDA6, 9, 20, 0, Words({100}), {}},
        {"sync set trigger offset", [](Blocks& x) { return x.m_pSync->SetTriggerTimeOffset(-3); }, NURVO_OK, 0xC01CCDA6, 10, 20, 0, Words({-3}), {}},
        // RF modulator model.
        {"io dac reset", [](Blocks& x) { return x.m_pIo->DacReset(); }, NURVO_OK, 0xC018CDAA, 0, 16, 0, {}, {}},
        {"io get clock select 2", [](Blocks& x) { KyProxyIO_Kestrel::ClockSelect10Mhz s; return x.m_pIo->Get10MhzClockSelect(s); }, NURVO_E_DEV_DRIVER, 0xC018CDAA, 1, 16, 4, {}, Words({2})},
        {"io get calibration switch", [](Blocks& x) { bool c = false, o = true; NURVO_RESULT r = x.m_pIo->GetCalibrationSwitch(c, o); EXPECT_TRUE(c); EXPECT_FALSE(o); return r; }, NURVO_OK, 0xC018CDAA, 2, 16, 8, {}, Words({1, 0})},
        {"io get clock gen status", [](Blocks& x) { bool v = false; NURVO_RESULT r = x.m_pIo->GetClockGenStatus(v); EXPECT_TRUE(v); return r; }, NURVO_OK, 0xC018CDAA, 3, 16, 4, {}, {}},
        {"io get dac tx enable", [](Blocks& x) { bool v; return x.m_pIo->GetDacTxEnable(v); }, NURVO_OK, 0xC018CDAA, 4, 16, 4, {}, {}},
        {"io get 1pps termination", [](Blocks& x) { bool v; return x.m_pIo->GetOnePpsTermination(v); }, NURVO_OK, 0xC018CDAA, 5, 16, 4, {}, {}},
        {"io set clock select", [](Blocks& x) { return x.m_pIo->Set10MhzClockSelect(KyProxyIO_Kestrel::CLOCK_SELECT_10MHZ_1); }, NURVO_OK, 0xC018CDAA, 6, 20, 0, Words({1}), {}},
        {"io set clock select 2", [](Blocks& x) { return x.m_pIo->Set10MhzClockSelect(static_cast<KyProxyIO_Kestrel::ClockSelect10Mhz>(2)); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"io set calibration switch", [](Blocks& x) { return x.m_pIo->SetCalibrationSwitch(false, true); }, NURVO_OK, 0xC018CDAA, 7, 24, 0, Words({0, 1}), {}},
        {"io set dac tx enable", [](Blocks& x) { return x.m_pIo->SetDacTxEnable(true); }, NURVO_OK, 0xC018CDAA, 8, 20, 0, Words({1}), {}},
        {"io set 1pps termination", [](Blocks& x) { return x.m_pIo->SetOnePpsTermination(true); }, NURVO_OK, 0xC018CDAA, 9, 20, 0, Words({1}), {}},
        {"io init clock gen", [](Blocks& x) { return x.m_pIo->InitClockGen(); }, NURVO_OK, 0xC018CDAA, 10, 16, 0, {}, {}},
        {"attn get", [](Blocks& x) { unsigned char f = 0, s = 0, t = 0; NURVO_RESULT r = x.m_pAttn->GetAttenuators(f, s, t); EXPECT_EQ(3, f); EXPECT_EQ(2, s); EXPECT_EQ(1, t); return r; }, NURVO_OK, 0xC014CDA9, 0, 16, 3, {}, Bytes({1, 2, 3})},
        {"attn set 63", [](Blocks& x) { return x.m_pAttn->SetAttenuators(63, 63, 63); }, NURVO_OK, 0xC014CDA9, 1, 20, 0, Bytes({63, 63, 63, 0}), {}},
        {"attn set order", [](Blocks& x) { return x.m_pAttn->SetAttenuators(1, 2, 3); }, NURVO_OK, 0xC014CDA9, 1, 20, 0, Bytes({3, 2, 1, 0}), {}},
        {"attn set 64 first", [](Blocks& x) { return x.m_pAttn->SetAttenuators(64, 0, 0); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"attn set 64 second", [](Blocks& x) { return x.m_pAttn->SetAttenuators(0, 64, 0); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"attn set 64 third", [](Blocks& x) { return x.m_pAttn->SetAttenuators(0, 0, 64); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        // Satellite receiver model.
        {"dac get gain control", [](Blocks& x) { KyProxyAD5320_Osprey::DacGainMode m; int v = 0; NURVO_RESULT r = x.m_pDac->GetGainControl(m, v); EXPECT_EQ(1, m); EXPECT_EQ(-9, v); return r; }, NURVO_OK, 0xC024CD7F, 0, 16, 8, {}, Words({1, -9})},
        {"dac get gain control mode 2", [](Blocks& x) { KyProxyAD5320_Osprey::DacGainMode m; int v = 5; NURVO_RESULT r = x.m_pDac->GetGainControl(m, v); EXPECT_EQ(5, v); return r; }, NURVO_E_DEV_DRIVER, 0xC024CD7F, 0, 16, 8, {}, Words({2, -9})},
        {"dac get gain pars", [](Blocks& x) { int a, c, d, e; unsigned f = 0; NURVO_RESULT r = x.m_pDac->GetGainCtrlPars(a, c, d, e, f); EXPECT_EQ(0xFFFFFFFFu, f); EXPECT_EQ(4, e); return r; }, NURVO_OK, 0xC024CD7F, 1, 16, 20, {}, Words({1, 2, 3, 4, -1})},
        {"dac get gain status", [](Blocks& x) { KyProxyAD5320_Osprey::DacGainStatus s; int v; return x.m_pDac->GetGainStatus(s, v); }, NURVO_E_DEV_DRIVER, 0xC024CD7F, 2, 16, 8, {}, Words({-1, 0})},
        {"dac get mode standby", [](Blocks& x) { M m; return x.m_pDac->GetOperationalMode(m); }, NURVO_E_DEV_DRIVER, 0xC024CD7F, 3, 16, 4, {}, Words({1})},
        {"dac set gain control", [](Blocks& x) { return x.m_pDac->SetGainControl(KyProxyAD5320_Osprey::DAC_GAIN_MODE_1, 77); }, NURVO_OK, 0xC024CD7F, 4, 24, 0, Words({1, 77}), {}},
        {"dac set gain pars", [](Blocks& x) { return x.m_pDac->SetGainCtrlPars(1, 2, 3, 4, 5); }, NURVO_OK, 0xC024CD7F, 5, 36, 0, Words({1, 2, 3, 4, 5}), {}},
        {"dac set mode", [](Blocks& x) { return x.m_pDac->SetOperationalMode(KY_OPMODE_RUN); }, NURVO_OK, 0xC024CD7F, 6, 20, 0, Words({2}), {}},
        {"dac set standby", [](Blocks& x) { return x.m_pDac->SetOperationalMode(KY_OPMODE_STANDBY); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"adc get mode", [](Blocks& x) { M m; return x.m_pAdc->GetOperationalMode(m); }, NURVO_OK, 0xC014CD7E, 0, 16, 4, {}, {}},
        {"adc set standby", [](Blocks& x) { return x.m_pAdc->SetOperationalMode(KY_OPMODE_STANDBY); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"adc set run", [](Blocks& x) { return x.m_pAdc->SetOperationalMode(KY_OPMODE_RUN); }, NURVO_OK, 0xC014CD7E, 1, 20, 0, Words({2}), {}},
        {"mux get selection", [](Blocks& x) { KyProxyDATASTMUX_Osprey::StMuxSelect s; return x.m_pMux->GetSelection(s); }, NURVO_OK, 0xC014CD86, 0, 16, 4, {}, {}},
        {"mux set selection", [](Blocks& x) { return x.m_pMux->SetSelection(KyProxyDATASTMUX_Osprey::ST_MUX_SELECT_1); }, NURVO_OK, 0xC014CD86, 1, 20, 0, Words({1}), {}},
        {"mux set selection 2", [](Blocks& x) { return x.m_pMux->SetSelection(static_cast<KyProxyDATASTMUX_Osprey::StMuxSelect>(2)); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"firo get config", [](Blocks& x) { int a, c; return x.m_pFirO->GetConfig(a, c); }, NURVO_OK, 0xC014CD83, 0, 16, 8, {}, {}},
        {"firo get coefficients", [](Blocks& x) { std::vector<int> v; NURVO_RESULT r = x.m_pFirO->GetCoefficients(1, v); EXPECT_EQ(std::vector<int>{5}, v); return r; }, NURVO_OK, 0xC014CD83, 1, 20, 8, Words({1}), Words({0, 5})},
        {"firo set coefficients", [](Blocks& x) { return x.m_pFirO->SetCoefficients({9}); }, NURVO_OK, 0xC014CD83, 2, 24, 0, Words({1, 9}), {}},
        {"grab points", [](Blocks& x) { std::vector<KyConstelPoint> p; NURVO_RESULT r = x.m_pGrab->GetIqConstPoints(-7, 2, p); EXPECT_EQ(2u, p.size()); if (p.size() == 2) { EXPECT_EQ(-1, p[0].m_X); EXPECT_EQ(1, p[0].m_Y); EXPECT_EQ(-32768, p[1].m_X); EXPECT_EQ(32767, p[1].m_Y); } return r; }, NURVO_OK, 0xC018CD82, 0, 24, 12, Words({-7, 2}), Words({0, 0x0001FFFF, 0x7FFF8000})},
        {"grab -1 points", [](Blocks& x) { std::vector<KyConstelPoint> p(3); NURVO_RESULT r = x.m_pGrab->GetIqConstPoints(0, -1, p); EXPECT_EQ(3u, p.size()); return r; }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"grab points overflowing 32 bits", [](Blocks& x) { std::vector<KyConstelPoint> p; return x.m_pGrab->GetIqConstPoints(0, 0x7FFFFFFF, p); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"pwr get power", [](Blocks& x) { unsigned v = 0; NURVO_RESULT r = x.m_pPwr->GetEstPower(v); EXPECT_EQ(0x80000000u, v); return r; }, NURVO_OK, 0xC014CD84, 0, 16, 4, {}, Words({INT32_MIN})},
        {"pwr get window", [](Blocks& x) { int v; return x.m_pPwr->GetEstWindow(v); }, NURVO_OK, 0xC014CD84, 1, 16, 4, {}, {}},
        {"pwr set window", [](Blocks& x) { return x.m_pPwr->SetEstWindow(64); }, NURVO_OK, 0xC014CD84, 2, 20, 0, Words({64}), {}},
        {"src get disabled", [](Blocks& x) { int f = 0; NURVO_RESULT r = x.m_pSrc->GetDivisionFactor(f); EXPECT_EQ(1, f); return r; }, NURVO_OK, 0xC018CD85, 0, 16, 8, {}, Words({0, 77})},
        {"src get code 4", [](Blocks& x) { int f = 0; NURVO_RESULT r = x.m_pSrc->GetDivisionFactor(f); EXPECT_EQ(32, f); return r; }, NURVO_OK, 0xC018CD85, 0, 16, 8, {}, Words({1, 4})},
        {"src get code 5", [](Blocks& x) { int f = 0; NURVO_RESULT r = x.m_pSrc->GetDivisionFactor(f); EXPECT_EQ(0, f); return r; }, NURVO_E_DEV_DRIVER, 0xC018CD85, 0, 16, 8, {}, Words({1, 5})},
        {"src set 1", [](Blocks& x) { return x.m_pSrc->SetDivisionFactor(1); }, NURVO_OK, 0xC018CD85, 1, 24, 0, Words({0, 0}), {}},
        {"src set 16", [](Blocks& x) { return x.m_pSrc->SetDivisionFactor(16); }, NURVO_OK, 0xC018CD85, 1, 24, 0, Words({1, 3}), {}},
        {"src set 3", [](Blocks& x) { return x.m_pSrc->SetDivisionFactor(3); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"src set 64", [](Blocks& x) { return x.m_pSrc->SetDivisionFactor(64); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"lnb burst", [](Blocks& x) { return x.m_pLnb->SendBurst(1); }, NURVO_OK, 0xC018CD87, 0, 20, 0, Words({1}), {}},
        {"lnb message", [](Blocks& x) { const unsigned char m[3] = {0xE0, 0x10, 0x38}; return x.m_pLnb->SendDiseqcMessage(m, 3); }, NURVO_OK, 0xC018CD87, 1, 23, 0, Bytes({3, 0, 0, 0, 0xE0, 0x10, 0x38}), {}},
        {"lnb message with reply", [](Blocks& x) { const unsigned char m[1] = {0xE2}; unsigned char a[4] = {}; int n = 4; NURVO_RESULT r = x.m_pLnb->SendDiseqcMessage(m, 1, a, n); EXPECT_EQ(1, n); EXPECT_EQ(0xE4, a[0]); return r; }, NURVO_OK, 0xC018CD87, 2, 25, 8, Bytes({1, 0, 0, 0, 4, 0, 0, 0, 0xE2}), {}},
        {"lnb tone", [](Blocks& x) { return x.m_pLnb->EnableTone(true); }, NURVO_OK, 0xC018CD87, 3, 20, 0, Words({1}), {}},
        {"stats clear", [](Blocks& x) { return x.m_pStats->ClearStatistics(); }, NURVO_OK, 0xC014CD80, 0, 16, 0, {}, {}},
        {"stats get mode", [](Blocks& x) { M m; return x.m_pStats->GetOperationalMode(m); }, NURVO_OK, 0xC014CD80, 1, 16, 4, {}, {}},
        {"stats get status", [](Blocks& x) { int a = 0, c = 0; bool f = false; NURVO_RESULT r = x.m_pStats->GetStatisticsStatus(a, c, f); EXPECT_EQ(3, a); EXPECT_EQ(4, c); EXPECT_TRUE(f); return r; }, NURVO_OK, 0xC014CD80, 2, 16, 12, {}, Words({3, 4, 2})},
        {"stats read", [](Blocks& x) { std::vector<KyProxyS2STATS_Osprey::S2FrameStatus> v; NURVO_RESULT r = x.m_pStats->ReadStatistics(v, 1); EXPECT_EQ(1u, v.size()); if (!v.empty()) { EXPECT_EQ(255, v[0].m_Value1); EXPECT_EQ(7, v[0].m_Value2); EXPECT_TRUE(v[0].m_Flag3); EXPECT_FALSE(v[0].m_Flag4); EXPECT_EQ(0, v[0].m_Value5); EXPECT_EQ(-2, v[0].m_Value6); } return r; }, NURVO_OK, 0xC014CD80, 3, 20, 16, Words({1}), Bytes({1, 0, 0, 0, 255, 7, 9, 0, 2, 0xAA, 0xBB, 0xCC, 0xFE, 0xFF, 0xFF, 0xFF})},
        {"stats read short", [](Blocks& x) { std::vector<KyProxyS2STATS_Osprey::S2FrameStatus> v(4); NURVO_RESULT r = x.m_pStats->ReadStatistics(v, 2); EXPECT_TRUE(v.empty()); return r; }, NURVO_E_DEV_DRIVER, 0xC014CD80, 3, 20, 28, Words({2}), Words({1, 0, 0, 0, 0, 0, 0})},
        {"stats read -1", [](Blocks& x) { std::vector<KyProxyS2STATS_Osprey::S2FrameStatus> v(4); NURVO_RESULT r = x.m_pStats->ReadStatistics(v, -1); EXPECT_EQ(4u, v.size()); return r; }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"stats read overflowing 32 bits", [](Blocks& x) { std::vector<KyProxyS2STATS_Osprey::S2FrameStatus> v; return x.m_pStats->ReadStatistics(v, 0x20000000); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"stats set standby", [](Blocks& x) { return x.m_pStats->SetOperationalMode(KY_OPMODE_STANDBY); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"stats set idle", [](Blocks& x) { return x.m_pStats->SetOperationalMode(KY_OPMODE_IDLE); }, NURVO_OK, 0xC014CD80, 4, 20, 0, Words({0}), {}},
        {"demod get mode", [](Blocks& x) { M m; return x.m_pDemod->GetOperationalMode(m); }, NURVO_OK, 0xC01CCD81, 0, 16, 4, {}, {}},
        {"demod roll-off -1", [](Blocks& x) { int v = 0; NURVO_RESULT r = x.m_pDemod->GetRollOff(v); EXPECT_EQ(0xFF00, v); return r; }, NURVO_OK, 0xC01CCD81, 1, 16, 4, {}, Words({-1})},
        {"demod roll-off 5", [](Blocks& x) { int v = 0; NURVO_RESULT r = x.m_pDemod->GetRollOff(v); EXPECT_EQ(0x300, v); return r; }, NURVO_OK, 0xC01CCD81, 1, 16, 4, {}, Words({5})},
        {"demod roll-off 6", [](Blocks& x) { int v = 1; NURVO_RESULT r = x.m_pDemod->GetRollOff(v); EXPECT_EQ(1, v); return r; }, NURVO_E_DEV_DRIVER, 0xC01CCD81, 1, 16, 4, {}, Words({6})},
        {"demod snr", [](Blocks& x) { double v = 0; NURVO_RESULT r = x.m_pDemod->GetSnr(v); EXPECT_NEAR(10 * std::log10(16384.0 * 3 / 0xFFFFFFFFu), v, 1e-9); return r; }, NURVO_OK, 0xC01CCD81, 2, 16, 8, {}, Words({3, -1})},
        {"demod snr N 0", [](Blocks& x) { double v = 0; NURVO_RESULT r = x.m_pDemod->GetSnr(v); EXPECT_EQ(2147483647.0, v); return r; }, NURVO_OK, 0xC01CCD81, 2, 16, 8, {}, Words({0, 0})},
        {"demod snr S 0", [](Blocks& x) { double v = 0; NURVO_RESULT r = x.m_pDemod->GetSnr(v); EXPECT_EQ(-2147483648.0, v); return r; }, NURVO_OK, 0xC01CCD81, 2, 16, 8, {}, Words({0, 5})},
        {"demod get inversion 1", [](Blocks& x) { KyProxyS2CRDEMOD_Osprey::CrS2SpecInv v; NURVO_RESULT r = x.m_pDemod->GetSpectrumInversion(v); EXPECT_EQ(2, v); return r; }, NURVO_OK, 0xC01CCD81, 3, 16, 4, {}, Words({1})},
        {"demod get inversion 3", [](Blocks& x) { KyProxyS2CRDEMOD_Osprey::CrS2SpecInv v; return x.m_pDemod->GetSpectrumInversion(v); }, NURVO_E_DEV_DRIVER, 0xC01CCD81, 3, 16, 4, {}, Words({3})},
        {"demod status", [](Blocks& x) { KyProxyS2CRDEMOD_Osprey::CrS2Status s; NURVO_RESULT r = x.m_pDemod->GetStatus(s); EXPECT_TRUE(s.m_Flag1); EXPECT_EQ(1, s.m_Value2); EXPECT_FALSE(s.m_Flag3); EXPECT_EQ(-6, s.m_Value4); return r; }, NURVO_OK, 0xC01CCD81, 4, 16, 16, {}, Words({2, 9, 0, -6})},
        {"demod get symbol rate", [](Blocks& x) { int v = 0; NURVO_RESULT r = x.m_pDemod->GetSymbolRate(100000000, v); EXPECT_EQ(50000000, v); return r; }, NURVO_OK, 0xC01CCD81, 5, 16, 16, {}, Words({2, 0, 0, 65536})},
        {"demod get symbol rate d 0", [](Blocks& x) { int v = 9; NURVO_RESULT r = x.m_pDemod->GetSymbolRate(100000000, v); EXPECT_EQ(0, v); return r; }, NURVO_OK, 0xC01CCD81, 5, 16, 16, {}, Words({0, 0, 0, 65536})},
        {"demod get symbol rate beyond int", [](Blocks& x) { int v = 9; NURVO_RESULT r = x.m_pDemod->GetSymbolRate(160000000, v); EXPECT_EQ(9, v); return r; }, NURVO_E_DEV_DRIVER, 0xC01CCD81, 5, 16, 16, {}, Words({1, 0, 0, 1})},
        {"demod set standby", [](Blocks& x) { return x.m_pDemod->SetOperationalMode(KY_OPMODE_STANDBY); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"demod set inversion 1", [](Blocks& x) { return x.m_pDemod->SetSpectrumInversion(KyProxyS2CRDEMOD_Osprey::CR_S2_SPEC_INV_1); }, NURVO_OK, 0xC01CCD81, 7, 20, 0, Words({2}), {}},
        {"demod set inversion 3", [](Blocks& x) { return x.m_pDemod->SetSpectrumInversion(static_cast<KyProxyS2CRDEMOD_Osprey::CrS2SpecInv>(3)); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
        {"demod set symbol rate 27.5M", [](Blocks& x) { return x.m_pDemod->SetSymbolRate(100000000, 27500000); }, NURVO_OK, 0xC01CCD81, 8, 28, 0, Words({1, 238313, 36045}), {}},
        {"demod set symbol rate 80001", [](Blocks& x) { return x.m_pDemod->SetSymbolRate(160000000, 80001); }, NURVO_OK, 0xC01CCD81, 8, 28, 0, Words({256, 511994, 16777}), {}},
        {"demod set symbol rate 80000", [](Blocks& x) { return x.m_pDemod->SetSymbolRate(100000000, 80000); }, NURVO_E_INVALID_SYMRATE, 0, 0, 0, 0, {}, {}},
        {"demod set symbol rate 72000001", [](Blocks& x) { return x.m_pDemod->SetSymbolRate(100000000, 72000001); }, NURVO_E_INVALID_SYMRATE, 0, 0, 0, 0, {}, {}},
        {"demod set sample rate 0", [](Blocks& x) { return x.m_pDemod->SetSymbolRate(0, 1000000); }, NURVO_E_INVALID_SYMRATE, 0, 0, 0, 0, {}, {}},
        {"demod set sample rate 160000001", [](Blocks& x) { return x.m_pDemod->SetSymbolRate(160000001, 1000000); }, NURVO_E_INVALID_SYMRATE, 0, 0, 0, 0, {}, {}},
        {"demod soft reset", [](Blocks& x) { return x.m_pDemod->SoftReset(); }, NURVO_OK, 0xC01CCD81, 9, 16, 0, {}, {}},
        {"demod counters", [](Blocks& x) { unsigned a, c, d, e, f = 0; NURVO_RESULT r = x.m_pDemod->GetCounters(a, c, d, e, f); EXPECT_EQ(5u, f); EXPECT_EQ(1u, a); return r; }, NURVO_OK, 0xC01CCD81, 10, 16, 20, {}, Words({1, 2, 3, 4, 5})},
        {"demod freq offset 0x80000", [](Blocks& x) { int v = 0; NURVO_RESULT r = x.m_pDemod->GetFreqOffset(1 << 20, v); EXPECT_EQ(-524288, v); return r; }, NURVO_OK, 0xC01CCD81, 11, 16, 12, {}, Words({0x80000, 0, 1})},
        {"demod freq offset positive", [](Blocks& x) { int v = 0; NURVO_RESULT r = x.m_pDemod->GetFreqOffset(1 << 20, v); EXPECT_EQ(-174762, v); return r; }, NURVO_OK, 0xC01CCD81, 11, 16, 12, {}, Words({0x7FFFF, 0, -3})},
        {"demod freq offset D 0", [](Blocks& x) { int v = 5; NURVO_RESULT r = x.m_pDemod->GetFreqOffset(1 << 20, v); EXPECT_EQ(5, v); return r; }, NURVO_E_INTERNAL, 0xC01CCD81, 11, 16, 12, {}, Words({0x80000, 0, 0})},
        {"demod reset", [](Blocks& x) { return x.m_pDemod->DemodReset(); }, NURVO_OK, 0xC01CCD81, 12, 16, 0, {}, {}},
        {"demod get pl", [](Blocks& x) { KyProxyS2CRDEMOD_Osprey::CrS2PlMode m; unsigned v = 0; NURVO_RESULT r = x.m_pDemod->GetPlInformation(m, v); EXPECT_EQ(2, m); EXPECT_EQ(44u, v); return r; }, NURVO_OK, 0xC01CCD81, 13, 16, 8, {}, Words({44, 2})},
        {"demod get pl mode 3", [](Blocks& x) { KyProxyS2CRDEMOD_Osprey::CrS2PlMode m; unsigned v = 0; NURVO_RESULT r = x.m_pDemod->GetPlInformation(m, v); EXPECT_EQ(0u, v); return r; }, NURVO_E_DEV_DRIVER, 0xC01CCD81, 13, 16, 8, {}, Words({44, 3})},
        {"demod set pl", [](Blocks& x) { return x.m_pDemod->SetPlInformation(KyProxyS2CRDEMOD_Osprey::CR_S2_PL_MODE_1, 33); }, NURVO_OK, 0xC01CCD81, 14, 24, 0, Words({1, 33}), {}},
        {"demod set pl mode 3", [](Blocks& x) { return x.m_pDemod->SetPlInformation(static_cast<KyProxyS2CRDEMOD_Osprey::CrS2PlMode>(3), 33); }, NURVO_E_INVALID_ARG, 0, 0, 0, 0, {}, {}},
    };
    // For 100000000 and 27500000 the symbol rate setter sends a divider d = 1, then the ratio 100
    // / 27.5 * 65536 rounded to 238313, then 0.275 * 131072 rounded to 36045. For 160000000 and
    // 80001, d is 256: the ratio is divided by it, giving 511994, and the third word is multiplied
    // by it, giving 16777. Symbol rates from 80001 to 72000000 and sample rates from 1 to
    // 160000000 are accepted.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Opening the core and the previous rows have sent requests of their own; without this the
        // count below would be wrong.
        ClearSeen();
        // Each row replaces the tap of the row before, so a crafted reply cannot leak into the
        // next call. Without a reply the emulated block answers.
        Tap(c.m_Reply.empty() ? Answer() : ReplyTo(c.m_Code, c.m_Reply));
        EXPECT_EQ(c.m_Result, c.m_Call(b));
        std::vector<SeenRequest> seen = Seen();
        // A refused argument has to be caught before the driver is reached, so the request list
        // must stay empty. The result alone could not tell this from a refusal by the driver.
        if (c.m_Code == 0)
        {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        // One operation is one request. This stops the whole test on failure, since the lines
        // below read the first entry.
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ(c.m_Code, seen[0].m_Code);
        EXPECT_EQ(c.m_Command, seen[0].Command());
        // Open chose port -1 for the API function, and each request has to carry -1 as its
        // qualifier.
        EXPECT_EQ(-1, seen[0].Qualifier());
        EXPECT_EQ(c.m_InSize, seen[0].m_InSize);
        EXPECT_EQ(c.m_OutSize, seen[0].m_OutSize);
        // The first 16 bytes are the header, whose command and qualifier were checked above.
        // Comparing all the rest also catches extra or missing padding at the end.
        std::vector<uint8_t> payload(seen[0].m_Request.begin() + 16, seen[0].m_Request.end());
        EXPECT_EQ(c.m_Payload, payload);
    }
}

TEST_F(KyProxyIqBlocksTest, SetsAndGetsGoRoundThroughTheEmulatedBlocks)
{
    Open();
    // Modes: all three on the chain, idle and run on the model blocks.
    for (M mode : {KY_OPMODE_RUN, KY_OPMODE_STANDBY, KY_OPMODE_IDLE})
    {
        // Starts as a value that is no mode, so a getter that writes nothing is noticed. The
        // loop's order also makes each mode differ from the one set before it.
        M got = static_cast<M>(-1);
        ASSERT_EQ(NURVO_OK, b.m_pSync->SetOperationalMode(mode));
        ASSERT_EQ(NURVO_OK, b.m_pSync->GetOperationalMode(got));
        EXPECT_EQ(mode, got);
    }
    // Starts as idle so that reading run proves the output was written. Standby is left out
    // because this block refuses it.
    M got = KY_OPMODE_IDLE;
    ASSERT_EQ(NURVO_OK, b.m_pDemod->SetOperationalMode(KY_OPMODE_RUN));
    ASSERT_EQ(NURVO_OK, b.m_pDemod->GetOperationalMode(got));
    EXPECT_EQ(KY_OPMODE_RUN, got);

    std::vector<int> coefficients;
    ASSERT_EQ(NURVO_OK, b.m_pFir->SetCoefficients({5, -6, 7}));
    // The count has to be asked for by the caller; it is not taken from the coefficients stored
    // before.
    ASSERT_EQ(NURVO_OK, b.m_pFir->GetCoefficients(3, coefficients));
    EXPECT_EQ((std::vector<int>{5, -6, 7}), coefficients);

    unsigned i = 0, n = 0, d = 0;
    ASSERT_EQ(NURVO_OK, b.m_pUp->SetNcoRatio(11, 12, 13));
    ASSERT_EQ(NURVO_OK, b.m_pUp->GetNcoRatio(i, n, d));
    EXPECT_EQ(11u + 12u + 13u, i + n + d);
    EXPECT_EQ(13u, d);

    // Both start as the opposite of what is expected, so untouched or swapped outputs fail.
    bool iMute = false, qMute = true;
    ASSERT_EQ(NURVO_OK, b.m_pMisc->SetIqMute(true, false));
    ASSERT_EQ(NURVO_OK, b.m_pMisc->GetIqMute(iMute, qMute));
    EXPECT_TRUE(iMute);
    EXPECT_FALSE(qMute);

    unsigned char first = 0, second = 0, third = 0;
    // Three different values show that the reversed byte order is undone on reading. The same
    // reversal in both directions cancels out, so the order of the bytes themselves is pinned only
    // by the request table.
    ASSERT_EQ(NURVO_OK, b.m_pAttn->SetAttenuators(10, 20, 30));
    ASSERT_EQ(NURVO_OK, b.m_pAttn->GetAttenuators(first, second, third));
    EXPECT_EQ(10, first);
    EXPECT_EQ(20, second);
    EXPECT_EQ(30, third);

    int factor = 0;
    // Sent as {1, 2}, since 2 << 2 is 8, and decoded by the same rule.
    ASSERT_EQ(NURVO_OK, b.m_pSrc->SetDivisionFactor(8));
    ASSERT_EQ(NURVO_OK, b.m_pSrc->GetDivisionFactor(factor));
    EXPECT_EQ(8, factor);

    KyProxyS2CRDEMOD_Osprey::CrS2SpecInv inversion = KyProxyS2CRDEMOD_Osprey::CR_S2_SPEC_INV_0;
    // The setter's change of code and the getter's have to be inverse to each other; changing just
    // one of them breaks this check.
    ASSERT_EQ(NURVO_OK, b.m_pDemod->SetSpectrumInversion(KyProxyS2CRDEMOD_Osprey::CR_S2_SPEC_INV_1));
    ASSERT_EQ(NURVO_OK, b.m_pDemod->GetSpectrumInversion(inversion));
    EXPECT_EQ(KyProxyS2CRDEMOD_Osprey::CR_S2_SPEC_INV_1, inversion);

    KyProxyS2CRDEMOD_Osprey::CrS2PlMode plMode = KyProxyS2CRDEMOD_Osprey::CR_S2_PL_MODE_0;
    unsigned plValue = 0;
    ASSERT_EQ(NURVO_OK, b.m_pDemod->SetPlInformation(KyProxyS2CRDEMOD_Osprey::CR_S2_PL_MODE_2, 1234));
    // The getter expects the value before the mode, the reverse of what the setter sent, so the
    // emulated block has to swap the two words for this to hold.
    ASSERT_EQ(NURVO_OK, b.m_pDemod->GetPlInformation(plMode, plValue));
    EXPECT_EQ(KyProxyS2CRDEMOD_Osprey::CR_S2_PL_MODE_2, plMode);
    EXPECT_EQ(1234u, plValue);

    // The symbol rate read back is close to the one set, truncated.
    const std::pair<int, int> rates[] = {{100000000, 27500000}, {160000000, 80001}, {125000000, 72000000},
                                         {100000000, 1000000}, {54000000, 6900000}};
    for (const auto& rate : rates)
    {
        int back = 0;
        ASSERT_EQ(NURVO_OK, b.m_pDemod->SetSymbolRate(rate.first, rate.second));
        // The getter computes sample rate * 65536 / (divider * ratio). For 27500000 at 100000000
        // that is 6553600000000 / 238313, truncated to 27499968. The same sample rate must be
        // given to both calls, because only its relation to the symbol rate reaches the driver.
        ASSERT_EQ(NURVO_OK, b.m_pDemod->GetSymbolRate(rate.first, back));
        // The ratio is rounded to a whole number when set, so the result can be slightly off. The
        // allowance is one part in 100000 plus 1 for truncation: 80001 reads back as 80000 and may
        // be off by 1.8, while 27500000 may be off by 276.
        EXPECT_NEAR(rate.second, back, rate.second / 100000.0 + 1) << rate.first << " " << rate.second;
    }
}

TEST_F(KyProxyIqBlocksTest, TheDescriptionCraftsTheBlocksReplies)
{
    // Each segment gives one block its own keys, using the "@NAME keys@" form that IqCard cuts
    // apart. A key may occur more than once, as the two frames do, and its values are the words of
    // the reply before the proxy converts them.
    Open("@BC_CGRAB points = -1 1 300 -300@"
         "@BC_STATS frame = 1 2 0 1 1 -5\nframe = 3 4 1 0 2 6\nstatistics-status = 2 0 1@"
         "@DF_DEMOD status = 1 1 0 -9\ncounters = 10 20 30 40 50\nfreq-offset = 0x7FFFF 0 2\nsnr = 0 1\n"
         "roll-off = 3@"
         "@BC_IQFIR coefficients = 1 2 3 4@"
         "@BC_IQNOISE bit-depth = 12@");
    std::vector<KyConstelPoint> points;
    // The card lists only two points, (-1, 1) and (300, -300), but three are asked for. The block
    // starts over at the end of its list, so the third has the Y of the first.
    ASSERT_EQ(NURVO_OK, b.m_pGrab->GetIqConstPoints(0, 3, points));
    ASSERT_EQ(3u, points.size());
    EXPECT_EQ(-1, points[0].m_X);
    EXPECT_EQ(-300, points[1].m_Y);
    EXPECT_EQ(1, points[2].m_Y);

    int count1 = 0, count2 = 0;
    bool flag = false;
    ASSERT_EQ(NURVO_OK, b.m_pStats->GetStatisticsStatus(count1, count2, flag));
    EXPECT_EQ(2, count1);
    EXPECT_TRUE(flag);
    std::vector<KyProxyS2STATS_Osprey::S2FrameStatus> frames;
    // Takes both frames in card order. The fifth number of the second frame is 2 and reads as 0,
    // while the 1 in the first frame stays 1.
    ASSERT_EQ(NURVO_OK, b.m_pStats->ReadStatistics(frames, 2));
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(-5, frames[0].m_Value6);
    EXPECT_TRUE(frames[0].m_Flag4);
    EXPECT_EQ(1, frames[0].m_Value5);
    EXPECT_EQ(3, frames[1].m_Value1);
    EXPECT_EQ(0, frames[1].m_Value5);
    // Read once, the frames are gone: fewer than asked for is a driver fault.
    EXPECT_EQ(NURVO_E_DEV_DRIVER, b.m_pStats->ReadStatistics(frames, 1));
    // The failed read also clears the two frames left in the vector from the call before, so old
    // data cannot pass for new.
    EXPECT_TRUE(frames.empty());
    // Clearing overrides the card: its statistics-status had the flag at 1, and afterwards it
    // reads as false.
    ASSERT_EQ(NURVO_OK, b.m_pStats->ClearStatistics());
    ASSERT_EQ(NURVO_OK, b.m_pStats->GetStatisticsStatus(count1, count2, flag));
    EXPECT_FALSE(flag);

    KyProxyS2CRDEMOD_Osprey::CrS2Status status;
    ASSERT_EQ(NURVO_OK, b.m_pDemod->GetStatus(status));
    EXPECT_TRUE(status.m_Flag1);
    EXPECT_EQ(-9, status.m_Value4);
    unsigned c1, c2, c3, c4, c5 = 0;
    ASSERT_EQ(NURVO_OK, b.m_pDemod->GetCounters(c1, c2, c3, c4, c5));
    EXPECT_EQ(50u, c5);
    int offset = 0;
    // 0x7FFFF is 524287, the largest positive offset. Doubling the sample rate to 2^21 and
    // dividing by D = 2 cancel out, so the number comes back unchanged.
    ASSERT_EQ(NURVO_OK, b.m_pDemod->GetFreqOffset(1 << 21, offset));
    EXPECT_EQ(524287, offset);
    double snr = 0;
    ASSERT_EQ(NURVO_OK, b.m_pDemod->GetSnr(snr));
    // The card gives S = 0 and N = 1: a logarithm of zero is avoided by returning the lowest
    // 32-bit number instead.
    EXPECT_EQ(-2147483648.0, snr);
    int rollOff = 0;
    ASSERT_EQ(NURVO_OK, b.m_pDemod->GetRollOff(rollOff));
    // Roll-off codes are translated, not passed on: 3 gives 0x500, while the request table has 5
    // giving 0x300.
    EXPECT_EQ(0x500, rollOff);

    std::vector<int> coefficients;
    // Asking for fewer than the four coefficients in the card gives the first ones and is no
    // error.
    ASSERT_EQ(NURVO_OK, b.m_pFir->GetCoefficients(2, coefficients));
    EXPECT_EQ((std::vector<int>{1, 2}), coefficients);
    unsigned char depth = 0;
    ASSERT_EQ(NURVO_OK, b.m_pNoise->GetBitDepth(depth));
    EXPECT_EQ(12, depth);
}

// A number keeps its old value when the driver fails, but a vector comes back empty. This differs
// from a refused count such as -1, where the points and frames already in the vector stay.
TEST_F(KyProxyIqBlocksTest, DriverFailuresLeaveOutputsAlone)
{
    Open();
    Tap(FailWith(0xC014CDA3, -65540));
    std::vector<int> coefficients{1};
    // The count of 4 is valid and the request does go out; the error is the driver's -65540
    // translated. The result code alone therefore does not show whether the proxy or the driver
    // refused.
    EXPECT_EQ(NURVO_E_INVALID_ARG, b.m_pFir->GetCoefficients(4, coefficients));
    EXPECT_TRUE(coefficients.empty());
    Tap(FailWith(0xC018CD82, -65541));
    std::vector<KyConstelPoint> points(2);
    // Only failure is required here, not a certain code, since the test is about what happens to
    // the vector.
    EXPECT_NE(NURVO_OK, b.m_pGrab->GetIqConstPoints(0, 4, points));
    EXPECT_TRUE(points.empty());
    Tap(FailWith(0xC01CCD81, -65541));
    int rate = 77;
    EXPECT_NE(NURVO_OK, b.m_pDemod->GetSymbolRate(1000000, rate));
    // The proxy must not compute a rate from a reply it never got. Neither 0, which stands for a
    // zero divider, nor a leftover may replace the caller's 77.
    EXPECT_EQ(77, rate);
}

} // namespace
