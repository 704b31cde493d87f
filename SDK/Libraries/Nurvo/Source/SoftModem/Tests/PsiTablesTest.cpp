// Generated PAT, PMT, SDT and PCR packets and the section converter, checked
// byte for byte and by libdvbpsi.
#include "PsiTestHelpers.h"
#include "SoftModem/PatInserter.h"
#include "SoftModem/PcrInserter.h"
#include "SoftModem/PmtInserter.h"
#include "SoftModem/SdtInserter.h"
#include "SoftModem/SdtTableIns.h"
#include "SoftModem/TableConverter.h"

#include <gtest/gtest.h>

namespace
{
// Copies a whole section, CRC included, out of a single packet. start is the index of the table
// id; the 12-bit length behind it counts the bytes after its own field, hence the 3. In the
// one-program PAT below, B0 11 gives 3 + 17 = 20 bytes, p[5] to p[24]. The section must end inside
// the packet, because nothing here joins packets.
std::vector<uint8_t> SectionAt(const Packet& p, int start)
{
    const int total = 3 + (((p[static_cast<size_t>(start) + 1] & 0x0F) << 8) | p[static_cast<size_t>(start) + 2]);
    return std::vector<uint8_t>(p.begin() + start, p.begin() + start + total);
}

// Filler for a descriptor or service loop. The bytes count up from seed and wrap at 256, so a
// shifted or missing byte changes the content and not just the length. It is not a parsable loop,
// so tests using it check size and CRC instead of calling a parser.
std::vector<uint8_t> Loop(int n, uint8_t seed)
{
    std::vector<uint8_t> l(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        l[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i);
    return l;
}
} // namespace

TEST(Crc32Table, MatchesTheBitwiseCrc)
{
    // A PAT section without its CRC: the length 0x0D covers 9 of these 12 bytes plus the 4 CRC
    // bytes that would follow.
    const std::vector<uint8_t> data = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00};
    EXPECT_EQ(PsiCrc32(data.data(), static_cast<int>(data.size())), RefCrc32(data.data(), data.size()));
    // The check value of CRC-32/MPEG-2.
    const char* check = "123456789";
    // A fixed value, so an error shared by PsiCrc32 and RefCrc32 would still show.
    EXPECT_EQ(PsiCrc32(reinterpret_cast<const uint8_t*>(check), 9), 0x0376E6E7u);
}

TEST(PatInserter, OneProgramPatByteExactAndParsed)
{
    PatInserter pat;
    pat.Init();
    // The arguments are program number, PMT PID and transport stream id, as the parsed result at
    // the end of the test shows.
    ASSERT_EQ(pat.CreatePat(1, 0x1000, 1), 1);
    Packet p(188);
    ASSERT_TRUE(pat.InsertPat(p.data()));
    // Four header bytes, a zero pointer field and 16 section bytes. Section length 0x11 is 5
    // header bytes, two 4-byte entries and the CRC. The first entry maps program 0 to PID 0x10;
    // the second holds PID 0x1000 as F0 00, since the three reserved bits above the PID are set.
    const uint8_t head[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x11, 0x00, 0x01, 0xC1,
                            0x00, 0x00, 0x00, 0x00, 0xE0, 0x10, 0x00, 0x01, 0xF0, 0x00};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), p.begin()));
    // The CRC runs from the table id to the last entry, p[5] to p[20]. The pointer field is not
    // part of it. It is stored high byte first.
    const uint32_t crc = RefCrc32(&p[5], 16);
    EXPECT_EQ(p[21], crc >> 24);
    EXPECT_EQ(p[22], (crc >> 16) & 0xFF);
    EXPECT_EQ(p[23], (crc >> 8) & 0xFF);
    EXPECT_EQ(p[24], crc & 0xFF);
    for (int i = 25; i < 188; ++i)
        ASSERT_EQ(p[static_cast<size_t>(i)], 0xFF) << i;

    PsiParsed r = ParsePat({p});
    ASSERT_TRUE(r.seen);
    EXPECT_EQ(r.extension, 1);
    EXPECT_EQ(r.entries, (std::vector<std::pair<int, int>>{{0, 0x10}, {1, 0x1000}}));
}

