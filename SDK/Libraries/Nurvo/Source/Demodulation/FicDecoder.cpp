/*
 * Collects the configuration and label groups of a DAB ensemble from FIBs and turns them into a
 * KyDabEnsembleInfo on request. DecodeFib cuts a FIB into FIGs and passes types 0 and 1 through
 * DecodeFig0_x and DecodeFig1_x to a decoder per extension, which stores the result stamped with
 * m_Time. That clock counts FIB groups, and CheckTimeOuts uses it to drop what is no longer
 * repeated. GetEnsembleInfo joins the stored items by their ids, so its answer can be partial.
 * Clear, DecodeFib and GetEnsembleInfo take the lock; the private decoders do not take it
 * themselves.
 */
#include "Demodulation/FicDecoder.h"

#include "Xp/Xp.h"
#include "Xp/XpUtil.h"

#include <algorithm>

namespace {

// Short-form sub-channel sizes: {size in CUs, protection level, kbit/s}.
const int UepSubChannelSizeTable[64][3] = {
    {16, 5, 32},   {21, 4, 32},   {24, 3, 32},   {29, 2, 32},   {35, 1, 32},   {24, 5, 48},
    {29, 4, 48},   {35, 3, 48},   {42, 2, 48},   {52, 1, 48},   {29, 5, 56},   {35, 4, 56},
    {42, 3, 56},   {52, 2, 56},   {32, 5, 64},   {42, 4, 64},   {48, 3, 64},   {58, 2, 64},
    {70, 1, 64},   {40, 5, 80},   {52, 4, 80},   {58, 3, 80},   {70, 2, 80},   {84, 1, 80},
    {48, 5, 96},   {58, 4, 96},   {70, 3, 96},   {84, 2, 96},   {104, 1, 96},  {58, 5, 112},
    {70, 4, 112},  {84, 3, 112},  {104, 2, 112}, {64, 5, 128},  {84, 4, 128},  {96, 3, 128},
    {116, 2, 128}, {140, 1, 128}, {80, 5, 160},  {104, 4, 160}, {116, 3, 160}, {140, 2, 160},
    {168, 1, 160}, {96, 5, 192},  {116, 4, 192}, {140, 3, 192}, {168, 2, 192}, {208, 1, 192},
    {116, 5, 224}, {140, 4, 224}, {168, 3, 224}, {208, 2, 224}, {232, 1, 224}, {128, 5, 256},
    {168, 4, 256}, {192, 3, 256}, {232, 2, 256}, {280, 1, 256}, {160, 5, 320}, {208, 4, 320},
    {280, 2, 320}, {192, 5, 384}, {280, 3, 384}, {416, 1, 384},
};

// A transmitted FIB has 32 bytes; the last two are its CRC, which is not looked at here.
constexpr int kFibDataBytes = 30;
constexpr int kLabelBytes = 16;
// Ages, in FIB groups, after which an item lapses.
constexpr int kShortLife = 40;
constexpr int kLongLife = 410;

uint32_t Be16(const uint8_t* p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}

uint32_t Be32(const uint8_t* p)
{
    // Be16 returns an unsigned 32-bit value, so the shift by 16 cannot overflow a signed int.
    return (Be16(p) << 16) | Be16(p + 2);
}

// Replaces the entry that `same` matches, else appends.
template <class T, class Same>
void Store(std::vector<T>& list, const T& item, Same same)
{
    // A repeated item keeps its place in the list, so the order is that of first reception and
    // stays steady while the broadcast repeats.
    auto it = std::find_if(list.begin(), list.end(), same);
    if (it != list.end())
        *it = item;
    else
        list.push_back(item);
}

// An item whose age equals `life` still stays. With a life of 40, one stored at time 100 survives
// the check at 136 and goes at 144, since checks run when the time is a multiple of 8.
template <class T>
void Expire(std::vector<T>& list, int now, int life)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const T& item) { return now - item.m_Time > life; }),
               list.end());
}

} // namespace

FicDecoder::FicDecoder()
    : m_Time(0), m_pLock(Xp::Instance()->NewCritSec()), m_Fig00Time(0), m_Fig09Time(0),
      m_Fig10Time(0)
{
    // The lock has to be initialised before Clear, which already takes it.
    if (m_pLock != nullptr)
        m_pLock->Init();
    Clear();
}

