// Video standards: names, validity, conversions to and from I/O standards,
// geometry and the USB bandwidth of SDI reception.
#include "Nurvo.h"

#include "Util/MxVidStdPropsSdi.h"

#include <algorithm>
#include <cmath>

namespace {

// I/O-standard values and sub-values that carry video standards.
enum IoStdCode
{
    IOSTD_12GSDI = 31,
    IOSTD_3GSDI = 32,
    IOSTD_6GSDI = 33,
    IOSTD_HDSDI = 40,
    IOSTD_SDI = 47,
    IOSTD_SPISDI = 49,
    // These two appear as sub-values of IOSTD_SPISDI, not as I/O-standard values of their own.
    IOSTD_SPI525I59_94 = 90,
    IOSTD_SPI625I50 = 91,
};

// NurvoVidStd2Str indexes this table with the code minus NURVO_VIDSTD_2160P50, so the names must
// stand in the order of the codes, without gaps.
const char* const VIDSTD_NAMES[] = {
    "NURVO_VIDSTD_2160P50",      "NURVO_VIDSTD_2160P50B",     "NURVO_VIDSTD_2160P59_94",
    "NURVO_VIDSTD_2160P59_94B",  "NURVO_VIDSTD_2160P60",      "NURVO_VIDSTD_2160P60B",
    "NURVO_VIDSTD_1080P50",      "NURVO_VIDSTD_1080P50B",     "NURVO_VIDSTD_1080P59_94",
    "NURVO_VIDSTD_1080P59_94B",  "NURVO_VIDSTD_1080P60",      "NURVO_VIDSTD_1080P60B",
    "NURVO_VIDSTD_2160P23_98",   "NURVO_VIDSTD_2160P24",      "NURVO_VIDSTD_2160P25",
    "NURVO_VIDSTD_2160P29_97",   "NURVO_VIDSTD_2160P30",      "NURVO_VIDSTD_1080I50",
    "NURVO_VIDSTD_1080I59_94",   "NURVO_VIDSTD_1080I60",      "NURVO_VIDSTD_1080P23_98",
    "NURVO_VIDSTD_1080P24",      "NURVO_VIDSTD_1080P25",      "NURVO_VIDSTD_1080P29_97",
    "NURVO_VIDSTD_1080P30",      "NURVO_VIDSTD_1080PSF23_98", "NURVO_VIDSTD_1080PSF24",
    "NURVO_VIDSTD_1080PSF25",    "NURVO_VIDSTD_1080PSF29_97", "NURVO_VIDSTD_1080PSF30",
    "NURVO_VIDSTD_720P23_98",    "NURVO_VIDSTD_720P24",       "NURVO_VIDSTD_720P25",
    "NURVO_VIDSTD_720P29_97",    "NURVO_VIDSTD_720P30",       "NURVO_VIDSTD_720P50",
    "NURVO_VIDSTD_720P59_94",    "NURVO_VIDSTD_720P60",       "NURVO_VIDSTD_525I59_94",
    "NURVO_VIDSTD_625I50",
};

// Indexed directly by the link standard, 0 to 3.
const char* const LINKSTD_NAMES[] = {
    "NURVO_VIDLNK_4K_SMPTE425", "NURVO_VIDLNK_4K_SMPTE425B", "NURVO_VIDLNK_4K_SMPTE2081",
    "NURVO_VIDLNK_4K_SMPTE2082",
};

bool Is4kCode(int code)
{
    return MxVidStdPropsSdi::Is4k(KyVideoStandard{code, 0});
}

// Bytes of the 32-bit words that hold n bits.
long long Words(long long bits)
{
    // Rounds up to whole words and returns bytes: 100 bits need 4 words, so 16 bytes.
    return (bits + 31) / 32 * 4;
}

} // namespace

const char* NurvoVidStd2Str(const KyVideoStandard& vidStd)
{
    const int code = vidStd.m_VidStd;
    // The two named variants are tested before the table, which would give the plain name for the
    // same code. Any other variant value is ignored and also gets the plain name.
    if (code == NURVO_VIDSTD_525I59_94 && vidStd.m_Variant == 1)
        return "NURVO_VIDSTD_525I59_94 (512I)";
    if (code == NURVO_VIDSTD_625I50 && vidStd.m_Variant == 2)
        return "NURVO_VIDSTD_625I50 (608I)";
    if (code >= NURVO_VIDSTD_2160P50 && code <= NURVO_VIDSTD_625I50)
        return VIDSTD_NAMES[code - NURVO_VIDSTD_2160P50];
    switch (code)
    {
    case NURVO_VIDSTD_480P59_94: return "NURVO_VIDSTD_480P59_94";
    case NURVO_VIDSTD_525P59_94: return "NURVO_VIDSTD_525P59_94";
    case NURVO_VIDSTD_625P50: return "NURVO_VIDSTD_625P50";
    case NURVO_VIDSTD_UNKNOWN: return "NURVO_VIDSTD_UNKNOWN";
    default: return "???";
    }
}