TEST(PatInserter, CountersDisablingAndReplacement)
{
    PatInserter pat;
    pat.Init();
    Packet p(188);
    EXPECT_FALSE(pat.InsertPat(p.data()));
    // A negative value in any one of the three arguments refuses the PAT and leaves insertion off.
    for (auto args : {std::vector<int>{-1, 0x100, 1}, {1, -1, 1}, {1, 0x100, -1}})
    {
        EXPECT_EQ(pat.CreatePat(args[0], args[1], args[2]), 0);
        EXPECT_FALSE(pat.InsertPat(p.data()));
    }
    ASSERT_EQ(pat.CreatePat(5, 0x100, 7), 1);
    // 18 insertions take the 4-bit counter past its wrap: i = 16 expects 0 again. The first one
    // still carries 0, so the four refused InsertPat calls above have used up no count.
    for (int i = 0; i < 18; ++i)
    {
        ASSERT_TRUE(pat.InsertPat(p.data()));
        EXPECT_EQ(p[3], 0x10 | (i & 0x0F));
    }
    // A PAT packet that does not start a section is blanked, also with a PAT.
    Packet cont = PayloadPacket(0, 3, false, 0x55);
    EXPECT_EQ(pat.ReplacePat(cont.data()), 0);
    EXPECT_TRUE(IsNull(cont));
    Packet start = PayloadPacket(0, 3, true, 0x00);
    // A packet that does start a section is overwritten with the generated PAT and reported as 1;
    // the blanked one above reports 0.
    EXPECT_EQ(pat.ReplacePat(start.data()), 1);
    EXPECT_EQ(ParsePat({start}).extension, 7);
}

TEST(PmtInserter, LoopSizesAndParse)
{
    PmtInserter pmt;
    pmt.Init();
    // Two 5-byte stream entries: type, PID under three set reserved bits, and a zero descriptor
    // length. E1 01 is therefore PID 0x101.
    const std::vector<uint8_t> es = {0x1B, 0xE1, 0x01, 0xF0, 0x00, 0x0F, 0xE1, 0x02, 0xF0, 0x00};
    // Program number, PMT PID, PCR PID, then the size and bytes of the stream loop. Program number
    // and PCR PID are both 0x0101 here, while the packet itself goes out on 0x0100.
    ASSERT_TRUE(pmt.CreatePmt(0x0101, 0x0100, 0x0101, static_cast<int>(es.size()), es.data()));
    Packet p(188);
    ASSERT_TRUE(pmt.InsertPmt(p.data()));
    EXPECT_EQ(PidOf(p), 0x0100);
    EXPECT_EQ(p[1] & 0x40, 0x40);
    // Starts at the pointer field. The 13 in the length is 5 bytes up to the last section number,
    // 2 for the PCR PID, 2 for the empty program info length and 4 for the CRC; the 10 is the
    // stream loop.
    const uint8_t head[] = {0x00, 0x02, 0xB0, 13 + 10, 0x01, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x01, 0xF0, 0x00};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), p.begin() + 4));
    EXPECT_TRUE(SectionCrcOk(SectionAt(p, 5)));
    PsiParsed r = ParsePmt({p}, 0x0101);
    ASSERT_TRUE(r.seen);
    EXPECT_EQ(r.pcrPid, 0x0101);
    EXPECT_EQ(r.entries, (std::vector<std::pair<int, int>>{{0x1B, 0x101}, {0x0F, 0x102}}));

    // 167 bytes fill the packet; 168 are refused and the PMT stays.
    std::vector<uint8_t> big = Loop(167, 1);
    // 4 header bytes, 1 pointer byte, 12 bytes of section before the loop, 167 of loop and 4 of
    // CRC make exactly 188.
    ASSERT_TRUE(pmt.CreatePmt(2, 0x200, 0x1FFF, 167, big.data()));
    ASSERT_TRUE(pmt.InsertPmt(p.data()));
    EXPECT_TRUE(SectionCrcOk(SectionAt(p, 5)));
    EXPECT_EQ(SectionAt(p, 5).size(), 188u - 5);
    big.push_back(0);
    EXPECT_FALSE(pmt.CreatePmt(3, 0x300, 0x1FFF, 168, big.data()));
    Packet q(188);
    ASSERT_TRUE(pmt.InsertPmt(q.data()));
    EXPECT_EQ(PidOf(q), 0x200);
    // The counter advances on every insertion.
    EXPECT_EQ(q[3] & 0x0F, 2);

    // Unlike an oversized loop, which keeps the previous PMT, an empty loop switches insertion
    // off.
    EXPECT_FALSE(pmt.CreatePmt(2, 0x200, 0x1FFF, 0, es.data()));
    EXPECT_FALSE(pmt.InsertPmt(q.data()));
}

