// Splitting a transport stream into PLP streams.
#include "PsiTestHelpers.h"
#include "SoftModem/TsSplitter.h"
#include "PeerCheck.h"
#include "PeerProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

namespace
{
// Split works on one contiguous buffer in place, so the packets are joined, split and copied back
// to their old positions. Packet i occupies bytes i * 188 to i * 188 + 187, which lets a test
// compare in[i] before and after the call.
void SplitAll(TsSplitter& s, std::vector<Packet>& packets)
{
    std::vector<uint8_t> buf;
    for (const Packet& p : packets)
        buf.insert(buf.end(), p.begin(), p.end());
    s.Split(buf.data(), static_cast<int>(buf.size()), 188);
    for (size_t i = 0; i < packets.size(); ++i)
        std::copy(buf.begin() + static_cast<long>(i * 188), buf.begin() + static_cast<long>(i * 188 + 188),
                  packets[i].begin());
}

// Keeps the stream order, because a PSI section that spans several packets can only be put
// together again from packets in sequence.
std::vector<Packet> OfPid(const std::vector<Packet>& packets, int pid)
{
    std::vector<Packet> out;
    for (const Packet& p : packets)
        if (PidOf(p) == pid)
            out.push_back(p);
    return out;
}

// Five bytes that begin with the service id 0x0101, matching the service used in these tests; the
// calls pass 5 as the loop length beside it.
const std::vector<uint8_t> kServiceLoop = {0x01, 0x01, 0xFC, 0x80, 0x00};
} // namespace

// Runs one packet of each kind through a DVB-T2 data PLP without SDT conversion. Indexes 0, 6 and
// 7 are PAT packets, 1 to 3 are PIDs to keep, 4 is a foreign PID, 5 a null packet and 8 an EIT.
TEST(TsSplitter, DataPlpKeepsItsPidsAndGetsItsOwnPat)
{
    TsSplitter s;
    // The PMT PID 0x0100 is missing from the PID list on purpose: InitDataPlpBegin has to let it
    // pass by itself.
    s.InitDataPlpBegin(0, 0, 0x0101, 0x0100, 0x0042, false, 11, {0x0101, 0x0102});
    EXPECT_EQ(s.InitDataPlpNext(1, 0x22, 0x0101, 0, 0x10, 5, kServiceLoop.data()), 1);
    EXPECT_EQ(s.InitDataPlpEnd(), 1);

    std::vector<Packet> in;
    in.push_back(PayloadPacket(0, 9, true, 0x00));
    for (int pid : {0x100, 0x101, 0x102, 0x200, 0x1FFF})
        in.push_back(PayloadPacket(pid, 3, false, 0x5A));
    in.push_back(PayloadPacket(0, 10, false, 0x00));   // a PAT continuation
    in.push_back(PayloadPacket(0, 11, true, 0x00));
    in.push_back(Packetize(0x12, {MakeEitSection(0x4E, 0x0101, 1, 0x22)})[0]);
    // The kept packets must come out byte for byte, so a copy is taken before SplitAll overwrites
    // the input.
    std::vector<Packet> original = in;
    SplitAll(s, in);

    // The input packet carries only filler after its header, so a readable table here can only
    // have come from the PAT inserter.
    PsiParsed pat = ParsePat({in[0]});
    ASSERT_TRUE(pat.seen);
    EXPECT_EQ(pat.extension, 0x42);
    // Program 0 points to the network PID 0x10, and the one real program to its PMT PID.
    EXPECT_EQ(pat.entries, (std::vector<std::pair<int, int>>{{0, 0x10}, {0x0101, 0x0100}}));
    // The source packet had counter 9; the new PAT runs its own counter from 0.
    EXPECT_EQ(in[0][3] & 0x0F, 0);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(in[static_cast<size_t>(i)], original[static_cast<size_t>(i)]) << i;
    EXPECT_TRUE(IsNull(in[4])) << "PID 0x200";
    EXPECT_TRUE(IsNull(in[6])) << "a PAT packet that starts no section";
    // The dropped continuation at index 6 takes no count, so the second PAT follows the first with
    // 1.
    EXPECT_EQ(in[7][3] & 0x0F, 1);
    // For type 11 InitDataPlpNext returns before AddEitRules, which leaves the EIT converter
    // without a rule for this section.
    EXPECT_TRUE(IsNull(in[8])) << "DVB-T2 has no EIT rules";
}

