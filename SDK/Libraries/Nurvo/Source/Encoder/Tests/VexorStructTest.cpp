// The host model of the encoder board's structures.
#include "Encoder/VexorStruct.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Size word of a structure holding all fields of its descriptor.
unsigned FullSize(const char* tag)
{
    // The tag must be one with a descriptor, because the pointer is used without a null test.
    const VexorStructDescrBase* d = VexorStructDescrBase::Id2StructDescr(VexorStructId(tag));
    // Configuration starts at 12 bytes for the three header words. Status starts at 0, as status
    // offsets count from the start of the status part. For "TMX" this gives 40 | (12 << 16) =
    // 0x000C0028.
    unsigned config = 12, status = 0;
    for (int i = 0; i < d->NumFields(); ++i)
    {
        const VexorField& f = d->pFields()[i];
        unsigned& size = f.IsStatus() ? status : config;
        size = std::max(size, static_cast<unsigned>(f.m_Offset) + 4);
    }
    return config | (status << 16);
}

TEST(VexorStruct, IdsAndOrder)
{
    // The letters fill the word from the top byte down: 'A' is 0x41, 'C' is 0x43, and the low byte
    // stays zero.
    EXPECT_EQ(0x41414300u, VexorStructId("AAC").IdWord());
    // The id word decides before the index does, so AAC with index 1 still sorts before AC3 with
    // index 0.
    EXPECT_TRUE(VexorStructId("AAC", 1) < VexorStructId("AC3", 0));
    // Indexes compare as numbers; as text, "10" would come before "2".
    EXPECT_TRUE(VexorStructId("AEN", 2) < VexorStructId("AEN", 10));
    EXPECT_EQ(VexorStructId("TMX", 0), VexorStructId(0x544D5800u, 0));
    EXPECT_EQ("AEN(3)", VexorStructId("AEN", 3).IdAndIdxAsString());
    EXPECT_EQ("???", VexorStructId(0u, 0).IdAsString());
    EXPECT_EQ(nullptr, VexorStructDescrBase::Id2StructDescr(VexorStructId("XYZ")));
    const VexorStructDescrBase* ven = VexorStructDescrBase::Id2StructDescr(VexorStructId("VEN"));
    ASSERT_NE(nullptr, ven);
    EXPECT_EQ(38, ven->NumFields());
    // Fields 0 to 2 are the header and have no configuration index. Field 3 maps to 0 and field 29
    // to 26, so "VEN" has 27 configuration fields and the remaining eight, from field 30 on, are
    // none.
    EXPECT_EQ(-1, ven->FieldIdx2ConfigIdx(2));
    EXPECT_EQ(0, ven->FieldIdx2ConfigIdx(3));
    EXPECT_EQ(-1, ven->FieldIdx2ConfigIdx(30));
    EXPECT_EQ(29, ven->ConfigIdx2FieldIdx(26));
    EXPECT_EQ(-1, ven->ConfigIdx2FieldIdx(27));
}

TEST(VexorStruct, ValidatingSetters)
{
    VexorStructure vcp(VexorStructId("VCP"), FullSize("VCP"), 0x1000);
    EXPECT_EQ(0x56435000u, vcp.GetValueUint(0));
    const int ptsL = 14;
    // The int -1 is refused although it has the same bits as 4294967295u, which the unsigned
    // overload accepts on the next line.
    EXPECT_FALSE(vcp.SetValue(ptsL, static_cast<int>(-1)));
    EXPECT_TRUE(vcp.SetValue(ptsL, 4294967295u));
    EXPECT_EQ(4294967295u, vcp.GetValueUint(ptsL));
    EXPECT_FALSE(vcp.SetValue(0, 5u));          // header
    EXPECT_FALSE(vcp.SetValue(41, 5u));         // no such field
    EXPECT_FALSE(vcp.SetValue(-1, 5u));

    VexorStructure sys(VexorStructId("SYS"), FullSize("SYS"), 0x2000);
    const int delay = 3;
    EXPECT_TRUE(sys.SetValue(delay, 200));
    // A refused value leaves the field as it was, which the 200 read back below shows.
    EXPECT_FALSE(sys.SetValue(delay, 0));
    EXPECT_EQ(200u, sys.GetValueUint(delay));
    EXPECT_TRUE(sys.SetValue(delay, 350u));
    EXPECT_EQ(350u, sys.GetValueUint(delay));
    EXPECT_FALSE(sys.SetValue(delay, true));    // not a boolean field

    VexorStructure cnl(VexorStructId("CNL"), FullSize("CNL"), 0x3000);
    // Field 3 takes the commands that VexorEncControl::SetEncState sends, 6 among them; 1 is
    // outside its set.
    EXPECT_TRUE(cnl.SetValue(3, 6));
    EXPECT_FALSE(cnl.SetValue(3, 1));
}