FicDecoder::~FicDecoder()
{
    if (m_pLock != nullptr)
    {
        m_pLock->Close();
        delete m_pLock;
    }
}

void FicDecoder::Clear()
{
    CritSecAutoLock lock(m_pLock);
    m_Time = 0;
    // The value -1 stands for "not received" in these fields; real values from the FIGs cannot be
    // mistaken for it, except an m_Lto of minus one.
    m_EnsembleId = m_CifCount = -1;
    m_Ecc = m_InterTableId = m_Lto = m_LtoFlag = -1;
    m_LabelEnsembleId = -1;
    m_EnsembleLabel.clear();
    m_Fig0_1.clear();
    m_Fig0_2.clear();
    m_Fig0_5.clear();
    m_Fig0_14.clear();
    m_Fig1_1_and_Fig1_5.clear();
    m_Fig1_4.clear();
}

void FicDecoder::DecodeFib(const uint8_t* fib, int, int index)
{
    if (fib == nullptr)
        return;
    CritSecAutoLock lock(m_pLock);
    // Time advances once per FIB group, not per FIB, so a caller that never passes index 0 stops
    // items from ageing.
    if (index == 0)
        m_Time++;
    // Runs before the FIB is parsed: an entry already past its life is removed first, and if this
    // FIB repeats it, it is appended as a new one.
    if (m_Time % 8 == 0)
        CheckTimeOuts();
    int pos = 0;
    while (pos < kFibDataBytes)
    {
        uint8_t header = fib[pos];
        // 0xFF is the end marker; what follows it in the FIB is padding.
        if (header == 0xFF)
            break;
        // The low five bits give the length without the header byte, the top three the type.
        // Header 0x05 is type 0 with 5 bytes, so the next FIG starts 6 bytes further on.
        int length = header & 0x1F;
        int type = header / 32;
        // A FIG that would run past the data ends the parse. The decoders depend on this: they
        // check against `length` but never against the end of the FIB.
        if (pos + 1 + length > kFibDataBytes)
            break;
        if (type == 0)
            DecodeFig0_x(fib + pos + 1, length);
        else if (type == 1)
            DecodeFig1_x(fib + pos + 1, length);
        pos += 1 + length;
    }
}

//-----------------------------------------------------------------------------
// Type 0: configuration

void FicDecoder::DecodeFig0_x(const uint8_t* data, int length)
{
    // The two top bits mark information for the next configuration or for another ensemble; both
    // are ignored so that they do not overwrite the current one. This first byte is counted in
    // `length`, which is why the decoders start reading at offset 1.
    if (length < 1 || (data[0] & 0xC0) != 0)
        return;
    int pd = (data[0] >> 5) & 1;
    switch (data[0] & 0x1F)
    {
    case 0: DecodeFig0_0(data, length); break;
    case 1: DecodeFig0_1(data, length); break;
    case 2: DecodeFig0_2(data, length, pd); break;
    case 5: DecodeFig0_5(data, length); break;
    case 9: DecodeFig0_9(data, length); break;
    case 14: DecodeFig0_14(data, length); break;
    default: break;
    }
}

void FicDecoder::DecodeFig0_0(const uint8_t* data, int length)
{
    if (length != 5)
        return;
    m_EnsembleId = static_cast<int>(Be16(data + 1));
    // The counter is sent as a high part and a low part that wraps at 250: bytes 3 and 17 give 3 *
    // 250 + 17 = 767.
    m_CifCount = (data[3] & 0x1F) * 250 + data[4];
    m_Fig00Time = m_Time;
}

