// XML forms of the encoder parameters.
#include "EncTestPars.h"
#include "Encoder/KyEncParsXml.h"
#include "PeerCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using A = KyEncAudPars;

// Cuts each wide character to one byte, which is right for ASCII text. Anything beyond that would
// be mangled.
std::string Narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

// Whether xmllint takes the document as well formed.
bool XmllintAccepts(const std::wstring& xml)
{
    // mkstemp writes the chosen name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/nurvo-encxml-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    // Only the name is needed from here on; the stream below opens the file again by path.
    close(fd);
    // The unnamed stream is destroyed at the end of the statement. This flushes and closes the
    // file before xmllint reads it.
    std::ofstream(path) << Narrow(xml);
    const int status = std::system(("xmllint --noout " + std::string(path) + " 2>/dev/null").c_str());
    std::remove(path);
    return status == 0;
}

TEST(EncParsXml, RoundTrips)
{
    // The three records cover the defaults, a usual setup and one with values far from the
    // defaults. In the last, a member that the writer or reader forgets breaks the equality.
    for (const KyEncPars& original : {KyEncPars(EncModelB), H264Record(), EveryMemberChanged()})
    {
        // Elements of a braced list are const, so the writing is done on a copy.
        KyEncPars written = original;
        std::wstring xml;
        ASSERT_EQ(NURVO_OK, written.ToXml(xml));
        KyEncPars read(EncModelB);
        ASSERT_EQ(NURVO_OK, read.FromXml(xml));
        EXPECT_TRUE(read == original);
        // Read into a record of no type as well.
        KyEncPars fresh;
        // The document carries the encoder type, so the reader can set up a record that had no
        // type and no services before.
        ASSERT_EQ(NURVO_OK, fresh.FromXml(xml));
        EXPECT_TRUE(fresh == original);
        // The tool is looked for after the comparisons, so these count even where it isn't
        // installed. Going on with the loop, and not returning, lets the other records be compared
        // too.
        if (std::system("xmllint --version >/dev/null 2>&1") != 0)
        {
            NURVO_PEER_MISSING() << "xmllint (libxml2-utils) is not installed";
            continue;
        }
        EXPECT_TRUE(XmllintAccepts(xml));
    }
    A service(EncModelB);
    service.SetDefaultPars(KY_AUDENCSTD_AAC, A::SVC_STEREO);
    service.m_Enable = true;
    service.m_AudChans = {6, 7};
    std::wstring xml;
    ASSERT_EQ(NURVO_OK, service.ToXml(xml));
    // A service on its own is written as a bare element, with no XML declaration before it.
    EXPECT_EQ(0u, xml.find(L"<AudPars>"));
    A back(EncModelB);
    ASSERT_EQ(NURVO_OK, back.FromXml(xml));
    EXPECT_TRUE(back == service);
}

// Removes the text from the first occurrence of one string through the end of the next occurrence
// of the other. Cutting <b> to </b> in "<a/><b>1</b><c/>" leaves "<a/><c/>". If either string is
// missing, the text comes back unchanged.
std::wstring Cut(std::wstring xml, const std::wstring& from, const std::wstring& to)
{
    const size_t a = xml.find(from);
    const size_t b = xml.find(to, a);
    if (a != std::wstring::npos && b != std::wstring::npos)
        xml.erase(a, b + to.size() - a);
    return xml;
}

// Replaces the first occurrence and no later one. For elements that every service has, this means
// the edit lands on service 0.
std::wstring Replace(std::wstring xml, const std::wstring& from, const std::wstring& to)
{
    const size_t a = xml.find(from);
    if (a != std::wstring::npos)
        xml.replace(a, from.size(), to);
    return xml;
}

// An edit of a written document and what reading it gives.
struct EditCase
{
    const char* m_What;
    // Gets the document written from H264Record and returns the edited text; the original stays
    // intact for the next row.
    std::wstring (*m_Edit)(const std::wstring&);
    NURVO_RESULT m_Result;
    // Null where the result code is all that is tested, as in the rows that expect a failure.
    bool (*m_Check)(const KyEncPars&);
};