const char* NurvoLinkStd2Str(int linkStd)
{
    return (linkStd >= 0 && linkStd <= 3) ? LINKSTD_NAMES[linkStd] : "???";
}

NURVO_RESULT NurvoIsVideoStandardValid(const KyVideoStandard& vidStd)
{
    const int code = vidStd.m_VidStd;
    const int variant = vidStd.m_Variant;
    // Code -1 is accepted as long as the variant is 0. Variant 1 is valid only with 525I59_94 and
    // variant 2 only with 625I50.
    if (variant == 0 && (code == -1 || (code >= NURVO_VIDSTD_2160P50 && code <= NURVO_VIDSTD_625I50)))
        return NURVO_OK;
    if ((code == NURVO_VIDSTD_525I59_94 && variant == 1) || (code == NURVO_VIDSTD_625I50 && variant == 2))
        return NURVO_OK;
    return NURVO_E_INVALID_VIDSTD;
}

NURVO_RESULT NurvoIsVideoStandardValid(const KyVideoStandard& vidStd, int linkStd)
{
    const NURVO_RESULT result = NurvoIsVideoStandardValid(vidStd);
    // With code -1 the link standard is not looked at.
    if (result != NURVO_OK || vidStd.m_VidStd == -1)
        return result;
    if (NurvoIsVideoLinkStandardValid(linkStd) != NURVO_OK)
        return NURVO_E_INVALID_LINKSTD;
    // A link standard makes sense only for 4K. The reverse is not required here: a 4K standard
    // with -1 passes, although NurvoGetVidStdInfo and NurvoVidStd2IoStd insist on one.
    if (linkStd != -1 && !Is4kCode(vidStd.m_VidStd))
        return NURVO_E_INVALID_LINKSTD;
    return NURVO_OK;
}

NURVO_RESULT NurvoIsVideoLinkStandardValid(int linkStd)
{
    return (linkStd >= -1 && linkStd <= 3) ? NURVO_OK : NURVO_E_INVALID_LINKSTD;
}

NURVO_RESULT NurvoIoStd2VidStd(int value, int subValue, KyVideoStandard& vidStd, int& linkStd)
{
    // Both outputs are reset first, so after an error they hold defaults and not values from an
    // earlier call.
    vidStd = KyVideoStandard();
    linkStd = -1;
    switch (value)
    {
    case IOSTD_12GSDI:
    case IOSTD_3GSDI:
    case IOSTD_6GSDI:
    case IOSTD_HDSDI:
    case IOSTD_SDI:
        // The sub-value is taken over as the video standard without a check, so NURVO_OK does not
        // mean that the standard is valid. The link standard stays -1 except for the 12G and 6G
        // values, which imply one.
        vidStd.m_VidStd = subValue;
        if (value == IOSTD_12GSDI)
            linkStd = NURVO_VIDLNK_4K_SMPTE2082;
        else if (value == IOSTD_6GSDI)
            linkStd = NURVO_VIDLNK_4K_SMPTE2081;
        return NURVO_OK;
    case IOSTD_SPISDI:
        if (subValue == IOSTD_SPI525I59_94)
            vidStd.m_VidStd = NURVO_VIDSTD_525I59_94;
        else if (subValue == IOSTD_SPI625I50)
            vidStd.m_VidStd = NURVO_VIDSTD_625I50;
        else
            return NURVO_E_INVALID_VIDSTD;
        return NURVO_OK;
    default:
        return NURVO_E_INVALID_VIDSTD;
    }
}

NURVO_RESULT NurvoIoStd2VidStd(int value, int subValue, KyVideoStandard& vidStd)
{
    int linkStd = -1;
    return NurvoIoStd2VidStd(value, subValue, vidStd, linkStd);
}

NURVO_RESULT NurvoIoStd2VidStd(int value, int subValue, int& vidStd, int& linkStd)
{
    KyVideoStandard standard;
    const NURVO_RESULT result = NurvoIoStd2VidStd(value, subValue, standard, linkStd);
    // The video standard is written only on success, while the link standard is reset to -1 even
    // on failure. The variant has no place in an int and is dropped.
    if (result == NURVO_OK)
        vidStd = standard.m_VidStd;
    return result;
}