TEST(VexorStruct, FieldsOutsideAShortStructure)
{
    // 20 configuration bytes: "TPG" PMT_PID (offset 20) lies outside.
    VexorStructure tpg(VexorStructId("TPG"), 20, 0x100);
    const VexorField& pmt = tpg.Descr()->pFields()[3];
    EXPECT_FALSE(tpg.IsFieldInCurrentStruct(pmt));
    EXPECT_FALSE(tpg.SetValue(3, 100u));
    // Skipping the check drops the range test only: a field beyond the structure's size is still
    // refused.
    EXPECT_FALSE(tpg.SetValueWithoutCheck(3, 100u));
    EXPECT_EQ(std::string::npos, tpg.FieldsAsString(false).find("PMT_PID"));
    VexorStructure other(tpg);
    EXPECT_TRUE(tpg.IsEqual(other));
    EXPECT_EQ("", tpg.DifferenceAsString(other));

    // A size word fails when its configuration part is shorter than the 12 header bytes (8), when
    // either part is not a whole number of words (22, or a status part of 6), or when the tag has
    // no descriptor.
    EXPECT_FALSE(VexorStructure::IsValidSizeWord(VexorStructId("TPG"), 8));
    EXPECT_FALSE(VexorStructure::IsValidSizeWord(VexorStructId("TPG"), 22));
    EXPECT_FALSE(VexorStructure::IsValidSizeWord(VexorStructId("TPG"), 36 | (6u << 16)));
    EXPECT_FALSE(VexorStructure::IsValidSizeWord(VexorStructId("XYZ"), 36));
    EXPECT_TRUE(VexorStructure::IsValidSizeWord(VexorStructId("TPG"), 36));
}

TEST(VexorStruct, ConfigDataInBoardOrder)
{
    VexorStructure tmx(VexorStructId("TMX"), FullSize("TMX"), 0x400);
    ASSERT_EQ(40, tmx.NumConfigBytes());
    ASSERT_EQ(12, tmx.NumStatusBytes());
    EXPECT_EQ("C40/S12", tmx.SizesAsString());
    std::vector<unsigned> words(10);
    ASSERT_TRUE(tmx.GetConfigData(words.data(), 40));
    EXPECT_EQ(0x00584D54u, words[0]);           // "TMX" read as host-order word
    // The size passed must match the structure's own: 36 is refused for a 40 byte configuration,
    // even though the buffer would hold it.
    EXPECT_FALSE(tmx.GetConfigData(words.data(), 36));
    // Values outside a field's range are stored, and reported.
    words[4] = 0x01000000u;                     // BITRATE 1
    // False here does not mean that nothing changed: the 1 is in the structure afterwards, so
    // callers can't treat a failed call as a rollback.
    EXPECT_FALSE(tmx.SetConfigData(words.data(), 40));
    EXPECT_EQ(1u, tmx.GetValueUint(3));
    const VexorField* bad = nullptr;
    EXPECT_FALSE(tmx.CheckValidity(bad));
    EXPECT_EQ(&tmx.Descr()->pFields()[3], bad);
    EXPECT_NE(std::string::npos, tmx.ConfigAsString().find("010: 00000001\n"));
    // The words are in board byte order. On a little-endian host 0x07000000 lies in memory as 00
    // 00 00 07, which is 7, and 0x00010000 as 00 00 01 00, which is 256.
    std::vector<unsigned> status = {0, 0x07000000u, 0x00010000u};
    EXPECT_TRUE(tmx.SetStatusData(status.data(), 12));
    EXPECT_EQ(7u, tmx.GetValueUint(6));
    EXPECT_EQ(256u, tmx.GetValueUint(7));
}

TEST(VexorStruct, VerifySettingsLetsTheBoardChooseSomeZeros)
{
    VexorStructure want(VexorStructId("VEN"), FullSize("VEN"), 0);
    VexorStructure got(want);
    const int gopStructure = 12;
    // The wanted structure still holds 0 here, which leaves the choice to the board, so a 2 read
    // back is accepted. Once 1 is asked for, the same 2 is a mismatch.
    got.SetValueWithoutCheck(gopStructure, 2);
    EXPECT_EQ(NURVO_OK, want.VerifySettings(got));
    want.SetValueWithoutCheck(gopStructure, 1);
    EXPECT_EQ(NURVO_E_INVALID, want.VerifySettings(got));
    VexorStructure same(got);
    EXPECT_EQ(NURVO_OK, got.VerifySettings(same));
    // A zero is not free in every field: a wanted bit rate of 0 does not match 5000000.
    same.SetValueWithoutCheck(21, 5000000);
    EXPECT_EQ(NURVO_E_INVALID, got.VerifySettings(same));
    EXPECT_NE(std::string::npos, got.DifferenceAsString(same).find("VIDEO_BITRATE"));
    EXPECT_EQ(0u, got.DifferenceAsString(same).find("VEN\n"));
}