TEST(SdtInserter, LoopSizesAndParse)
{
    SdtInserter sdt;
    sdt.Init();
    // Two services of 5 bytes each, ids 7 and 8, both with a zero descriptor length.
    const std::vector<uint8_t> services = {0x00, 0x07, 0xFC, 0x80, 0x00, 0x00, 0x08, 0xFC, 0x80, 0x00};
    for (bool actual : {true, false})
    {
        ASSERT_TRUE(sdt.CreateSdt(actual, 0x2233, 0x0044, 10, services.data()));
        Packet p(188);
        ASSERT_TRUE(sdt.InsertSdt(p.data()));
        EXPECT_EQ(PidOf(p), 0x11);
        EXPECT_EQ(p[5], actual ? 0x42 : 0x46);
        // The reserved byte between the original network id and the service loop. It makes the
        // fixed part of an SDT section 11 bytes.
        EXPECT_EQ(p[15], 0xFF);
        PsiParsed r = ParseSdt({p});
        ASSERT_TRUE(r.seen);
        EXPECT_EQ(r.tableId, actual ? 0x42 : 0x46);
        EXPECT_EQ(r.extension, 0x44);
        EXPECT_EQ(r.networkId, 0x2233);
        EXPECT_EQ(r.entries, (std::vector<std::pair<int, int>>{{7, 0}, {8, 0}}));
    }
    std::vector<uint8_t> big = Loop(168, 9);
    // One byte more than a PMT can carry, because the fixed part is a byte shorter: 4 + 1 + 11 +
    // 168 + 4 = 188.
    ASSERT_TRUE(sdt.CreateSdt(true, 1, 2, 168, big.data()));
    Packet p(188);
    ASSERT_TRUE(sdt.InsertSdt(p.data()));
    EXPECT_EQ(SectionAt(p, 5).size(), 188u - 5);
    EXPECT_TRUE(SectionCrcOk(SectionAt(p, 5)));
    big.push_back(0);
    EXPECT_FALSE(sdt.CreateSdt(true, 1, 3, 169, big.data()));
    ASSERT_TRUE(sdt.InsertSdt(p.data()));
    // p[9] is the low byte of the transport stream id: 2 from the accepted SDT, not 3 from the
    // refused one.
    EXPECT_EQ(p[9], 2) << "the previous SDT stays";
    // A negative id disables the inserter, whereas the oversized loop above left the old SDT in
    // use.
    EXPECT_FALSE(sdt.CreateSdt(true, -1, 3, 10, services.data()));
    EXPECT_FALSE(sdt.Enabled());
}

TEST(SdtTableIns, AtMost256SubtablesAndCycles)
{
    SdtTableIns ins;
    const std::vector<uint8_t> services = {0x00, 0x07, 0xFC, 0x80, 0x00};
    ASSERT_EQ(ins.AddSdtSubtable(true, 1, 10, 5, services.data()), 1);
    ASSERT_EQ(ins.AddSdtSubtable(false, -1, -1, 0, nullptr), 1);   // disabled, still counted
    ASSERT_EQ(ins.AddSdtSubtable(false, 1, 11, 5, services.data()), 1);
    // Outside a cycle SDT packets are blanked and null packets stay.
    Packet nul = NullPacket();
    nul[100] = 0x77;
    ins.ReplaceSdt(nul.data());
    EXPECT_EQ(nul[100], 0x77);
    Packet cont = PayloadPacket(0x11, 0, false, 0x42);
    ins.ReplaceSdt(cont.data());
    EXPECT_TRUE(IsNull(cont));

    // An SDT-actual start, then two null packets: three sub-tables, the
    // disabled one leaving its null packet null.
    std::vector<Packet> in = Packetize(0x11, {MakeSdtSection(0x42, 99, 1, 5)});
    ASSERT_EQ(in.size(), 1u);
    in.push_back(NullPacket());
    in.push_back(NullPacket());
    in.push_back(NullPacket());
    for (Packet& p : in)
        ins.ReplaceSdt(p.data());
    EXPECT_EQ(ParseSdt({in[0]}).extension, 10);
    EXPECT_EQ(in[0][3] & 0x0F, 0);
    EXPECT_TRUE(IsNull(in[1]));
    EXPECT_EQ(ParseSdt({in[2]}).extension, 11);
    // The counter is 2 although just one SDT packet went out before this one: the disabled
    // sub-table's turn uses a count too.
    EXPECT_EQ(in[2][3] & 0x0F, 2);
    EXPECT_TRUE(IsNull(in[3])) << "the cycle ended";

    SdtTableIns full;
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(full.AddSdtSubtable(true, 1, i, 5, services.data()), 1);
    EXPECT_EQ(full.AddSdtSubtable(true, 1, 256, 5, services.data()), 0);
    // The refused 257th sub-table does not change the count.
    EXPECT_EQ(full.NumSubtables(), 256);
}