NURVO_RESULT NurvoIoStd2VidStd(int value, int subValue, int& vidStd)
{
    int linkStd = -1;
    return NurvoIoStd2VidStd(value, subValue, vidStd, linkStd);
}

NURVO_RESULT NurvoVidStd2IoStd(const KyVideoStandard& vidStd, int linkStd, int& value,
                               int& subValue)
{
    // Set before any check, so callers find -1 in both outputs after an error.
    value = -1;
    subValue = -1;
    const int code = vidStd.m_VidStd;
    if (Is4kCode(code))
    {
        if (linkStd < 0 || linkStd > 3)
            return NURVO_E_INVALID_LINKSTD;
        // The comparisons rely on the order of the codes. Among the 4K codes, the rates from 50 to
        // 60 come first and fit one 12G link, while 23.98 to 30 start at 2160P23_98 and fit one 6G
        // link.
        if (code <= NURVO_VIDSTD_2160P60B && linkStd == NURVO_VIDLNK_4K_SMPTE2082)
            value = IOSTD_12GSDI;
        else if (code >= NURVO_VIDSTD_2160P23_98 && linkStd == NURVO_VIDLNK_4K_SMPTE2081)
            value = IOSTD_6GSDI;
        else
        {
            // Each link carries a standard of its own.
            const MxVidStdPropsSdi props(vidStd, linkStd);
            if (!props.IsValid())
                return NURVO_E_INTERNAL;
            // The call goes at most one level deep, because with -1 a 4K standard is refused at
            // once. If each link carries 1080P50, for example, the result is IOSTD_3GSDI with
            // 1080P50 as sub-value.
            return NurvoVidStd2IoStd(props.m_FrameProps.m_VidStd, -1, value, subValue);
        }
        subValue = code;
        return NURVO_OK;
    }
    if (linkStd != -1)
        return NURVO_E_INVALID_LINKSTD;
    // These ranges also depend on the order of the codes, so a code inserted in between would
    // silently take on the I/O standard of its neighbours. The variant plays no part in the
    // choice.
    if (code >= NURVO_VIDSTD_1080P50 && code <= NURVO_VIDSTD_1080P60B)
        value = IOSTD_3GSDI;
    else if (code >= NURVO_VIDSTD_1080I50 && code <= NURVO_VIDSTD_720P60)
        value = IOSTD_HDSDI;
    else if (code == NURVO_VIDSTD_525I59_94 || code == NURVO_VIDSTD_625I50)
        value = IOSTD_SDI;
    else
        return NURVO_E_INVALID_VIDSTD;
    subValue = code;
    return NURVO_OK;
}

NURVO_RESULT NurvoVidStd2IoStd(const KyVideoStandard& vidStd, int& value, int& subValue)
{
    // With -1 as link standard a 4K standard always fails here with NURVO_E_INVALID_LINKSTD.
    return NurvoVidStd2IoStd(vidStd, -1, value, subValue);
}

NURVO_RESULT NurvoGetVidStdInfo(const KyVideoStandard& vidStd, int linkStd, KyVidStdInfo& info)
{
    const bool is4k = Is4kCode(vidStd.m_VidStd);
    // Tested before the properties are built, so that a wrong link standard is reported as such
    // and not as an invalid video standard.
    if (is4k ? (linkStd < 0 || linkStd > 3) : linkStd != -1)
        return NURVO_E_INVALID_LINKSTD;
    const MxVidStdPropsSdi props(vidStd, linkStd);
    if (!props.IsValid())
        return NURVO_E_INVALID_VIDSTD;
    const MxFramePropsSdi& frame = props.m_FrameProps;

    // The caller's record is touched only after all checks have passed, so it keeps its contents
    // on an error.
    info = KyVidStdInfo();
    info.m_VidStd = props.m_VidStd;
    info.m_LinkStd = props.m_LinkStd;
    info.m_IsHd = frame.IsHd();
    info.m_Is4k = props.Is4k();
    // The active picture: a 4K picture is twice the frame of one link each way.
    const int scale = info.m_Is4k ? 2 : 1;
    // Two symbols make up a pixel: 3840 video symbols are 1920 pixels on one link and 3840 pixels
    // for a 4K picture.
    info.m_Width = frame.LineNumSymbolsVideo() / 2 * scale;
    info.m_Height = frame.NumLinesVideo(3) * scale;
    info.m_IsInterlaced = frame.IsInterlaced();
    // From here on, line and symbol counts describe the frame of one link, even for 4K. They must
    // not be mixed with the scaled width and height above.
    info.m_NumLines = frame.NumLines();
    info.m_FrameRate = frame.m_Fps.m_Den == 0
        ? 0.0 : static_cast<double>(frame.m_Fps.m_Num) / frame.m_Fps.m_Den;
    // An interlaced frame has two fields, so 30000/1001 frames per second give about 59.94 fields.
    info.m_FieldRate = info.m_IsInterlaced ? 2 * info.m_FrameRate : info.m_FrameRate;
    info.m_IsFractional = frame.IsFractional();
    info.m_FrameNumSymbols = frame.FrameNumSymbols();
    info.m_LineNumSymbols = frame.LineNumSymbols();
    info.m_HancNumSymbols = frame.LineNumSymbolsHanc(false);
    info.m_VideoNumSymbols = frame.LineNumSymbolsVideo();
    info.m_EavNumSymbols = frame.m_NumSymbolsEav;
    info.m_SavNumSymbols = frame.m_NumSymbolsSav;
    info.m_Field1Start = frame.FieldStartLine(1);
    info.m_Field1End = frame.FieldEndLine(1);
    info.m_Field1VideoStart = frame.FieldVideoStartLine(1);
    info.m_Field1VideoEnd = frame.FieldVideoEndLine(1);
    info.m_Field2Start = frame.FieldStartLine(2);
    info.m_Field2End = frame.FieldEndLine(2);
    info.m_Field2VideoStart = frame.FieldVideoStartLine(2);
    info.m_Field2VideoEnd = frame.FieldVideoEndLine(2);
    return NURVO_OK;
}