// With type 52 and SDT conversion, services other than the PLP's own are kept but relabelled.
// Service 0x0101 moves from transport stream 1 to 0x10 as actual, and 0x0202 from 2 to 0x20 as
// other.
TEST(TsSplitter, SdtConversionMakesOtherServicesOther)
{
    TsSplitter s;
    s.InitDataPlpBegin(0, 0, 0x0101, 0x0100, 0x0010, true, 52, {0x0101});
    EXPECT_EQ(s.InitDataPlpNext(1, 0x22, 0x0101, 0, 0x10, 0, nullptr), 1);
    EXPECT_EQ(s.InitDataPlpNext(2, 0x22, 0x0202, 0, 0x20, 0, nullptr), 1);
    EXPECT_EQ(s.InitDataPlpEnd(), 1);

    std::vector<Packet> own = Packetize(0x11, {MakeSdtSection(0x42, 1, 0x22, 0x0101)});
    std::vector<Packet> other = Packetize(0x11, {MakeSdtSection(0x42, 2, 0x22, 0x0202)}, 1);
    std::vector<Packet> eitOwn = Packetize(0x12, {MakeEitSection(0x4E, 0x0101, 1, 0x22)});
    std::vector<Packet> eitOther = Packetize(0x12, {MakeEitSection(0x50, 0x0202, 2, 0x22)}, 1);
    // The own and the other SDT share one PID, as do the two EITs, so each converter sees both of
    // its packets in a single Split call.
    std::vector<Packet> all = {own[0], other[0], eitOwn[0], eitOther[0], NullPacket()};
    SplitAll(s, all);

    PsiParsed a = ParseSdt({all[0]});
    ASSERT_TRUE(a.seen);
    EXPECT_EQ(a.tableId, 0x42);
    EXPECT_EQ(a.extension, 0x10);
    PsiParsed b = ParseSdt({all[1]});
    // The table id and the extension lie inside the section's checksum, so the parser accepts the
    // section only if the CRC was computed again after the rewrite.
    ASSERT_TRUE(b.seen) << "valid CRC";
    EXPECT_EQ(b.tableId, 0x46);
    EXPECT_EQ(b.extension, 0x20);
    EXPECT_EQ(b.networkId, 0x22);
    // The converter's counter runs over its own output.
    EXPECT_EQ(all[0][3] & 0x0F, 0);
    // Counted over the converter's output, this is the second SDT packet.
    EXPECT_EQ(all[1][3] & 0x0F, 1);

    PsiParsed e1 = ParseEit({all[2]});
    ASSERT_TRUE(e1.seen);
    EXPECT_EQ(e1.tableId, 0x4E);
    EXPECT_EQ(e1.tsId, 0x10);
    PsiParsed e2 = ParseEit({all[3]});
    ASSERT_TRUE(e2.seen);
    // For a foreign service newBase is 0x60, so table 0x50 becomes 0x60 + 0x50 - 0x50 = 0x60.
    EXPECT_EQ(e2.tableId, 0x60) << "schedule actual of another service becomes schedule other";
    EXPECT_EQ(e2.tsId, 0x20);
    EXPECT_EQ(all[4], NullPacket()) << "null packets pass with SDT conversion";
}

// Without conversion the SDT is generated: a packet that starts an SDT opens a cycle, and the null
// packets after it are the slots for the remaining sub-tables. Two sub-tables are registered, so
// the cycle covers in[0] and in[1], and later slots stay null.
TEST(TsSplitter, WithoutSdtConversionEachSdtStartsACycle)
{
    TsSplitter s;
    s.InitDataPlpBegin(0, 0, 0x0101, 0x0100, 0x0010, false, 11, {0x0101});
    // The order of these two calls fixes the slots. The foreign service comes first and takes the
    // incoming SDT packet, and the own service takes the null packet after it. For DVB-T2 the loop
    // given for a foreign service is not used.
    EXPECT_EQ(s.InitDataPlpNext(1, 0x22, 0x0303, 0, 0x30, 5, kServiceLoop.data()), 1);  // other: disabled
    EXPECT_EQ(s.InitDataPlpNext(1, 0x22, 0x0101, 0, 0x10, 5, kServiceLoop.data()), 1);  // own
    EXPECT_EQ(s.InitDataPlpEnd(), 1);

    std::vector<Packet> in = {Packetize(0x11, {MakeSdtSection(0x42, 1, 0x22, 0x0101)})[0], NullPacket(),
                              NullPacket(), PayloadPacket(0x11, 1, false, 0x33), NullPacket()};
    SplitAll(s, in);
    EXPECT_TRUE(IsNull(in[0])) << "the disabled sub-table blanks the SDT packet";
    // This was a null packet on input; it now carries the own service's sub-table.
    PsiParsed r = ParseSdt({in[1]});
    ASSERT_TRUE(r.seen);
    EXPECT_EQ(r.tableId, 0x42);
    EXPECT_EQ(r.extension, 0x10);
    // The expected counter is 1 although this is the first SDT packet to come out, so the blanked
    // slot before it has taken count 0.
    EXPECT_EQ(in[1][3] & 0x0F, 1);
    EXPECT_TRUE(IsNull(in[2]));
    EXPECT_TRUE(IsNull(in[3])) << "an SDT packet outside a cycle";
    EXPECT_TRUE(IsNull(in[4]));
}