void FicDecoder::DecodeFig0_1(const uint8_t* data, int length)
{
    int pos = 1;
    // Three bytes is the short form, the smallest entry; the long form takes four and is checked
    // again below.
    while (length - pos > 2)
    {
        const uint8_t* e = data + pos;
        Fig0_1 item;
        item.m_Time = m_Time;
        item.m_SubChId = e[0] / 4;
        // The ten-bit address straddles two bytes: 0x15 0x36 is sub-channel 5 at address 1 * 256 +
        // 54 = 310.
        item.m_StartAddress = (e[0] & 3) * 256 + e[1];
        item.m_LongForm = (e[2] & 0x80) != 0;
        if (!item.m_LongForm)
        {
            item.m_TableSwitch = (e[2] >> 6) & 1;
            item.m_TableIndex = e[2] & 0x3F;
            item.m_ProtectionLevel = item.m_Option = item.m_Size = -1;
            pos += 3;
        }
        else
        {
            if (length - pos < 4)
                return;
            // The protection level is kept zero-based here, as GetEnsembleInfo uses it as a table
            // index. Bytes 0x88 0x48 give option 0, level 2 and size 72.
            item.m_Option = (e[2] / 16) & 7;
            item.m_ProtectionLevel = (e[2] / 4) & 3;
            item.m_Size = (e[2] & 3) * 256 + e[3];
            item.m_TableSwitch = item.m_TableIndex = -1;
            pos += 4;
        }
        Store(m_Fig0_1, item, [&](const Fig0_1& f) { return f.m_SubChId == item.m_SubChId; });
    }
}

void FicDecoder::DecodeFig0_2(const uint8_t* data, int length, int pd)
{
    // Programme services have 16-bit ids and data services 32-bit ones. The P/D flag in the FIG
    // header decides this for the whole FIG, so one FIG cannot mix the two.
    int sidBytes = pd != 0 ? 4 : 2;
    int pos = 1;
    while (pos < length)
    {
        if (length - pos < sidBytes + 1)
            return;
        const uint8_t* e = data + pos;
        Fig0_2 item{};
        item.m_Time = m_Time;
        item.m_SId = pd != 0 ? Be32(e) : Be16(e);
        item.m_PdFlag = pd;
        uint8_t info = e[sidBytes];
        item.m_LocalFlag = (info & 0x80) != 0;
        item.m_CaId = (info >> 4) & 7;
        int count = info & 0x0F;
        pos += sidBytes + 1;
        // A service whose component list is cut off is not stored at all, while services before it
        // in the same FIG are kept.
        if (length - pos < 2 * count)
            return;
        // The count field can say up to 15 but m_Components holds 12. The surplus is dropped, yet
        // `pos` below moves on by the full count so that the next service is read from its right
        // start.
        item.m_NumComponents = std::min(count, 12);
        for (int i = 0; i < item.m_NumComponents; i++)
            item.m_Components[i] = static_cast<uint16_t>(Be16(data + pos + 2 * i));
        pos += 2 * count;
        Store(m_Fig0_2, item, [&](const Fig0_2& f) { return f.m_SId == item.m_SId; });
    }
}

void FicDecoder::DecodeFig0_5(const uint8_t* data, int length)
{
    int pos = 1;
    while (length - pos >= 2)
    {
        const uint8_t* e = data + pos;
        Fig0_5 item;
        item.m_Time = m_Time;
        item.m_LongForm = (e[0] & 0x80) != 0;
        if (!item.m_LongForm)
        {
            item.m_FicFlag = (e[0] & 0x40) != 0;
            item.m_Id = e[0] & 0x3F;
            item.m_Language = e[1];
            pos += 2;
        }
        else
        {
            if (length - pos < 3)
                return;
            item.m_FicFlag = false;
            item.m_Id = (e[0] & 0x3F) * 256 + e[1];
            item.m_Language = e[2];
            pos += 3;
        }
        // The same number can occur in the short form with either FIC flag and in the long form,
        // so both flags are part of the key.
        Store(m_Fig0_5, item, [&](const Fig0_5& f) {
            return f.m_LongForm == item.m_LongForm && f.m_FicFlag == item.m_FicFlag
                   && f.m_Id == item.m_Id;
        });
    }
}

void FicDecoder::DecodeFig0_9(const uint8_t* data, int length)
{
    if (length < 4)
        return;
    int lto = data[1] & 0x1F;
    // The offset is sent as sign and magnitude, not two's complement: 0x22 gives -2 and 0x02 gives
    // 2.
    m_Lto = (data[1] & 0x20) != 0 ? -lto : lto;
    m_Ecc = data[2];
    m_InterTableId = data[3];
    m_LtoFlag = (data[1] & 0xC0) != 0 ? 1 : 0;
    m_Fig09Time = m_Time;
}