NURVO_RESULT NurvoGetVidStdInfo(const KyVideoStandard& vidStd, KyVidStdInfo& info)
{
    return NurvoGetVidStdInfo(vidStd, -1, info);
}

NURVO_RESULT NurvoGetRequiredUsbBandwidth(const KyVideoStandard& vidStd, int rxMode,
                                          long long& bitsPerSecond)
{
    KyVidStdInfo info;
    // No link standard is passed, so 4K standards end here with an error. The output is written
    // only at the very end and stays unchanged on each failure.
    const NURVO_RESULT result = NurvoGetVidStdInfo(vidStd, info);
    if (result != NURVO_OK)
        return result;
    const long long h = info.m_HancNumSymbols;
    const long long v = info.m_VideoNumSymbols;
    // This is the full line count of the frame, not the height of the active picture.
    const long long lines = info.m_NumLines;
    const long long f = info.m_FrameNumSymbols;
    // For SD one symbol less is counted in each of the two line parts below.
    const long long s = info.m_IsHd ? 0 : 1;
    const long long hanc = Words((h - s) * 10 + 20);
    // For HD with 3840 symbols this is 38420 bits, which take 1201 words or 4804 bytes.
    const long long video = Words((v - s) * 10 + 20);
    long long bytes = 0;
    switch (rxMode)
    {
    case 0x10001: bytes = (hanc + video) * lines; break;
    // The frame is rounded up to whole words once as a whole, where the line-based modes round
    // each line.
    case 0x10002: bytes = Words(f * 10); break;
    case 0x10003: bytes = (std::max(video, Words(v * 10)) + hanc) * lines; break;
    // The max makes video the lower bound of a line. With 3840 symbols of 8 bits, 3840 bytes would
    // do, but video is 4804, so 4804 plus the HANC part is counted.
    case 0x10004: bytes = (std::max(video, Words(v * 8)) + hanc) * lines; break;
    case 0x10005: bytes = (std::max(video, Words(v / 2 * 8)) + hanc) * lines; break;
    case 0x10006: bytes = (std::max(video, Words(v / 4 * 8)) + hanc) * lines; break;
    // The modes from here to 0x1000A count no HANC, so a line consists of its video symbols alone.
    case 0x10007: bytes = Words(v * 10) * lines; break;
    case 0x10008: bytes = Words(v * 8) * lines; break;
    // The product is formed before halving, so an odd line count loses no half line. With 3840
    // symbols and 1125 lines, 1920 bytes times 1125 is 2160000, and half of that is 1080000.
    case 0x10009: bytes = Words(v / 2 * 8) * lines / 2; break;
    case 0x1000A: bytes = Words(v / 4 * 8) * lines / 4; break;
    case 0x1000F: bytes = Words(f); break;
    default: return NURVO_E_INVALID_ARG;
    }
    // Added once per frame, whatever the mode, and before the frame rate is applied.
    bytes += 12;
    // Rounded down to whole bytes per second before the conversion to bits, so the result is a
    // multiple of 8. For 1000 bytes at 30000/1001 frames, 29970.03 becomes 29970 and the result
    // 239760.
    bitsPerSecond = static_cast<long long>(std::floor(bytes * info.m_FrameRate)) * 8;
    return NURVO_OK;
}
