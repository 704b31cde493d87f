// SD auxiliary data of a matrix frame: RP 186 video index, VITC and WSS.
#include "Nurvo.h"

#include "Matrix/MxUtility.h"

namespace {

// A bit field of one byte of the video index.
struct IndexField
{
    int m_Byte;
    int m_Shift;
    // Used both as the largest value and, shifted, as the bit mask, so it has to be of the form
    // 2^n - 1.
    int m_Max;
};

// Shares byte 0 with Afd: this field takes bits 0 to 2 and Afd bits 3 to 6. Bit 7 belongs to
// neither and survives both setters.
const IndexField ScanningSystem = {0, 0, 7};
const IndexField Afd = {0, 3, 15};
const IndexField SignalForm = {1, 0, 15};
const IndexField SamplingStructure = {2, 0, 15};
// The low half of byte 12; VideoFieldsFilmRates is the high half.
const IndexField ColorField = {12, 0, 15};
const IndexField VideoFieldsFilmRates = {12, 4, 15};
const IndexField FilmFrameRate = {13, 0, 255};

int GetField(const unsigned char* data, const IndexField& f)
{
    return (data[f.m_Byte] >> f.m_Shift) & f.m_Max;
}

NURVO_RESULT SetField(unsigned char* data, const IndexField& f, int value)
{
    // Rejected before the write, since a value that is too large would spill into the neighbouring
    // field.
    if (value < 0 || value > f.m_Max)
        return NURVO_E_INVALID_ARG;
    // Example: Afd = 10 on a byte of 0x02 has the mask 0x78 and gives 0x02 | 0x50 = 0x52, with the
    // scanning system still 2.
    const int mask = f.m_Max << f.m_Shift;
    data[f.m_Byte] = static_cast<unsigned char>((data[f.m_Byte] & ~mask) | (value << f.m_Shift));
    return NURVO_OK;
}

// The bytes of the three pan-and-scan values: low byte, then high 7 bits
// with the flag in bit 7.
const int PanScanLow[3] = {4, 6, 9};
// Together the two tables skip bytes 3, 7 and 11, which hold CRCs. That is why the second value
// has its low byte at 6 and its high byte at 8.
const int PanScanHigh[3] = {5, 8, 10};

// 625-line WSS codes of the aspect-ratio formats; -1 where none.
const int Wss625Formats[16] = {-1, 6, 7, -1, 4, -1, -1, 5, 0, -1, -1, 3, -1, 9, 8, -1};
// 525-line aspect-ratio codes 0-3.
const int Wss525Formats[4] = {0, 2, 1, 3};

} // namespace

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// KyMxSdVideoIndex

NURVO_RESULT KyMxSdVideoIndex::GetScanningSystem(int& v) const { v = GetField(m_Data, ScanningSystem); return NURVO_OK; }
// Like the other setters of this class, it leaves the CRC bytes alone. UpdateCrcs has to run after
// the last change to make them match again.
NURVO_RESULT KyMxSdVideoIndex::SetScanningSystem(int v) { return SetField(m_Data, ScanningSystem, v); }
NURVO_RESULT KyMxSdVideoIndex::GetAfd(int& v) const { v = GetField(m_Data, Afd); return NURVO_OK; }
NURVO_RESULT KyMxSdVideoIndex::SetAfd(int v) { return SetField(m_Data, Afd, v); }
NURVO_RESULT KyMxSdVideoIndex::GetSignalForm(int& v) const { v = GetField(m_Data, SignalForm); return NURVO_OK; }
NURVO_RESULT KyMxSdVideoIndex::SetSignalForm(int v) { return SetField(m_Data, SignalForm, v); }
NURVO_RESULT KyMxSdVideoIndex::GetSamplingStructure(int& v) const
{
    v = GetField(m_Data, SamplingStructure);
    return NURVO_OK;
}
NURVO_RESULT KyMxSdVideoIndex::SetSamplingStructure(int v) { return SetField(m_Data, SamplingStructure, v); }
NURVO_RESULT KyMxSdVideoIndex::GetColorField(int& v) const { v = GetField(m_Data, ColorField); return NURVO_OK; }
NURVO_RESULT KyMxSdVideoIndex::SetColorField(int v) { return SetField(m_Data, ColorField, v); }
NURVO_RESULT KyMxSdVideoIndex::GetVideoFieldsFilmRates(int& v) const
{
    v = GetField(m_Data, VideoFieldsFilmRates);
    return NURVO_OK;
}
NURVO_RESULT KyMxSdVideoIndex::SetVideoFieldsFilmRates(int v) { return SetField(m_Data, VideoFieldsFilmRates, v); }
NURVO_RESULT KyMxSdVideoIndex::GetFilmFrameRate(int& v) const { v = GetField(m_Data, FilmFrameRate); return NURVO_OK; }
NURVO_RESULT KyMxSdVideoIndex::SetFilmFrameRate(int v) { return SetField(m_Data, FilmFrameRate, v); }