void FicDecoder::DecodeFig0_14(const uint8_t* data, int length)
{
    for (int pos = 1; pos < length; pos++)
    {
        // One byte per sub-channel, six bits of id and two of scheme: 0x15 is sub-channel 5 with
        // scheme 1.
        Fig0_14 item{m_Time, data[pos] / 4, data[pos] & 3};
        Store(m_Fig0_14, item, [&](const Fig0_14& f) { return f.m_SubChId == item.m_SubChId; });
    }
}

//-----------------------------------------------------------------------------
// Type 1: labels

void FicDecoder::DecodeFig1_x(const uint8_t* data, int length)
{
    // The header byte holds the character set in its top four bits and the extension in its low
    // three; a FIG with bit 3 set is skipped.
    if (length < 1 || (data[0] & 0x08) != 0)
        return;
    int charset = data[0] >> 4;
    switch (data[0] & 7)
    {
    case 0: DecodeFig1_0(data, length, charset); break;
    case 1: DecodeFig1_1_and_Fig1_5(data, length, charset, false); break;
    case 4: DecodeFig1_4(data, length, charset); break;
    case 5: DecodeFig1_1_and_Fig1_5(data, length, charset, true); break;
    default: break;
    }
}

void FicDecoder::DecodeFig1_0(const uint8_t* data, int length, int charset)
{
    // 21 bytes are the header, a 2-byte id, 16 label bytes and a 2-byte mask for the abbreviated
    // label, which is not used. The exact length also guarantees DecodeLabel its 16 bytes.
    if (length != 21)
        return;
    m_LabelEnsembleId = static_cast<int>(Be16(data + 1));
    m_Fig10Time = m_Time;
    DecodeLabel(m_EnsembleLabel, charset, data + 3);
}

void FicDecoder::DecodeFig1_1_and_Fig1_5(const uint8_t* data, int length, int charset,
                                         bool data32)
{
    // The 32-bit service id makes the data form two bytes longer and moves the label from offset 3
    // to 5.
    if (length != (data32 ? 23 : 21))
        return;
    Fig1_1_and_Fig1_5 item;
    item.m_Time = m_Time;
    item.m_SId = data32 ? Be32(data + 1) : Be16(data + 1);
    item.m_DataService = data32;
    DecodeLabel(item.m_Label, charset, data + (data32 ? 5 : 3));
    Store(m_Fig1_1_and_Fig1_5, item,
          [&](const Fig1_1_and_Fig1_5& f) { return f.m_SId == item.m_SId; });
}

void FicDecoder::DecodeFig1_4(const uint8_t* data, int length, int charset)
{
    if (length < 2)
        return;
    Fig1_4 item;
    item.m_Time = m_Time;
    item.m_PdFlag = (data[1] & 0x80) != 0;
    item.m_SCIdS = data[1] & 0x0F;
    // The expected length depends on the P/D flag in the second byte, so it can be tested only
    // after that byte has been read.
    if (length != (item.m_PdFlag ? 24 : 22))
        return;
    item.m_SId = item.m_PdFlag ? Be32(data + 2) : Be16(data + 2);
    DecodeLabel(item.m_Label, charset, data + (item.m_PdFlag ? 6 : 4));
    Store(m_Fig1_4, item, [&](const Fig1_4& f) {
        return f.m_SId == item.m_SId && f.m_SCIdS == item.m_SCIdS;
    });
}