namespace
{
// Rebuilds the PCR in 27 MHz ticks from its 33-bit base, counted in units of 300 ticks, and its
// 9-bit extension. The six reserved bits in p[10] are skipped. The top byte is widened before the
// shift because values from 64 up would overflow an int when shifted by 25.
long long DecodePcr(const Packet& p)
{
    const long long base = (static_cast<long long>(p[6]) << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1)
                           | (p[10] >> 7);
    const int ext = ((p[10] & 1) << 8) | p[11];
    return base * 300 + ext;
}
} // namespace

TEST(PcrInserter, FirstPcrAtCall401AndEvery400After)
{
    PcrInserter pcr;
    // At 15,040,000 bit/s a packet of 1,504 bits lasts 1/10,000 s, so 40 ms is 400 packets. A PCR
    // is due once more than 400 have passed.
    ASSERT_EQ(pcr.Init(0x100, 15040000, 40), 1);
    Packet p(188, 0);
    std::vector<int> calls;
    std::vector<long long> values;
    for (int call = 1; call <= 1300; ++call)
    {
        if (pcr.InsertPcr(p.data(), 1))
        {
            calls.push_back(call);
            values.push_back(DecodePcr(p));
            EXPECT_EQ(p[0], 0x47);
            EXPECT_EQ(PidOf(p), 0x100);
            // The packet has an adaptation field and no payload, so its continuity counter stays 0
            // for every PCR. The field length of 183 fills the rest of the packet.
            EXPECT_EQ(p[3], 0x20);
            EXPECT_EQ(p[4], 183);
            EXPECT_EQ(p[5], 0x10);
            EXPECT_EQ(p[10] & 0x7E, 0x7E);
        }
    }
    ASSERT_EQ(calls, (std::vector<int>{401, 801, 1201}));
    // One packet is 2,700 ticks, and 401 × 2,700 = 1,082,700. An inserted PCR packet takes stream
    // time as well, so call 801 stands at packet 802, which is twice the first value.
    EXPECT_EQ(values[0], 1082700);
    EXPECT_EQ(values[1], 2 * 1082700);
    EXPECT_EQ(values[2], 3 * 1082700);

    struct Bad
    {
        int pid, rate, interval;
    } bad[] = {{8191, 15040000, 40}, {-1, 15040000, 40}, {0x100, 0, 40}, {0x100, 15040000, 0}};
    for (const Bad& b : bad)
    {
        EXPECT_EQ(pcr.Init(b.pid, b.rate, b.interval), 0);
        // A refused Init also ends the earlier valid setup: even 100,000 elapsed packets bring no
        // PCR.
        EXPECT_FALSE(pcr.InsertPcr(p.data(), 100000));
    }
}

TEST(PcrInserter, ValueWrapsAtThe33BitBase)
{
    PcrInserter pcr;
    // 1 bit/s and 1 ms: each packet is 1,504 s of stream.
    ASSERT_EQ(pcr.Init(0x20, 1, 1), 1);
    Packet p(188);
    // The base wraps at 2^33, so the full value wraps at 300 times that.
    const long long wrap = (1LL << 33) * 300;
    long long expected = 0;
    for (int i = 0; i < 700; ++i)
    {
        ASSERT_TRUE(pcr.InsertPcr(p.data(), 1));
        // 1,504 s × 27,000,000 is 40,608,000,000 ticks. From the second call on, two packets have
        // passed: the one reported and the PCR packet inserted before it. The 700 calls cross the
        // wrap about 22 times.
        expected = (expected + (i == 0 ? 1 : 2) * 40608000000LL) % wrap;
        ASSERT_EQ(DecodePcr(p), expected) << i;
    }
}