NURVO_RESULT KyMxSdVideoIndex::GetPanAndScan(int values[3], bool flags[3]) const
{
    for (int i = 0; i < 3; i++)
    {
        int v = m_Data[PanScanLow[i]] | ((m_Data[PanScanHigh[i]] & 0x7F) << 8);
        // The value is a 15-bit two's complement number, so bit 14 is its sign: 0x7FFF becomes
        // 0x7FFF - 0x8000 = -1.
        if (v & 0x4000)
            v -= 0x8000;
        values[i] = v;
        flags[i] = (m_Data[PanScanHigh[i]] & 0x80) != 0;
    }
    return NURVO_OK;
}

NURVO_RESULT KyMxSdVideoIndex::SetPanAndScan(const int values[3], const bool flags[3])
{
    // All three values are checked before the first byte is written, so a rejected call changes
    // nothing. The limits are those of 15 signed bits.
    for (int i = 0; i < 3; i++)
        if (values[i] < -16384 || values[i] > 16383)
            return NURVO_E_INVALID_ARG;
    for (int i = 0; i < 3; i++)
    {
        // The mask drops the sign extension and leaves bit 7 of the high byte free for the flag:
        // -2 becomes 0x7FFE, stored as FE and 7F, or FF with the flag set.
        const int v = values[i] & 0x7FFF;
        m_Data[PanScanLow[i]] = static_cast<unsigned char>(v & 0xFF);
        m_Data[PanScanHigh[i]] = static_cast<unsigned char>((v >> 8) | (flags[i] ? 0x80 : 0));
    }
    return NURVO_OK;
}