void FicDecoder::DecodeLabel(std::wstring& label, int charset, const uint8_t* bytes)
{
    // Clearing first means that an unsupported character set yields an empty label instead of
    // leaving an old text in place.
    label.clear();
    int n = kLabelBytes;
    wchar_t out[256];
    switch (charset)
    {
    case 0:
        // Labels are padded to 16 bytes with spaces, which are cut from the end; spaces inside the
        // text stay.
        while (n > 0 && bytes[n - 1] == 0x20)
            n--;
        for (int i = 0; i < n; i++)
            label.push_back(static_cast<wchar_t>(bytes[i]));
        break;
    case 6:
        // Big-endian code units (a plain "UTF-16" would be taken in host order).
        while (n > 0 && bytes[n - 2] == 0x00 && bytes[n - 1] == 0x20)
            n -= 2;
        // The trimming above goes in steps of two, so `n` stays even and no code unit is split.
        label.assign(out, XpUtil::CharsetToWs(out, 256, reinterpret_cast<const char*>(bytes), n, "UTF-16BE"));
        break;
    case 15:
        while (n > 0 && bytes[n - 1] == 0x20)
            n--;
        label.assign(out, XpUtil::CharsetToWs(out, 256, reinterpret_cast<const char*>(bytes), n, "UTF-8"));
        break;
    default:
        break;
    }
}

void FicDecoder::CheckTimeOuts()
{
    // The ensemble id, sub-channels and services lapse after the short life, the remaining items
    // after the long one. The fields of a group are reset together so that no half-expired set is
    // reported.
    if (m_Time - m_Fig00Time > kShortLife)
        m_EnsembleId = m_CifCount = -1;
    if (m_Time - m_Fig09Time > kLongLife)
        m_Ecc = m_InterTableId = m_Lto = m_LtoFlag = -1;
    if (m_Time - m_Fig10Time > kLongLife)
    {
        m_EnsembleLabel.clear();
        m_LabelEnsembleId = -1;
    }
    Expire(m_Fig0_1, m_Time, kShortLife);
    Expire(m_Fig0_2, m_Time, kShortLife);
    Expire(m_Fig0_5, m_Time, kLongLife);
    Expire(m_Fig0_14, m_Time, kLongLife);
    Expire(m_Fig1_1_and_Fig1_5, m_Time, kLongLife);
    Expire(m_Fig1_4, m_Time, kLongLife);
}

//-----------------------------------------------------------------------------