// In a common PLP no service is the PLP's own, so SDT and EIT sections alike must leave as other.
// The first splitter only checks that type 52 accepts its set-up calls; the second one processes
// packets.
TEST(TsSplitter, CommonPlpMakesEveryTableOther)
{
    TsSplitter s;
    EXPECT_EQ(s.InitCommonPlpBegin(true, 52, {0x0010}), 1);
    // Type 52 adds nothing for the common PLP: only the listed PIDs pass.
    EXPECT_EQ(s.InitCommonPlpNext(1, 0x22, 0x0101, 0, 0x10, 0, nullptr), 1);
    EXPECT_EQ(s.InitCommonPlpEnd(), 1);

    TsSplitter t;
    EXPECT_EQ(t.InitCommonPlpBegin(true, 11, {0x0010}), 1);
    EXPECT_EQ(t.InitCommonPlpNext(1, 0x22, 0x0101, 0, 0x10, 0, nullptr), 1);
    EXPECT_EQ(t.InitCommonPlpEnd(), 1);
    // The second SDT belongs to transport stream 7, for which no InitCommonPlpNext call was made,
    // so it can only match the fallback rules from InitCommonPlpEnd.
    std::vector<Packet> in = {Packetize(0x11, {MakeSdtSection(0x42, 1, 0x22, 0x0101)})[0],
                              Packetize(0x11, {MakeSdtSection(0x42, 7, 0x22, 0x0707)}, 1)[0],
                              Packetize(0x12, {MakeEitSection(0x4E, 0x0101, 1, 0x22)})[0],
                              PayloadPacket(0, 0, true, 0), PayloadPacket(0x10, 0, true, 0x44)};
    const Packet nit = in[4];
    SplitAll(t, in);
    PsiParsed a = ParseSdt({in[0]});
    ASSERT_TRUE(a.seen);
    EXPECT_EQ(a.tableId, 0x46);
    // The id 0x10 comes from the rule for transport stream 1, which has to win over the fallback
    // that would have left the id at 1.
    EXPECT_EQ(a.extension, 0x10);
    PsiParsed b = ParseSdt({in[1]});
    ASSERT_TRUE(b.seen);
    EXPECT_EQ(b.tableId, 0x46) << "a service without its own rule still becomes other";
    // The fallback changes the table id alone, so the transport stream id 7 survives.
    EXPECT_EQ(b.extension, 7);
    PsiParsed e = ParseEit({in[2]});
    ASSERT_TRUE(e.seen);
    EXPECT_EQ(e.tableId, 0x4F);
    EXPECT_EQ(e.tsId, 0x10);
    // InitCommonPlpBegin never calls CreatePat, so a PAT packet has no replacement and must end up
    // null.
    EXPECT_TRUE(IsNull(in[3])) << "no PAT in the common PLP";
    // PID 0x10 is in the list and passes untouched.
    EXPECT_EQ(in[4], nit);
}