TEST(TableConverter, EitActualBecomesOtherWithNewTsIdAndCrc)
{
    TableConverter conv;
    // Four values to match, four replacements, then the keep and count flags. -1 matches anything
    // on the match side and leaves the field alone on the replacement side.
    ASSERT_EQ(conv.AddConvertTable(0x4E, -1, -1, -1, 0x4F, -1, 0x1234, -1, true, true), 1);
    std::vector<Packet> in = Packetize(0x12, {MakeEitSection(0x4E, 0x0101, 0x0001, 0x0022)});
    std::vector<Packet> sdt = Packetize(0x12, {MakeSdtSection(0x42, 1, 0x22, 0x0101)}, 1);
    in.push_back(sdt[0]);
    for (Packet& p : in)
        conv.ConvertTable(p.data());
    ASSERT_EQ(in.size(), 2u);
    std::vector<uint8_t> s = SectionAt(in[0], 5);
    EXPECT_EQ(s[0], 0x4F);
    EXPECT_EQ(s[8], 0x12);
    EXPECT_EQ(s[9], 0x34);
    EXPECT_TRUE(SectionCrcOk(s));
    PsiParsed r = ParseEit({in[0]});
    ASSERT_TRUE(r.seen);
    EXPECT_EQ(r.tableId, 0x4F);
    EXPECT_EQ(r.extension, 0x0101);
    EXPECT_EQ(r.tsId, 0x1234);
    EXPECT_EQ(r.networkId, 0x22);
    EXPECT_TRUE(IsNull(in[1])) << "no rule: the SDT section is dropped";
}

TEST(TableConverter, CrcRecomputedAcrossPackets)
{
    TableConverter conv;
    conv.AddConvertTable(0x50, 0x0101, -1, -1, 0x60, -1, 0x0777, -1, true, true);
    // This rule accepts every section unchanged. The 0x50 section matches it as well, but the rule
    // added before it decides the result.
    conv.AddConvertTable(-1, -1, -1, -1, -1, -1, -1, -1, true, true);
    // A 600-byte section whose CRC falls across the packet boundary, then a
    // kept section that passes unchanged.
    std::vector<uint8_t> big;
    int pad = 560;
    for (;; ++pad)
    {
        big = MakeEitSection(0x50, 0x0101, 1, 2, pad);
        // A packet carries 184 payload bytes, so a remainder of 2 puts the last two CRC bytes in a
        // packet of their own and the first two in the one before. An end at 738, for example, is
        // 4 × 184 + 2. The converter must carry its running CRC over that boundary.
        const size_t end = 1 + big.size();   // after the pointer field
        if (end % 184 == 2)
            break;
    }
    std::vector<uint8_t> other = MakeEitSection(0x51, 0x0202, 1, 2);
    // The input counter starts at 5, so the check at the end can tell renumbered packets from
    // copied ones.
    std::vector<Packet> pk = Packetize(0x12, {big, other}, 5);
    for (Packet& p : pk)
        conv.ConvertTable(p.data());
    std::vector<std::vector<uint8_t>> secs = Sections(pk);
    ASSERT_EQ(secs.size(), 2u);
    EXPECT_EQ(secs[0][0], 0x60);
    EXPECT_EQ(secs[0][8], 0x07);
    EXPECT_EQ(secs[0][9], 0x77);
    EXPECT_TRUE(SectionCrcOk(secs[0]));
    EXPECT_EQ(secs[1], other);
    // The converter's own counter, from 0.
    for (size_t i = 0; i < pk.size(); ++i)
        EXPECT_EQ(pk[i][3] & 0x0F, static_cast<int>(i));
}

TEST(TableConverter, DroppedSectionsAreCutOrBlanked)
{
    TableConverter conv;
    conv.AddConvertTable(0x4E, -1, -1, -1, -1, -1, -1, -1, true, true);
    // The keep flag is false, so this rule matches the section in order to drop it.
    conv.AddConvertTable(0x50, -1, -1, -1, -1, -1, -1, -1, false, false);
    // Kept section spanning into a packet where a dropped one starts.
    std::vector<uint8_t> kept = MakeEitSection(0x4E, 1, 1, 1, 190);
    std::vector<uint8_t> dropped = MakeEitSection(0x50, 1, 1, 1);
    std::vector<Packet> pk = Packetize(0x12, {kept, dropped}, 0);
    ASSERT_EQ(pk.size(), 2u);
    for (Packet& p : pk)
        conv.ConvertTable(p.data());
    EXPECT_EQ(pk[1][1] & 0x40, 0) << "no section starts in the second packet any more";
    std::vector<std::vector<uint8_t>> secs = Sections(pk);
    ASSERT_EQ(secs.size(), 1u);
    EXPECT_EQ(secs[0], kept);
    // Everything after the kept section's end is stuffing.
    const size_t tail = kept.size() + 1 - 184;
    for (size_t i = 4 + tail; i < 188; ++i)
        ASSERT_EQ(pk[1][i], 0xFF) << i;
}