void FicDecoder::GetEnsembleInfo(KyDabEnsembleInfo& info)
{
    CritSecAutoLock lock(m_pLock);
    if (m_EnsembleId < 0)
        info.m_CountryId = info.m_EnsembleRef = -1;
    else
    {
        // The 16-bit id is a 4-bit country and a 12-bit reference: 0xD234 gives 13 and 0x234.
        info.m_CountryId = (m_EnsembleId >> 12) & 0xF;
        info.m_EnsembleRef = m_EnsembleId & 0xFFF;
    }
    info.m_Ecc = m_Ecc;
    info.m_InterTableId = m_InterTableId;
    info.m_Lto = m_Lto;
    info.m_LtoFlag = m_LtoFlag;
    info.m_Label.clear();
    // The label came with an ensemble id of its own and is passed on only when that matches, so a
    // label left over from a previous ensemble is not shown for a new one.
    if (m_LabelEnsembleId == m_EnsembleId)
        info.m_Label = m_EnsembleLabel;

    info.m_Services.clear();
    for (const Fig0_2& f : m_Fig0_2)
    {
        KyDabService s;
        s.m_CaId = f.m_CaId;
        s.m_LocalFlag = f.m_LocalFlag;
        if (f.m_PdFlag == 0)
        {
            s.m_CountryId = (f.m_SId >> 12) & 0xF;
            s.m_ServiceRef = f.m_SId & 0xFFF;
            s.m_Ecc = -1;
        }
        else
        {
            // A 32-bit id carries its own ECC: 0xE0D12345 splits into ECC 0xE0, country 13 and
            // reference 0x12345.
            s.m_Ecc = (f.m_SId >> 24) & 0xFF;
            s.m_CountryId = (f.m_SId >> 20) & 0xF;
            s.m_ServiceRef = f.m_SId & 0xFFFFF;
        }
        // The kind of service has to match too, because a 32-bit id can have the same numeric
        // value as a 16-bit one.
        for (const Fig1_1_and_Fig1_5& l : m_Fig1_1_and_Fig1_5)
            if (l.m_SId == f.m_SId && l.m_DataService == (f.m_PdFlag != 0))
            {
                s.m_Label = l.m_Label;
                break;
            }
        for (int i = 0; i < f.m_NumComponents; i++)
        {
            uint16_t w = f.m_Components[i];
            KyDabServiceComp c;
            c.m_CaFlag = (w & 1) != 0;
            c.m_Primary = (w & 2) != 0;
            c.m_TmId = w >> 14;
            // The switch then fills in just the fields that the transport mode in the top two bits
            // defines. For example 0x3F16 is mode 0, audio type 63 in sub-channel 5, primary and
            // without conditional access.
            c.m_Ascty = c.m_Dscty = c.m_FidcId = c.m_SubChId = c.m_ScId = -1;
            switch (c.m_TmId)
            {
            case 0: c.m_Ascty = (w >> 8) & 0x3F; c.m_SubChId = (w >> 2) & 0x3F; break;
            case 1: c.m_Dscty = (w >> 8) & 0x3F; c.m_SubChId = (w >> 2) & 0x3F; break;
            case 2: c.m_Dscty = (w >> 8) & 0x3F; c.m_FidcId = (w >> 2) & 0x3F; break;
            default: c.m_ScId = (w >> 2) & 0xFFF; break;
            }
            for (const Fig1_4& l : m_Fig1_4)
                if (l.m_SId == f.m_SId && l.m_PdFlag == (f.m_PdFlag != 0) && l.m_SCIdS == i)
                {
                    c.m_Label = l.m_Label;
                    break;
                }
            c.m_Language = -1;
            // The switch has set exactly one of these three ids, and that one is used to look up
            // the language; without a match it stays -1.
            int id = c.m_SubChId >= 0 ? c.m_SubChId : c.m_FidcId >= 0 ? c.m_FidcId : c.m_ScId;
            for (const Fig0_5& l : m_Fig0_5)
                if (l.m_Id == id)
                {
                    c.m_Language = l.m_Language;
                    break;
                }
            s.m_Components.push_back(c);
        }
        info.m_Services.push_back(s);
    }

    info.m_SubChannels.clear();
    for (const Fig0_1& f : m_Fig0_1)
    {
        if (info.m_SubChannels.count(f.m_SubChId) != 0)
            continue;
        KyDabSubChannel sc;
        if (f.m_LongForm)
        {
            // Capacity units per 8 kbit/s (option 0) or per 32 kbit/s (otherwise) for each
            // protection level. Size 72 at stored level 2 with option 0 gives 8 * (72 / 6) = 96
            // kbit/s and is reported as level 3.
            static const int kEepA[4] = {12, 8, 6, 4};
            static const int kEepB[4] = {27, 21, 18, 15};
            sc.m_Eep = 1;
            sc.m_EepOption = f.m_Option;
            sc.m_ProtectionLevel = f.m_ProtectionLevel + 1;
            sc.m_Size = f.m_Size;
            sc.m_TableIndex = sc.m_TableSwitch = -1;
            sc.m_BitRate = f.m_Option == 0 ? 8 * (f.m_Size / kEepA[f.m_ProtectionLevel])
                                           : 32 * (f.m_Size / kEepB[f.m_ProtectionLevel]);
        }
        else
        {
            if (f.m_TableIndex > 63)
                continue;
            // The short form sends no size, so size, level and bit rate come from the table: index
            // 35 means 96 units, level 3 and 128 kbit/s.
            sc.m_Size = UepSubChannelSizeTable[f.m_TableIndex][0];
            sc.m_ProtectionLevel = UepSubChannelSizeTable[f.m_TableIndex][1];
            sc.m_BitRate = UepSubChannelSizeTable[f.m_TableIndex][2];
            sc.m_Eep = 0;
            sc.m_EepOption = -1;
            sc.m_TableIndex = f.m_TableIndex;
            sc.m_TableSwitch = f.m_TableSwitch;
        }
        sc.m_StartAddress = f.m_StartAddress;
        sc.m_SubChId = f.m_SubChId;
        // Stays -1 unless a FEC scheme has been received for this sub-channel.
        sc.m_FecScheme = -1;
        for (const Fig0_14& fec : m_Fig0_14)
            if (fec.m_SubChId == f.m_SubChId)
            {
                sc.m_FecScheme = fec.m_FecScheme;
                break;
            }
        info.m_SubChannels[f.m_SubChId] = sc;
    }
}