// Uses 204-byte packets filled with 0xAB so that leftover bytes show up after blanking. Packet 0
// is on a listed PID, packet 1 loses its sync byte and packet 2 moves to a PID outside the list.
TEST(TsSplitter, BlanksBrokenPacketsAndOddSizes)
{
    TsSplitter s;
    s.InitCommonPlpBegin(false, 11, {0x0100});
    std::vector<uint8_t> buf(204 * 3, 0xAB);
    for (int i = 0; i < 3; ++i)
    {
        buf[static_cast<size_t>(i) * 204] = 0x47;
        // The header bytes 0x01 and 0x00 give PID (0x01 & 0x1F) << 8 | 0x00 = 0x100, the listed
        // one.
        buf[static_cast<size_t>(i) * 204 + 1] = 0x01;
        buf[static_cast<size_t>(i) * 204 + 2] = 0x00;
        buf[static_cast<size_t>(i) * 204 + 3] = 0x10;
    }
    buf[204] = 0x48;          // lost sync
    // The third packet starts at 2 * 204 = 408, so offset 410 is the low byte of its PID.
    buf[408 + 2] = 0x01;      // PID 0x101, not listed
    s.Split(buf.data(), static_cast<int>(buf.size()), 204);
    EXPECT_EQ(buf[1], 0x01) << "a listed PID passes";
    // Offset 200 lies in the 16 bytes behind the first 188, which stay as they were when a packet
    // passes.
    EXPECT_EQ(buf[200], 0xAB);
    for (int i : {1, 2})
    {
        const uint8_t* p = &buf[static_cast<size_t>(i) * 204];
        EXPECT_EQ(p[0], 0x47);
        EXPECT_EQ(((p[1] & 0x1F) << 8) | p[2], 0x1FFF);
        // Running to 204 instead of 188 also covers the 16 trailing bytes, which Split clears
        // itself after blanking.
        for (int k = 4; k < 204; ++k)
            ASSERT_EQ(p[k], 0) << "packet " << i << " byte " << k;
    }
    // A packet size other than 188 or 204 changes nothing.
    std::vector<uint8_t> odd(200, 0x11);
    // Split returns before touching the buffer, even though 200 is a multiple of 100.
    s.Split(odd.data(), 200, 100);
    EXPECT_EQ(odd, std::vector<uint8_t>(200, 0x11));
    // Opens the whole PID table again after the restrictive set-up above, so the unlisted PID
    // 0x777 passes.
    s.PassAll();
    std::vector<Packet> any = {PayloadPacket(0x777, 0, false, 1)};
    const Packet before = any[0];
    SplitAll(s, any);
    EXPECT_EQ(any[0], before);
}

namespace
{
std::string TempDir()
{
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a string literal. The result is copied into a std::string before the array
    // goes out of scope.
    char tmpl[] = "/tmp/nurvo_split_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d != nullptr ? d : "/tmp";
}
} // namespace

