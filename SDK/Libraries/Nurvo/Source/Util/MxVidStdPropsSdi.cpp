// Video standards with their link standards.
#include "Util/MxVidStdPropsSdi.h"
#include "Util/KyMxSmpte352.h"

namespace {

// The 1080-line standard that one link carries of a 4K standard.
int PerLinkStandard(int code)
{
    // The frame rate survives the mapping, and so does the level: 50 becomes 56, 51 becomes the
    // level-B code 57, and 64 becomes 72.
    if (code >= 50 && code <= 55)
        return code + 6;
    if (code >= 62 && code <= 66)
        return code + 8;
    return code;
}

} // namespace

MxVidStdPropsSdi::MxVidStdPropsSdi() : m_LinkStd(-1) {}

MxVidStdPropsSdi::MxVidStdPropsSdi(const KyVideoStandard& vidStd, int linkStd)
    : MxVidStdPropsSdi()
{
    Init(vidStd, linkStd);
}

// The standard is reset first and stored only after every check has passed, so a failed call never
// leaves the requested standard in place. A 4K standard needs a link standard; for the others -1
// is accepted if the validity check allows it.
bool MxVidStdPropsSdi::Init(const KyVideoStandard& vidStd, int linkStd)
{
    m_VidStd = KyVideoStandard();
    if (vidStd.m_VidStd == -1 || NurvoIsVideoStandardValid(vidStd) != NURVO_OK
        || NurvoIsVideoLinkStandardValid(linkStd) != NURVO_OK
        || (Is4k(vidStd) && linkStd == -1))
        return false;
    KyVideoStandard perLink = vidStd;
    // The frame properties describe one link, while m_VidStd keeps the 4K code. The variant is
    // dropped here.
    if (Is4k(vidStd))
        perLink = KyVideoStandard{PerLinkStandard(vidStd.m_VidStd), 0};
    if (!m_FrameProps.Init(perLink))
        return false;
    m_LinkStd = linkStd;
    m_VidStd = vidStd;
    return true;
}

// Yields up to two blocks per field, above and below the video, in line order. The width is in
// pixels, half the symbols of a line. Blocks that KyMxVancProps finds invalid for the format are
// left out.
std::vector<KyMxVancProps> MxVidStdPropsSdi::VancProps(KyMxPixelFormat format) const
{
    std::vector<KyMxVancProps> pieces;
    if (!IsValid())
        return pieces;
    const int width = m_FrameProps.LineNumSymbolsVideo() / 2;
    auto add = [&](int numLines, int startLine) {
        if (numLines <= 0)
            return;
        KyMxVancProps piece(format, width, numLines, startLine);
        if (piece.IsValid())
            pieces.push_back(piece);
    };
    for (const MxFramePropsSdi::FieldProps& field : m_FrameProps.m_Fields)
    {
        // 1080I gives 20 lines from 1, 3 from 561, 20 from 564 and 2 from 1124, together 45.
        add(field.m_VideoStartLine - field.m_StartLine, field.m_StartLine);
        add(field.m_EndLine - field.m_VideoEndLine, field.m_VideoEndLine + 1);
    }
    return pieces;
}

// An unknown code gives 0/1; MxFramePropsSdi::Init takes the zero numerator as a failure. Each
// code from 50 to 89 needs a case here as well as a row in STANDARDS.
KyFractionInt MxVidStdPropsSdi::Fps(const KyVideoStandard& vidStd)
{
    switch (vidStd.m_VidStd)
    {
    case 50: case 51: case 56: case 57: case 85:
        return {50, 1};
    case 52: case 53: case 58: case 59: case 86:
        return {60000, 1001};
    case 54: case 55: case 60: case 61: case 87:
        return {60, 1};
    case 62: case 70: case 75: case 80:
        return {24000, 1001};
    case 63: case 71: case 76: case 81:
        return {24, 1};
    case 64: case 67: case 72: case 77: case 82: case 89:
        return {25, 1};
    case 65: case 68: case 73: case 78: case 83: case 88:
        return {30000, 1001};
    case 66: case 69: case 74: case 79: case 84:
        return {30, 1};
    default:
        return {0, 1};
    }
}

bool MxVidStdPropsSdi::Is4k(const KyVideoStandard& vidStd)
{
    const int code = vidStd.m_VidStd;
    return (code >= 50 && code <= 55) || (code >= 62 && code <= 66);
}

bool MxVidStdPropsSdi::Is4k_2SI() const
{
    return Is4k() && (m_LinkStd == 0 || m_LinkStd == 2 || m_LinkStd == 3);
}

// Neither FromSmpte352 nor the rate rule in Deduce produces link standard 1, so it has to come
// from the caller.
bool MxVidStdPropsSdi::Is4k_SquareDivision() const
{
    return Is4k() && m_LinkStd == 1;
}

//-----------------------------------------------------------------------------
// Detection