TEST(EncParsXml, EditedDocuments)
{
    KyEncPars original = H264Record();
    std::wstring xml;
    ASSERT_EQ(NURVO_OK, original.ToXml(xml));
    const EditCase cases[] = {
        {"no MuxPars", [](const std::wstring& x) { return Cut(x, L"<MuxPars>", L"</MuxPars>"); },
         NURVO_E_XML_ELEM, nullptr},
        {"unbalanced tags", [](const std::wstring& x) { return Replace(x, L"</TsId>", L"</TsIdent>"); },
         NURVO_E_XML_SYNTAX, nullptr},
        {"not XML", [](const std::wstring&) { return std::wstring(L"EncPars"); }, NURVO_E_XML_SYNTAX,
         nullptr},
        {"another root", [](const std::wstring& x) {
             return Replace(Replace(x, L"<EncPars>", L"<Other>"), L"</EncPars>", L"</Other>");
         }, NURVO_E_XML_ELEM, nullptr},
        {"no VidEsPars", [](const std::wstring& x) { return Cut(x, L"<VidEsPars>", L"</VidEsPars>"); },
         NURVO_E_XML_ELEM, nullptr},
        {"video Pars without Level",
         [](const std::wstring& x) { return Cut(x, L"<Level>", L"</Level>"); }, NURVO_E_XML_ELEM, nullptr},
        {"video Pars without Profile",
         [](const std::wstring& x) {
             // The search starts at <VidPars>, so the cut hits the first <Profile> from there on
             // and not one that stands earlier in the document.
             const size_t pars = x.find(L"<VidPars>");
             std::wstring head = x.substr(0, pars), tail = x.substr(pars);
             return head + Cut(tail, L"<Profile>", L"</Profile>");
         },
         NURVO_E_XML_ELEM, nullptr},
        {"unknown coding mode reads as the last",
         [](const std::wstring& x) { return Replace(x, L">CM_AUTO<", L">CM_SOMETHING<"); }, NURVO_OK,
         [](const KyEncPars& p) { return p.m_VidPars.H264()->m_CodingMode == KyEncVidParsH264::CM_MBAFF; }},
        {"dithering 0 reads false",
         [](const std::wstring& x) { return Replace(x, L"<Dithering>false<", L"<Dithering>0<"); }, NURVO_OK,
         [](const KyEncPars& p) { return !p.m_VidPars.m_Dithering; }},
        {"dithering yes reads true",
         [](const std::wstring& x) { return Replace(x, L"<Dithering>false<", L"<Dithering>yes<"); }, NURVO_OK,
         [](const KyEncPars& p) { return p.m_VidPars.m_Dithering; }},
        {"unknown video standard reads as 1002",
         [](const std::wstring& x) { return Replace(x, L"NURVO_VIDSTD_1080I50", L"NURVO_VIDSTD_9999"); },
         NURVO_OK, [](const KyEncPars& p) { return p.m_VidPars.m_VidStd == NURVO_VIDSTD_625P50; }},
        {"ten AudPars fill eight",
         [](const std::wstring& x) {
             const size_t a = x.find(L"<AudPars>");
             // The 10 is the length of "</AudPars>", so the copy includes its closing tag.
             const std::wstring one = x.substr(a, x.find(L"</AudPars>") + 10 - a);
             // The surplus services differ from service 0 in rate and enable flag. If the reader
             // wrapped round and stored them over the first ones, 192,000 would be lost.
             std::wstring two = Replace(one, L"<Bitrate>192000<", L"<Bitrate>256000<");
             two = Replace(two, L"<Enable>true<", L"<Enable>false<");
             return Replace(x, L"</EncPars>", two + two + L"</EncPars>");
         },
         NURVO_OK,
         [](const KyEncPars& p) { return p.NumAudPars() == 8 && p.m_AudPars[0].m_Bitrate == 192000; }},
        {"three AudPars fill 0 to 2",
         [](const std::wstring& x) {
             std::wstring y = x;
             // Five rounds, each taking the last service left, turn eight services into the first
             // three.
             for (int i = 0; i < 5; ++i)
             {
                 const size_t b = y.rfind(L"<AudPars>");
                 y.erase(b, y.find(L"</AudPars>", b) + 10 - b);
             }
             // Service 0 has 192,000, so the first 96,000 in the text belongs to service 1.
             // Service 3 is no longer in the document and must keep the 555 stored before reading.
             return Replace(y, L"<Bitrate>96000<", L"<Bitrate>64000<");
         },
         NURVO_OK,
         [](const KyEncPars& p) {
             return p.m_AudPars[1].m_Bitrate == 64000 && p.m_AudPars[3].m_Bitrate == 555;
         }},
        {"passthrough without Pars",
         [](const std::wstring& x) {
             std::wstring y = Replace(x, L"<AudServiceType>SVC_STEREO<", L"<AudServiceType>SVC_PASSTHROUGH<");
             // Several elements are called <Pars>. Including the line break and <LfeOn>, with
             // which the AC-3 part begins, picks the one of service 0 and leaves the video part
             // alone. The pattern relies on the writer's CR LF line ends and lack of indentation.
             return Cut(y, L"<Pars>\r\n<LfeOn>", L"</Pars>");
         },
         NURVO_OK, [](const KyEncPars& p) { return p.m_AudPars[0].m_AudServiceType == A::SVC_PASSTHROUGH; }},
        {"stereo without Pars", [](const std::wstring& x) { return Cut(x, L"<Pars>\r\n<LfeOn>", L"</Pars>"); },
         NURVO_E_XML_ELEM, nullptr},
        {"PCM passthrough", [](const std::wstring& x) {
             std::wstring y = Replace(x, L"<AudServiceType>SVC_STEREO<", L"<AudServiceType>SVC_PASSTHROUGH<");
             // Both edits hit service 0. The pair of PCM and passthrough is refused by the same
             // rule as in SetAudEncStd, with the same code.
             return Replace(y, L"<AudEncStd>KY_AUDENCSTD_AC3<", L"<AudEncStd>KY_AUDENCSTD_PCM<");
         }, NURVO_E_PASSTHROUGH_INV, nullptr},
        {"no encoder type", [](const std::wstring& x) { return Cut(x, L"<EncType>", L"</EncType>"); },
         NURVO_E_INVALID_ARG, nullptr},
        {"unknown elements are skipped",
         [](const std::wstring& x) { return Replace(x, L"<TsId>", L"<Unknown>5</Unknown><TsId>"); },
         NURVO_OK, [](const KyEncPars& p) { return p.m_MuxPars.m_TsId == 0; }},
        // A member whose element comes before one already found keeps its value.
        {"out of order",
         [](const std::wstring& x) {
             // Moves the element ahead of <PatInterval> with a new value of 60. The reader
             // searches onward from the last element found, so it passes over the 60, and the
             // member keeps its 50.
             const std::wstring y = Replace(x, L"<PmtInterval>50</PmtInterval>\r\n", L"");
             return Replace(y, L"<PatInterval>", L"<PmtInterval>60</PmtInterval>\r\n<PatInterval>");
         },
         NURVO_OK,
         [](const KyEncPars& p) { return p.m_MuxPars.m_PmtInterval == 50 && p.m_MuxPars.m_PatInterval == 50; }},
    };
    for (const EditCase& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        KyEncPars read(EncModelB);
        // A value no document here contains. It tells members that were read from those left
        // alone.
        for (A& a : read.m_AudPars)
            a.m_Bitrate = 555;
        read.m_MuxPars.m_Bitrate = 555;
        const std::wstring edited = c.m_Edit(xml);
        // Guards the edits themselves: if the writer's format changes and a pattern finds nothing,
        // the row fails here and doesn't test an unedited document.
        ASSERT_TRUE(edited != xml);
        EXPECT_EQ(c.m_Result, read.FromXml(edited));
        if (c.m_Check != nullptr)
        {
            EXPECT_TRUE(c.m_Check(read));
        }
    }
}