// The index is six groups of four bytes, three of data and then their CRC. Group 3, for example,
// covers bytes 12 to 14 and stores into byte 15.
void KyMxSdVideoIndex::UpdateCrcs()
{
    const MxUtility* util = MxUtility::Instance();
    for (int g = 0; g < 6; g++)
        m_Data[4 * g + 3] = util->ComputeCrc8(m_Data + 4 * g, 3);
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// KyVitcInfo, KyMxSdVitc

NURVO_RESULT KyVitcInfo::CheckValidity() const
{
    // The user bits are not tested, as all 32 of them are free for data.
    auto in = [](int v, int hi) { return v >= 0 && v <= hi; };
    if (!in(m_Frames, 29) || !in(m_Seconds, 59) || !in(m_Minutes, 59) || !in(m_Hours, 23)
        || !in(m_DropFrame, 1) || !in(m_ColorFrame, 1) || !in(m_FieldMark, 1) || !in(m_BinaryGroupFlags, 7))
        return NURVO_E_INVALID_ARG;
    return NURVO_OK;
}

NURVO_RESULT KyVitcInfo::ToRaw(std::vector<unsigned char>& raw, bool is525) const
{
    // Done before the check, so the caller gets nine zero bytes when the fields are rejected.
    raw.assign(9, 0);
    NURVO_RESULT r = CheckValidity();
    if (r != NURVO_OK)
        return r;
    const int bgf0 = m_BinaryGroupFlags & 1, bgf1 = (m_BinaryGroupFlags >> 1) & 1,
              bgf2 = (m_BinaryGroupFlags >> 2) & 1;
    // Units and tens alternate, one BCD digit per byte. Tens digits need at most three bits, and
    // those of frames and hours only two; the flags below go into the bits left over.
    int digits[8] = {m_Frames % 10, m_Frames / 10, m_Seconds % 10, m_Seconds / 10,
                     m_Minutes % 10, m_Minutes / 10, m_Hours % 10, m_Hours / 10};
    digits[1] |= m_ColorFrame << 3;
    // The two line systems place the field mark and the binary group flags differently, so FromRaw
    // must be given the same is525. Drop frame is written for 525 lines only.
    if (is525)
    {
        digits[1] |= m_DropFrame << 2;
        digits[3] |= m_FieldMark << 3;
        digits[5] |= bgf0 << 3;
        digits[7] |= (bgf1 << 2) | (bgf2 << 3);
    }
    else
    {
        digits[3] |= bgf0 << 3;
        digits[5] |= bgf2 << 3;
        digits[7] |= (bgf1 << 2) | (m_FieldMark << 3);
    }
    // The low half of byte i is the digit with its flags, the high half is user-bit group i. With
    // 25 frames, bytes 0 and 1 carry the digits 5 and 2.
    for (int i = 0; i < 8; i++)
        raw[i] = static_cast<unsigned char>(digits[i] | (((m_UserBits >> (4 * i)) & 0xF) << 4));
    raw[8] = static_cast<unsigned char>(ComputeCrc(raw));
    return NURVO_OK;
}

NURVO_RESULT KyVitcInfo::FromRaw(const std::vector<unsigned char>& raw, bool is525)
{
    if (raw.size() != 9)
        return NURVO_E_INVALID_ARG;
    // Tested before any member is assigned, so data with a wrong CRC leaves the object as it was.
    if (raw[8] != ComputeCrc(raw))
        return NURVO_E_INVALID;
    // The masks strip the flags that share the tens digits: two bits for frames and hours, three
    // for seconds and minutes.
    m_Frames = (raw[1] & 0x3) * 10 + (raw[0] & 0xF);
    m_Seconds = (raw[3] & 0x7) * 10 + (raw[2] & 0xF);
    m_Minutes = (raw[5] & 0x7) * 10 + (raw[4] & 0xF);
    m_Hours = (raw[7] & 0x3) * 10 + (raw[6] & 0xF);
    m_ColorFrame = (raw[1] >> 3) & 1;
    const int bgf1 = (raw[7] >> 2) & 1;
    if (is525)
    {
        m_DropFrame = (raw[1] >> 2) & 1;
        m_FieldMark = (raw[3] >> 3) & 1;
        m_BinaryGroupFlags = ((raw[5] >> 3) & 1) | (bgf1 << 1) | (((raw[7] >> 3) & 1) << 2);
    }
    else
    {
        // ToRaw stores no drop-frame flag for 625 lines, so it is cleared rather than left at an
        // old value.
        m_DropFrame = 0;
        m_FieldMark = (raw[7] >> 3) & 1;
        m_BinaryGroupFlags = ((raw[3] >> 3) & 1) | (bgf1 << 1) | (((raw[5] >> 3) & 1) << 2);
    }
    int user = 0;
    for (int i = 0; i < 8; i++)
        user |= ((raw[i] >> 4) & 0xF) << (4 * i);
    m_UserBits = user;
    return NURVO_OK;
}

int KyVitcInfo::ComputeCrc(const std::vector<unsigned char>& raw)
{
    // Eight bytes are enough; the stored CRC in raw[8] is never read here, so FromRaw can pass all
    // nine.
    if (raw.size() < 8)
        return 0;
    unsigned reg = 0;
    // An eight-bit register shifted right, where the bit falling out is XORed with the new bit and
    // fed back in at bit 7.
    auto shift = [&reg](unsigned b) { reg = (reg >> 1) | (((reg & 1) ^ b) << 7); };
    // The CRC runs over the bits as they are sent: a sync pair 1, 0 before each byte, then the
    // byte with its lowest bit first. With the sync pair of the CRC word itself, this makes 8 * 10
    // + 2 = 82 bits.
    for (int i = 0; i < 8; i++)
    {
        shift(1);
        shift(0);
        for (int bit = 0; bit < 8; bit++)
            shift((raw[i] >> bit) & 1);
    }
    shift(1);
    shift(0);
    return static_cast<int>(reg);
}

NURVO_RESULT KyMxSdVitc::GetVitcInfo(KyVitcInfo& info) const
{
    if (!m_Valid)
        return NURVO_E_INVALID;
    info = m_Info;
    return NURVO_OK;
}

NURVO_RESULT KyMxSdVitc::SetVitcInfo(const KyVitcInfo& info)
{
    // Cleared first, so that after a rejected info GetVitcInfo fails instead of returning the
    // previous one. The line is reset to -1 in either case.
    m_Valid = false;
    m_Line = -1;
    NURVO_RESULT r = info.CheckValidity();
    if (r != NURVO_OK)
        return r;
    m_Info = info;
    m_Valid = true;
    return NURVO_OK;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// KyMxSdWss

NURVO_RESULT KyMxSdWss::GetAspectRatio(KyAspectRatio& ar) const
{
    if (m_NumBits < 4)
        return NURVO_E_NO_ANC_DATA;
    if (m_Type == 1)
    {
        // Type 1 is 625-line WSS. The eight codes accepted here are those with an odd number of
        // set bits, the same ones that have an entry in Wss625Formats; the other eight are
        // unsupported.
        switch (m_Data & 0xF)
        {
        case 8: ar = KY_AR_4_3; return NURVO_OK;
        case 4: case 7: case 11: case 13: ar = KY_AR_16_9; return NURVO_OK;
        case 1: case 2: case 14: ar = KY_AR_14_9; return NURVO_OK;
        default: return NURVO_E_UNSUP_FORMAT;
        }
    }
    if (m_Type == 2)
    {
        ar = (m_Data & 1) != 0 ? KY_AR_16_9 : KY_AR_4_3;
        return NURVO_OK;
    }
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyMxSdWss::GetAspectRatioFormat(AspectRatioFormat& format) const
{
    if (m_NumBits < 4)
        return NURVO_E_NO_ANC_DATA;
    if (m_Type == 1)
    {
        // Example: code 8 maps to format 0 and code 11 to format 3, while code 0 has -1 and is
        // refused.
        const int f = Wss625Formats[m_Data & 0xF];
        if (f < 0)
            return NURVO_E_UNSUP_FORMAT;
        format = static_cast<AspectRatioFormat>(f);
        return NURVO_OK;
    }
    if (m_Type == 2)
    {
        // The table exchanges codes 1 and 2, which amounts to swapping the two bits.
        format = static_cast<AspectRatioFormat>(Wss525Formats[m_Data & 3]);
        return NURVO_OK;
    }
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyMxSdWss::GetTeletextSubtitles(bool& subtitles) const
{
    // The length is tested before the type, so data that is too short gives NURVO_E_NO_ANC_DATA
    // for other types as well.
    if (m_NumBits < 11)
        return NURVO_E_NO_ANC_DATA;
    if (m_Type != 1)
        return NURVO_E_NOT_SUPPORTED;
    subtitles = (m_Data & 0x100) != 0;
    return NURVO_OK;
}