TEST(TableConverter, BrokenPacketsAreBlankedWithoutReadingPastThem)
{
    struct Case
    {
        const char* what;
        Packet packet;
    };
    Packet ptrPast = PayloadPacket(0x12, 0, true, 0x4E);
    ptrPast[4] = 183;                       // section would start at 188
    Packet afPast = PayloadPacket(0x12, 0, true, 0x4E);
    afPast[3] = 0x30;
    afPast[4] = 200;                        // adaptation field past the end
    // This packet and the next are well formed except for the one changed byte, so the blanking
    // can be put down to that.
    Packet tei = Packetize(0x12, {MakeEitSection(0x4E, 1, 1, 1)})[0];
    tei[1] |= 0x80;
    Packet badSync = Packetize(0x12, {MakeEitSection(0x4E, 1, 1, 1)})[0];
    badSync[0] = 0x46;
    Packet headerAtEnd = PayloadPacket(0x12, 0, true, 0xFF);
    headerAtEnd[4] = 181;                   // table id and one length byte only
    headerAtEnd[186] = 0x4E;
    headerAtEnd[187] = 0xF0;
    Case cases[] = {{"pointer past the packet", ptrPast}, {"adaptation field past the packet", afPast},
                    {"transport error", tei}, {"sync byte", badSync}, {"split section header", headerAtEnd}};
    for (Case& c : cases)
    {
        TableConverter conv;
        // A rule that keeps everything: a blanked packet cannot then be the result of a missing
        // match.
        conv.AddConvertTable(-1, -1, -1, -1, 0x4F, -1, -1, -1, true, true);
        conv.ConvertTable(c.packet.data());
        EXPECT_TRUE(IsNull(c.packet)) << c.what;
    }

    // A counter jump inside a section loses the section.
    TableConverter conv;
    conv.AddConvertTable(-1, -1, -1, -1, -1, -1, -1, -1, true, true);
    std::vector<Packet> pk = Packetize(0x12, {MakeEitSection(0x4E, 1, 1, 1, 300)});
    ASSERT_EQ(pk.size(), 2u);
    // Replaces just the counter in the low four bits. The first packet has been passed on by the
    // time the jump shows, so it stays and the second one alone is blanked.
    pk[1][3] = static_cast<uint8_t>((pk[1][3] & 0xF0) | 7);
    for (Packet& p : pk)
        conv.ConvertTable(p.data());
    EXPECT_FALSE(IsNull(pk[0]));
    EXPECT_TRUE(IsNull(pk[1]));

    // Without rules everything is blanked.
    TableConverter none;
    Packet p = Packetize(0x12, {MakeEitSection(0x4E, 1, 1, 1)})[0];
    none.ConvertTable(p.data());
    EXPECT_TRUE(IsNull(p));
}

TEST(TableConverter, RuleLookupAndLimit)
{
    TableConverter conv;
    conv.AddConvertTable(0x42, 5, -1, -1, 0x46, 9, -1, -1, true, false);
    int t, a, b, c;
    bool keep, count;
    EXPECT_TRUE(conv.GetConvertTable(0x42, 5, 1, 2, t, a, b, c, keep, count));
    EXPECT_EQ(t, 0x46);
    EXPECT_EQ(a, 9);
    EXPECT_TRUE(keep);
    EXPECT_FALSE(count);
    // Without a match the outputs return the input values and keep is false, which is how
    // unmatched sections come to be dropped.
    EXPECT_FALSE(conv.GetConvertTable(0x42, 6, 1, 2, t, a, b, c, keep, count));
    EXPECT_EQ(t, 0x42);
    EXPECT_FALSE(keep);
    // Starts at 1 because one rule is already stored, so the loop fills the table exactly. The
    // mask keeps the table id within a byte; a repeated rule still takes up a place.
    for (int i = 1; i < TableConverter::MAX_RULES; ++i)
        ASSERT_EQ(conv.AddConvertTable(i & 0xFF, -1, -1, -1, -1, -1, -1, -1, true, true), 1);
    EXPECT_EQ(conv.AddConvertTable(1, -1, -1, -1, -1, -1, -1, -1, true, true), 0);
}