TEST(EncParsXml, WritersStayInsideTheirTables)
{
    KyEncPars p(EncModelB);
    // Numbers outside the enums would index past the name tables. The writer must still succeed
    // and fall back to a table's last name, so 99 becomes LEVEL_5_1.
    p.m_VidPars.H264()->m_Level = static_cast<KyEncVidParsH264::H264Level>(99);
    p.m_VidPars.H264()->m_Profile = static_cast<KyEncVidParsH264::H264Profile>(-5);
    p.m_AncPars.m_CcMode = static_cast<KyEncAncPars::CcMode>(1000);
    p.m_AudPars[0].m_AudServiceType = static_cast<A::AudServiceType>(-1);
    p.m_VidPars.m_VidStd = 0;
    std::wstring xml;
    ASSERT_EQ(NURVO_OK, p.ToXml(xml));
    EXPECT_NE(std::wstring::npos, xml.find(L"<Level>LEVEL_5_1</Level>"));
    EXPECT_NE(std::wstring::npos, xml.find(L"<CcMode>CC_708B</CcMode>"));
    EXPECT_NE(std::wstring::npos, xml.find(L"<VidStd>NURVO_VIDSTD_1080P29_97</VidStd>"));
    static const wchar_t* const formats[] = {L"CF_ADTS", L"CF_LATM"};
    EXPECT_EQ(L"CF_LATM", KyEncParsXml::EnumToStr({formats, 2}, 7));
    // A negative index gives the last name too, not the first.
    EXPECT_EQ(L"CF_LATM", KyEncParsXml::EnumToStr({formats, 2}, -7));
    // Names are matched with regard to case. "cf_adts" isn't "CF_ADTS", which has index 0, so the
    // result is the last index, 1, as for any unknown name.
    EXPECT_EQ(1, KyEncParsXml::EnumFromStr({formats, 2}, L"cf_adts"));
}

} // namespace