// A three-service stream made by FFmpeg, split into the PLP of one service
// and a common PLP: packet counts stay, the tables are the PLP's own, and
// FFmpeg finds the kept program.
TEST(TsSplitter, ThreeServiceStreamFromFfmpeg)
{
    // Both tools are needed: ffmpeg makes the source stream, and ffprobe reads the split result at
    // the end.
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0 || std::system("ffprobe -version >/dev/null 2>&1") != 0)
        NURVO_PEER_MISSING() << "FFmpeg is not installed";
    const std::string dir = TempDir();
    const std::string src = dir + "/three.ts";
    // The same test picture is mapped three times, which gives three video streams; st=0, 1 and 2
    // then assign one to each program.
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -t 2 "
        "-map 0:v -map 0:v -map 0:v -c:v mpeg2video -b:v 300k "
        "-program program_num=1:title=One:st=0 -program program_num=2:title=Two:st=1 "
        "-program program_num=3:title=Three:st=2 -f mpegts " + src + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> ts = ReadBytes(src);
    ASSERT_GE(ts.size(), 188u * 10);
    // Cuts the file to whole packets, since the loops below step by 188 and take i to i + 188
    // without a check of their own.
    ts.resize(ts.size() / 188 * 188);

    // Find the programs' PMT PIDs and elementary PIDs with libdvbpsi.
    std::vector<Packet> packets;
    for (size_t i = 0; i < ts.size(); i += 188)
        packets.emplace_back(ts.begin() + static_cast<long>(i), ts.begin() + static_cast<long>(i + 188));
    PsiParsed pat = ParsePat(OfPid(packets, 0));
    ASSERT_TRUE(pat.seen);
    std::map<int, int> pmtPid;
    // Program number 0 names the network PID, not a PMT, so it is left out.
    for (auto& e : pat.entries)
        if (e.first != 0)
            pmtPid[e.first] = e.second;
    ASSERT_EQ(pmtPid.size(), 3u);
    PsiParsed pmt2 = ParsePmt(OfPid(packets, pmtPid[2]), 2);
    ASSERT_TRUE(pmt2.seen);
    // The PCR PID must pass too, or the program loses its clock. It may equal an elementary PID; a
    // duplicate only sets the same table entry twice.
    std::vector<int> pids2 = {pmt2.pcrPid};
    for (auto& e : pmt2.entries)
        pids2.push_back(e.second);
    PsiParsed sdt = ParseSdt(OfPid(packets, 0x11));
    ASSERT_TRUE(sdt.seen);
    // The ids are read from the source's SDT because the conversion rules match on them; fixed
    // values would depend on the muxer's defaults.
    const int tsId = sdt.extension, onid = sdt.networkId;

    // Data PLP of program 2 and a common PLP.
    TsSplitter data, common;
    // The data PLP generates its SDT: one sub-table per service, only its
    // own one enabled for DVB-T2.
    data.InitDataPlpBegin(0, 0, 2, pmtPid[2], 0x0102, false, 11, pids2);
    // Only svc 2 equals the service id given above; 1 and 3 are registered as disabled sub-tables.
    for (int svc = 1; svc <= 3; ++svc)
    {
        const std::vector<uint8_t> loop = {0x00, static_cast<uint8_t>(svc), 0xFC, 0x80, 0x00};
        EXPECT_EQ(data.InitDataPlpNext(tsId, onid, svc, 0, 0x0102, 5, loop.data()), 1);
    }
    EXPECT_EQ(data.InitDataPlpEnd(), 1);
    EXPECT_EQ(common.InitCommonPlpBegin(true, 11, {}), 1);
    // The SDT rules match on tsId and onid, not on the service, so the three calls add the same
    // SDT rules and differ only in their EIT rules.
    for (int svc = 1; svc <= 3; ++svc)
        EXPECT_EQ(common.InitCommonPlpNext(tsId, onid, svc, 0, 0x0200, 0, nullptr), 1);
    EXPECT_EQ(common.InitCommonPlpEnd(), 1);

    // Split overwrites its buffer, so each PLP starts from its own copy of the source.
    std::vector<uint8_t> d = ts, c = ts;
    data.Split(d.data(), static_cast<int>(d.size()), 188);
    common.Split(c.data(), static_cast<int>(c.size()), 188);
    ASSERT_EQ(d.size(), ts.size());
    ASSERT_EQ(c.size(), ts.size());

    std::vector<Packet> dp, cp;
    for (size_t i = 0; i < ts.size(); i += 188)
    {
        dp.emplace_back(d.begin() + static_cast<long>(i), d.begin() + static_cast<long>(i + 188));
        cp.emplace_back(c.begin() + static_cast<long>(i), c.begin() + static_cast<long>(i + 188));
    }
    PsiParsed dpat = ParsePat(OfPid(dp, 0));
    ASSERT_TRUE(dpat.seen);
    EXPECT_EQ(dpat.extension, 0x0102);
    EXPECT_EQ(dpat.entries, (std::vector<std::pair<int, int>>{{0, 0x10}, {2, pmtPid[2]}}));
    PsiParsed dsdt = ParseSdt(OfPid(dp, 0x11));
    ASSERT_TRUE(dsdt.seen);
    EXPECT_EQ(dsdt.tableId, 0x42);
    EXPECT_EQ(dsdt.extension, 0x0102);
    // Services 1 and 3 must not appear, even though the source SDT described all three.
    EXPECT_EQ(dsdt.entries, (std::vector<std::pair<int, int>>{{2, 0}}));
    std::set<int> kept;
    for (const Packet& p : dp)
        kept.insert(PidOf(p));
    for (int pid : {0, pmtPid[2], 0x11})
        EXPECT_TRUE(kept.count(pid)) << pid;
    EXPECT_FALSE(kept.count(pmtPid[1]));
    EXPECT_FALSE(kept.count(pmtPid[3]));
    std::set<int> commonPids;
    for (const Packet& p : cp)
        commonPids.insert(PidOf(p));
    // The PID list was empty, so beside null packets only the rewritten SDT remains.
    EXPECT_EQ(commonPids, (std::set<int>{0x11, 0x1FFF}));
    PsiParsed csdt = ParseSdt(OfPid(cp, 0x11));
    ASSERT_TRUE(csdt.seen);
    EXPECT_EQ(csdt.tableId, 0x46);
    EXPECT_EQ(csdt.extension, 0x0200);

    const std::string out = dir + "/data.ts";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ffprobe opens it.
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), static_cast<long>(d.size()));
    const std::string probe = "ffprobe -v error -show_entries program=program_id -of csv=p=0:nk=1 " + out + " > " +
                              dir + "/probe.txt";
    ASSERT_EQ(std::system(probe.c_str()), 0);
    std::ifstream pr(dir + "/probe.txt");
    std::string line, all;
    while (std::getline(pr, line))
        if (!line.empty())
            all += line + ";";
    // ffprobe's line is "2," and the loop adds ";". A surviving program 1 or 3 would add a further
    // entry.
    EXPECT_EQ(all, "2,;");
    std::system(("rm -rf " + dir).c_str());
}