namespace {

struct RateCode
{
    KyFractionInt m_Rate;
    int m_Code;
};

const KyFractionInt R23_98 = {24000, 1001};
const KyFractionInt R24 = {24, 1};
const KyFractionInt R25 = {25, 1};
const KyFractionInt R29_97 = {30000, 1001};
const KyFractionInt R30 = {30, 1};
const KyFractionInt R50 = {50, 1};
const KyFractionInt R59_94 = {60000, 1001};
const KyFractionInt R60 = {60, 1};

// The standard of the rate in the list; -1 for none. A fractional rate only
// matches a fractional one; whole rates are compared by numerator.
int CodeOfRate(const std::vector<RateCode>& codes, const KyFractionInt& rate)
{
    for (const RateCode& entry : codes)
    {
        const bool fractional = entry.m_Rate.m_Den == 1001;
        if (fractional != (rate.m_Den == 1001))
            continue;
        if (entry.m_Rate.m_Num == rate.m_Num)
            return entry.m_Code;
    }
    return -1;
}

} // namespace

// The payload identifier selects a list of standards, and the picture rate picks one from it. A
// rate missing from the list, or an interlaced picture where only progressive is handled, leaves
// the code at -1.
MxVidStdPropsSdi MxVidStdPropsSdi::FromSmpte352(int vpid)
{
    const KyMxSmpte352 id(vpid);
    const KyFractionInt rate = id.GetPictureRate();
    const bool progressive = !id.IsInterlacedStructure();
    int code = -1;
    int linkStd = -1;
    switch (id.GetPayloadId())
    {
    case 0x81:
        code = CodeOfRate({{R25, 89}, {R29_97, 88}}, rate);
        break;
    case 0x84:
        if (progressive)
            code = CodeOfRate({{R23_98, 80}, {R24, 81}, {R25, 82}, {R29_97, 83}, {R30, 84},
                               {R50, 85}, {R59_94, 86}, {R60, 87}},
                              rate);
        break;
    case 0x85:
        if (progressive)
            code = CodeOfRate({{R23_98, 70}, {R24, 71}, {R25, 72}, {R29_97, 73}, {R30, 74}}, rate);
        // A progressive picture on an interlaced transport is a segmented frame, whose codes lie 5
        // above the progressive ones: rate 25 gives 72, then 77. The test for -1 keeps an unlisted
        // rate from turning into code 4.
        if (code != -1 && id.IsInterlacedTransport())
            code += 5;
        else if (!progressive && id.IsInterlacedTransport())
            code = CodeOfRate({{R25, 67}, {R29_97, 68}, {R30, 69}}, rate);
        break;
    case 0x89:
        if (progressive)
            code = CodeOfRate({{R50, 56}, {R59_94, 58}, {R60, 60}}, rate);
        break;
    case 0x8A:
        if (progressive)
            code = CodeOfRate({{R50, 57}, {R59_94, 59}, {R60, 61}}, rate);
        break;
    case 0x97:
        linkStd = 0;
        if (progressive)
            code = CodeOfRate({{R23_98, 62}, {R24, 63}, {R25, 64}, {R29_97, 65}, {R30, 66},
                               {R50, 50}, {R59_94, 52}, {R60, 54}},
                              rate);
        break;
    case 0x98:
        linkStd = 0;
        // These codes map to the level-B codes 57, 59 and 61 for one link, those of 0x97 at the
        // same rates to 56, 58 and 60.
        if (progressive)
            code = CodeOfRate({{R50, 51}, {R59_94, 53}, {R60, 55}}, rate);
        break;
    case 0xC0:
        linkStd = 2;
        if (progressive)
            code = CodeOfRate({{R23_98, 62}, {R24, 63}, {R25, 64}, {R29_97, 65}, {R30, 66}}, rate);
        break;
    case 0xCE:
        linkStd = 3;
        if (progressive)
            code = CodeOfRate({{R50, 50}, {R59_94, 52}, {R60, 54}}, rate);
        break;
    default:
        break;
    }
    // Tested before building the result, because some cases set a link standard even when no code
    // was found.
    if (code == -1)
        return MxVidStdPropsSdi();
    return MxVidStdPropsSdi(KyVideoStandard{code, 0}, linkStd);
}

// The identifier comes first because it can tell what measurements cannot: a link of 4K code 50
// measures exactly like code 56. It counts only if its geometry fits the measured one; otherwise
// the measurements decide.
MxVidStdPropsSdi MxVidStdPropsSdi::Deduce(int field1Lines, int field2Lines, int hancSymbols,
                                          int activeSymbols, double frameRate, bool levelB,
                                          int vpid, int spare, int sdiRate)
{
    if (vpid != 0)
    {
        MxVidStdPropsSdi named = FromSmpte352(vpid);
        if (named.IsValid()
            && named.m_FrameProps.HasGeometry(field1Lines, field2Lines, hancSymbols, activeSymbols))
            return named;
    }
    const MxFramePropsSdi found = MxFramePropsSdi::Deduce(field1Lines, field2Lines, hancSymbols,
                                                          activeSymbols, frameRate, levelB, vpid,
                                                          spare, sdiRate);
    if (!found.IsValid())
        return MxVidStdPropsSdi();
    // 6G and 12G each imply their link standard. A 4K match at another rate keeps -1, which Init
    // rejects.
    int linkStd = -1;
    if (found.Is4k() && sdiRate == 3)
        linkStd = 2;
    else if (found.Is4k() && sdiRate == 4)
        linkStd = 3;
    return MxVidStdPropsSdi(found.m_VidStd, linkStd);
}