TEST(VexorStruct, ConfigurationDifferenceWritesTheMuxByItsRate)
{
    VexorConfig board;
    for (const char* tag : {"AEN", "TMX", "VEN"})
        board.AddStruct(VexorStructId(tag), FullSize(tag), 0);
    // The starting rate is 20000000; the cases below compare their new rate with it, as the board
    // object is not changed in between.
    board.SetValueWithoutCheck(VexorStructId("TMX"), 3, 20000000);
    VexorConfig next(board);
    std::list<VexorStructId> out;
    ASSERT_EQ(NURVO_OK, board.DetermineDifference(next, out));
    EXPECT_TRUE(out.empty());

    next.SetValueWithoutCheck(VexorStructId("TMX"), 5, 7);     // TS_ID only: id order
    next.SetValueWithoutCheck(VexorStructId("VEN"), 21, 9000000);
    next.SetValueWithoutCheck(VexorStructId("AEN"), 3, 600);
    board.DetermineDifference(next, out);
    EXPECT_EQ((std::list<VexorStructId>{VexorStructId("AEN"), VexorStructId("TMX"), VexorStructId("VEN")}),
              out);
    // 20000000 to 30000000 is a rise, so the mux leads. The list is replaced on each call: had it
    // been appended to, AEN from the call before would still be in front.
    next.SetValueWithoutCheck(VexorStructId("TMX"), 3, 30000000);     // rising: first
    board.DetermineDifference(next, out);
    EXPECT_EQ(VexorStructId("TMX"), out.front());
    next.SetValueWithoutCheck(VexorStructId("TMX"), 3, 10000000);     // falling: last
    board.DetermineDifference(next, out);
    EXPECT_EQ(VexorStructId("TMX"), out.back());
    // A structure that the configuration lacks and a field that a present structure lacks give
    // different errors.
    EXPECT_EQ(NURVO_E_NOT_FOUND, board.SetValueWithoutCheck(VexorStructId("SYS"), 3, 150));
    EXPECT_EQ(NURVO_E_INVALID_ARG, board.SetValueWithoutCheck(VexorStructId("VEN"), 99, 1));
}

TEST(VexorStruct, ATagListedTwiceIsStoredAndVisitedOnce)
{
    VexorConfig c;
    c.AddStruct(VexorStructId("SYS"), FullSize("SYS"), 0x10);
    c.AddStruct(VexorStructId("TMX"), FullSize("TMX"), 0x20);
    // The second SYS takes over the first one's place, and its address 0x30 replaces 0x10.
    c.AddStruct(VexorStructId("SYS"), FullSize("SYS"), 0x30);
    ASSERT_EQ(2, c.NumStructs());
    EXPECT_EQ(VexorStructId("SYS"), c.GetStructAt(0).Id());
    EXPECT_EQ(0x30u, c.GetStructAt(0).Address());
    EXPECT_EQ(VexorStructId("TMX"), c.GetStructAt(1).Id());
    // Each field line holds one colon and a blank line holds none, so newlines minus colons gives
    // the number of blank lines in the last check.
    const std::string dump = c.ConfigAsString();
    // Builds a dump line: the name with its colon is padded to 20 characters, and the value
    // follows after the "C " prefix.
    auto line = [](const char* name, const std::string& value) {
        std::string s = std::string(name) + ": ";
        s.resize(20, ' ');
        return "C " + s + value + "\n";
    };
    EXPECT_EQ(0u, dump.find(line("ID", "SYS")));
    EXPECT_NE(std::string::npos, dump.find(line("SIZE", " Expected C16/S28")));
    EXPECT_NE(std::string::npos, dump.find(line("BITRATE", "0")));
    // The dump covers configuration fields only, so no line with the status prefix "S " for this
    // field may appear.
    EXPECT_EQ(std::string::npos, dump.find("S NUM_BYTES"));
    // One blank line after each structure.
    EXPECT_EQ(2u, static_cast<size_t>(std::count(dump.begin(), dump.end(), '\n') -
                                      std::count(dump.begin(), dump.end(), ':')));
}

} // namespace
