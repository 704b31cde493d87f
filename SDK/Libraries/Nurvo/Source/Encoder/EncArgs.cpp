/*
 * Translates a set of encoder parameters into the flat list of integers that the encoder's
 * configuration structures expect. A table built once lists the structures in a fixed order and
 * gives each a starting offset, so a tag, an index and a field lead to one position in the value
 * list. Map fills that list: it assigns audio services to encoders and input slots first, then
 * writes the audio fields, then the video, mux and ancillary ones. The results are read
 * afterwards, by Apply for the configuration, by ApplyAudSelection and ApplyAudExtractMode for the
 * audio inputs, and by ComputeChangeLevel to compare two argument sets. Each write also sets a
 * flag, which AreAllEncArgsSet uses to tell whether a field was left out.
 */
#include "Encoder/EncArgs.h"

#include "Encoder/EncVidStd.h"

#include <cmath>
#include <cstring>

EncArgs::EncArgs(int typeNumber) : m_TypeNumber(typeNumber), m_Specific(new VexorEncArgs()) {}

namespace {

// The fixed layout shared by all VexorEncArgs objects. Entry k of m_Ids owns the values from
// m_Offsets[k] up to, but not including, m_Offsets[k + 1]; the extra last offset is the total
// count.
struct StructTable
{
    VexorStructId m_Ids[VexorEncArgs::NumStructs];
    int m_Offsets[VexorEncArgs::NumStructs + 1];
};

const StructTable& Table()
{
    // Built once; a function-local static is safe against two encoder ports
    // building their first blocks at the same time.
    static const StructTable table = [] {
        StructTable t;
        // The lists below append 40 + 2 + 8 + 7 = 57 entries without a bounds check, so a new tag
        // needs NumStructs changed with it. Their order also decides where every value lives.
        int n = 0;
        for (const char* tag : {"AAC", "AC3", "AE3", "DMD", "MPA"})
            for (unsigned i = 0; i < 8; ++i)
                t.m_Ids[n++] = VexorStructId(tag, i);
        t.m_Ids[n++] = VexorStructId("ACP", 0);
        t.m_Ids[n++] = VexorStructId("ACP", 1);
        for (unsigned i = 0; i < 8; ++i)
            t.m_Ids[n++] = VexorStructId("AEN", i);
        for (const char* tag : {"264", "MP2", "SYS", "TMX", "TPG", "VCP", "VEN"})
            t.m_Ids[n++] = VexorStructId(tag, 0);
        // Running sum of the config field counts: if the first two structures had 5 and 7 config
        // fields, the offsets would begin 0, 5, 12. Each id needs a descriptor, since the lookup
        // result is dereferenced directly.
        int offset = 0;
        for (int k = 0; k < VexorEncArgs::NumStructs; ++k)
        {
            t.m_Offsets[k] = offset;
            offset += VexorStructDescrBase::Id2StructDescr(t.m_Ids[k])->NumConfigFields();
        }
        t.m_Offsets[VexorEncArgs::NumStructs] = offset;
        return t;
    }();
    return table;
}

// Set by the VexorEncArgs constructor, not by Table itself, so it stays false until the first
// object has been built.
bool g_OffsetsInitialized = false;

// Linear search for the position of a structure in the table, comparing tag and index; -1 when the
// table has no such structure.
int EntryOf(const VexorStructId& id)
{
    const StructTable& t = Table();
    for (int k = 0; k < VexorEncArgs::NumStructs; ++k)
        if (t.m_Ids[k] == id)
            return k;
    return -1;
}

// Finds a field by exact name and returns its index in the full descriptor. The search starts at
// field 3, so the first three fields cannot be reached by name; -1 when nothing matches.
int FieldByName(const VexorStructDescrBase* d, const char* name)
{
    for (int i = 3; i < d->NumFields(); ++i)
        if (std::strcmp(d->pFieldNames()[i], name) == 0)
            return i;
    return -1;
}

// The codes are not consecutive, and a mode without its own case ends up as 6. The result goes
// into both VCP and VEN, which keeps the two structures in agreement.
int CcCode(KyEncAncPars::CcMode m)
{
    switch (m)
    {
    case KyEncAncPars::CC_DISABLE: return -1;
    case KyEncAncPars::CC_ALL: return 0;
    case KyEncAncPars::CC_608B: return 1;
    case KyEncAncPars::CC_608B_FLD1: return 3;
    case KyEncAncPars::CC_608B_FLD2: return 5;
    default: return 6;
    }
}

int AfdBarCode(KyEncAncPars::AfdBarMode m)
{
    switch (m)
    {
    case KyEncAncPars::AFDBAR_NONE: return 0;
    case KyEncAncPars::AFDBAR_WHENNEEDED: return 1;
    default: return 3;
    }
}

// Bit-rate code of "AEN"; -1 for 512,000 b/s on older firmware.
int BitrateCode(int bitrate, bool newFirmware)
{
    static const int Rates[][2] = {
        {48000, 1},   {56000, 2},   {64000, 3},   {80000, 4},   {96000, 5},
        {112000, 6},  {128000, 7},  {160000, 8},  {192000, 9},  {224000, 10},
        {256000, 11}, {320000, 12}, {384000, 13}, {448000, 14}, {576000, 15},
        {640000, 18},
    };
    // Handled apart from the table because its code depends on the firmware. The negative result
    // is what makes MapAudio give up and Map return NURVO_E_INVALID_RATE.
    if (bitrate == 512000)
        return newFirmware ? 17 : -1;
    for (const auto& r : Rates)
        if (r[0] == bitrate)
            return r[1];
    // A rate missing from the table gives 0, which callers do not treat as a failure.
    return 0;
}

// Matches within narrow windows because the rates are not exact in floating point: 24000/1001 =
// 23.97602 lies between 23.975 and 23.977 and gives 1. A rate outside every window, 60.0 among
// them, gives 8.
int FrameRateCode(double f)
{
    static const struct
    {
        double m_Low, m_High;
        int m_Code;
    } Rates[] = {{23.975, 23.977, 1}, {23.999, 24.001, 2}, {24.999, 25.001, 3},
                 {29.969, 29.971, 4}, {29.999, 30.001, 5}, {49.999, 50.001, 6},
                 {59.939, 59.941, 7}};
    for (const auto& r : Rates)
        if (f > r.m_Low && f < r.m_High)
            return r.m_Code;
    return 8;
}

} // namespace

// Every value starts as NotWritten with its flag cleared, so fields that Map never reaches remain
// detectable.
VexorEncArgs::VexorEncArgs()
    : m_Values(NumValues, NotWritten), m_Written(NumValues, false), m_PassThrough{}
{
    Table();
    g_OffsetsInitialized = true;
}

const VexorStructId* VexorEncArgs::Structs()
{
    return Table().m_Ids;
}

const int* VexorEncArgs::StructOffsets()
{
    return Table().m_Offsets;
}

bool VexorEncArgs::IsStructOffsetsInitialized()
{
    return g_OffsetsInitialized;
}

// Position of a field in m_Values: the offset of its structure plus its index among the config
// fields only. With an offset of 40 and config index 3 the result is 43. Returns -1 for a
// structure outside the table or a field that is not a config field.
int VexorEncArgs::ValueIndex(const VexorStructId& id, int fieldIndex) const
{
    const int k = EntryOf(id);
    if (k < 0)
        return -1;
    const int c = VexorStructDescrBase::Id2StructDescr(id)->FieldIdx2ConfigIdx(fieldIndex);
    return c < 0 ? -1 : StructOffsets()[k] + c;
}

// Stores the value and marks it written. An unknown structure or field returns false and changes
// nothing; the mapping code ignores that result, so a misspelt name shows up only as a field that
// AreAllEncArgsSet finds missing.
bool VexorEncArgs::Write(const char* tag, int index, int fieldIndex, int value)
{
    const int v = ValueIndex(VexorStructId(tag, static_cast<unsigned>(index)), fieldIndex);
    if (v < 0)
        return false;
    m_Values[v] = value;
    m_Written[v] = true;
    return true;
}

// Resolves the name through the descriptor of the bare tag, then writes by field index to the
// structure with the given index.
bool VexorEncArgs::Write(const char* tag, int index, const char* field, int value)
{
    const VexorStructDescrBase* d = VexorStructDescrBase::Id2StructDescr(VexorStructId(tag));
    return d != nullptr && Write(tag, index, FieldByName(d, field), value);
}

// Reverse of Write by name. NotWritten is returned both for an unknown structure or field and for
// a known one that has not been filled yet.
int VexorEncArgs::Value(const char* tag, int index, const char* field) const
{
    const VexorStructDescrBase* d = VexorStructDescrBase::Id2StructDescr(VexorStructId(tag));
    if (d == nullptr)
        return NotWritten;
    const int v = ValueIndex(VexorStructId(tag, static_cast<unsigned>(index)), FieldByName(d, field));
    return v < 0 ? NotWritten : m_Values[v];
}

bool VexorEncArgs::AreAllEncArgsSet() const
{
    for (bool w : m_Written)
        if (!w)
            return false;
    return true;
}

bool VexorEncArgs::EncVersionIsOrNewerThan(int major, int minor, int bugfix, int build, int rMajor,
                                           int rMinor, int rBugfix, int rBuild)
{
    if (major == -1 && minor == -1 && bugfix == -1 && build == -1)
        return true;
    if (major != rMajor)
        return major > rMajor;
    if (minor != rMinor)
        return minor > rMinor;
    if (bugfix != rBugfix)
        return bugfix > rBugfix;
    return build >= rBuild;
}

// Returns 0 for no difference, otherwise the strongest change found: 1 outranks 2, and 2 outranks
// 3. The class of each differing field comes from its descriptor. Arguments of another specific
// type cannot be compared and give 1.
int VexorEncArgs::ComputeChangeLevel(const EncArgs& otherArgs) const
{
    const VexorEncArgs* other = dynamic_cast<const VexorEncArgs*>(otherArgs.Specific());
    if (other == nullptr)
        return 1;
    const VexorStructId ven("VEN", 0);
    int level = 0;
    for (int k = 0; k < NumStructs; ++k)
    {
        const VexorStructId& id = Structs()[k];
        const VexorStructDescrBase* d = VexorStructDescrBase::Id2StructDescr(id);
        for (int c = 0; c < d->NumConfigFields(); ++c)
        {
            const int v = StructOffsets()[k] + c;
            const int a = m_Values[v];
            const int b = other->m_Values[v];
            if (a == b)
                continue;
            const int fieldIdx = d->ConfigIdx2FieldIdx(c);
            switch (d->pFields()[fieldIdx].ChangeClass())
            {
            case 1:
                // Nothing outranks 1, so the remaining fields need not be compared.
                return 1;
            case 2:
                level = 2;
                break;
            default:
                // Only raises from 0, so an earlier 2 is not weakened to 3.
                if (level == 0)
                    level = 3;
                // This one VEN field is judged by the size of its change. The division is an
                // integer one, so 4,000,000 to 11,000,000 gives 2 and stays at level 3, while
                // 4,000,000 to 12,000,000 gives 3 and becomes level 2. Testing lo first also
                // prevents a division by zero.
                if (id == ven && fieldIdx == 21 && level == 3)
                {
                    const int hi = std::max(a, b);
                    const int lo = std::min(a, b);
                    if (lo <= 0 || hi / lo > 2)
                        level = 2;
                }
                break;
            }
        }
    }
    return level;
}

// Copies every config field into the configuration, whether or not it was written, so Map has to
// succeed first. Negative values such as -1 are passed as their unsigned bit pattern, 0xFFFFFFFF.
// The first error ends the loop and leaves the earlier fields already set.
NURVO_RESULT VexorEncArgs::Apply(VexorConfig& config) const
{
    for (int k = 0; k < NumStructs; ++k)
    {
        const VexorStructId& id = Structs()[k];
        const VexorStructDescrBase* d = VexorStructDescrBase::Id2StructDescr(id);
        for (int c = 0; c < d->NumConfigFields(); ++c)
            if (NURVO_RESULT r = config.SetValueWithoutCheck(
                    id, d->ConfigIdx2FieldIdx(c),
                    static_cast<unsigned>(m_Values[StructOffsets()[k] + c])))
                return r;
    }
    return NURVO_OK;
}

// Each slot pair takes a whole input channel pair: the parameter check lets
// only such pairs through.
NURVO_RESULT VexorEncArgs::ApplyAudSelection(std::vector<int>& sel) const
{
    sel.assign(8, 0);
    for (int k = 0; k < 8; ++k)
    {
        // Only the even slot of each pair is consulted, and its channel is halved to a pair
        // number: slots 2 and 3 holding channels 6 and 7 give sel[1] = 3. A slot without an entry
        // selects pair 0.
        auto it = m_SlotMap.find(2 * k);
        sel[k] = (it == m_SlotMap.end() ? 0 : it->second) / 2;
    }
    return NURVO_OK;
}

// Indexed by input channel pair, unlike ApplyAudSelection, which is indexed by slot pair. The flag
// of the even channel decides for both channels of the pair.
NURVO_RESULT VexorEncArgs::ApplyAudExtractMode(std::vector<KyAudExtractMode>& modes) const
{
    modes.assign(8, KY_AUD_EXTRACT_1);
    for (int k = 0; k < 8; ++k)
        modes[k] = m_PassThrough[2 * k] ? KY_AUD_EXTRACT_2 : KY_AUD_EXTRACT_1;
    return NURVO_OK;
}

// Sorts the service indices into 5.1, other enabled and disabled ones, keeping parameter order
// within each list. Every service lands in exactly one list.
void VexorEncArgs::SplitAudioSvcPars(const KyEncPars& pars, std::vector<int>& surround,
                                     std::vector<int>& other, std::vector<int>& disabled)
{
    surround.clear();
    other.clear();
    disabled.clear();
    for (int i = 0; i < pars.NumAudPars(); ++i)
    {
        const KyEncAudPars& a = pars.m_AudPars[i];
        if (!a.m_Enable)
            disabled.push_back(i);
        else if (a.m_AudServiceType == KyEncAudPars::SVC_SURROUND_5_1)
            surround.push_back(i);
        else
            other.push_back(i);
    }
}

// Shares s surround services and n stereo pairs between two capture units, the first unit choosing
// first. With s = 1 and n = 3 the first takes 5.1 plus a pair and the second two pairs; with s = 0
// and n = 5 they take four pairs and one. Services beyond the capacity of both units are left out
// without an error.
NURVO_RESULT VexorEncArgs::DeterimineCaptureModes(int s, int n, CapMode& mode0, CapMode& mode1)
{
    CapMode* modes[2] = {&mode0, &mode1};
    for (CapMode* m : modes)
    {
        if (s > 0 && n > 0)
            *m = CAP_5_1_AND_PAIR, --s, --n;
        else if (s > 0)
            *m = CAP_5_1, --s;
        else if (n > 3)
            *m = CAP_4_PAIRS, n -= 4;
        else if (n == 3)
            *m = CAP_3_PAIRS, n = 0;
        else if (n == 2)
            *m = CAP_2_PAIRS, n = 0;
        else if (n == 1)
            *m = CAP_1_PAIR, n = 0;
        else
            *m = CAP_NONE;
    }
    return NURVO_OK;
}

// Assigns services to the eight encoders and their channels to the 16 capture slots. The order,
// one surround, one other, remaining surrounds, remaining others, follows the choices of
// DeterimineCaptureModes, so the slots line up with the modes. Two surrounds and one pair, for
// example, take slots 0-5, 8-13 and 6-7. Changing either method alone would break that match.
NURVO_RESULT VexorEncArgs::DetermineAudEncIdx2AudScvParIdx(const KyEncPars& pars,
                                                           std::map<int, int>& encoderToService,
                                                           CapMode& mode0, CapMode& mode1)
{
    std::vector<int> s, o, d;
    SplitAudioSvcPars(pars, s, o, d);
    encoderToService.clear();
    m_SlotMap.clear();
    int e = 0;
    int c = 0;
    // Channels past slot 15 are dropped, while the caller's slot counter still advances.
    auto setSlot = [this](int slot, int channel) {
        if (slot >= 0 && slot < 16)
            m_SlotMap[slot] = channel;
    };
    auto placeSurround = [&](int svc) {
        // A capture unit takes a 5.1 service from its own first six slots, so
        // one that would cross slot 8 starts there; the slots before it get
        // the filler pair.
        if (c < 8 && c + 6 > 8)
            for (; c < 8; c += 2)
                setSlot(c, 0), setSlot(c + 1, 1);
        encoderToService[e++] = svc;
        for (int ch : pars.m_AudPars[svc].m_AudChans)
            setSlot(c++, ch);
    };
    // A mono service still takes a whole input pair: channel 5 gives channels 4 and 5, and
    // STEREO_MODE later picks the side. A service without channels gets the pair 0 and 1.
    auto placeOther = [&](int svc) {
        const std::vector<int>& ch = pars.m_AudPars[svc].m_AudChans;
        int a = 0, b = 1;
        if (ch.size() == 1)
            a = ch[0] & ~1, b = ch[0] | 1;
        else if (ch.size() >= 2)
            a = ch[0], b = ch[1];
        encoderToService[e++] = svc;
        setSlot(c, a);
        setSlot(c + 1, b);
        c += 2;
    };
    size_t si = 0, oi = 0, di = 0;
    if (si < s.size())
        placeSurround(s[si++]);
    if (oi < o.size())
        placeOther(o[oi++]);
    while (si < s.size() && e < 8)
        placeSurround(s[si++]);
    while (oi < o.size() && e < 8)
        placeOther(o[oi++]);
    // Disabled services get the encoders that are left, but no slots, so that they keep an encoder
    // index without shifting any captured audio.
    while (di < d.size() && e < 8)
        encoderToService[e++] = d[di++];
    // Gives the unused slots the filler pair, so all 16 have an entry.
    for (; c < 16; c += 2)
        setSlot(c, 0), setSlot(c + 1, 1);
    return DeterimineCaptureModes(static_cast<int>(s.size()), static_cast<int>(o.size()), mode0,
                                  mode1);
}

// Takes the rate of the first enabled service, or 48000 if there is none. MapAudio applies it to
// both capture units, so the other services' rates have no influence.
NURVO_RESULT VexorEncArgs::DetermineAudSampRate(const KyEncPars& pars, int& rate)
{
    rate = 48000;
    for (const KyEncAudPars& a : pars.m_AudPars)
        if (a.m_Enable)
        {
            rate = a.m_SampleRate;
            break;
        }
    return NURVO_OK;
}

// Fills the object from the parameters for the given firmware version. An unknown video standard
// fails before any field is written. A rejected audio bit rate fails after some audio fields were
// written but before the video ones, so the values must not be used after an error.
NURVO_RESULT VexorEncArgs::Map(const KyEncPars& pars, int major, int minor, int bugfix, int build)
{
    m_VidStd = pars.m_VidPars.m_VidStd;
    m_SourcePort = pars.m_SourcePort - 1;
    // The firmware version matters here only for the 512,000 b/s audio rate, whose code
    // BitrateCode grants from this version on.
    m_NewFirmware = EncVersionIsOrNewerThan(major, minor, bugfix, build, 10, 2, 150, 132186647);
    KyVidStdInfo info;
    if (NURVO_RESULT r = EncVidStd::Info(m_VidStd, info))
        return r;
    // Cleared first because the object may be mapped more than once and the loop below touches
    // only the channels of enabled services. Where two services share a channel, the later one
    // decides.
    for (bool& p : m_PassThrough)
        p = false;
    for (const KyEncAudPars& a : pars.m_AudPars)
        if (a.m_Enable)
            for (int ch : a.m_AudChans)
                if (ch >= 0 && ch <= 15)
                    m_PassThrough[ch] = a.m_AudServiceType == KyEncAudPars::SVC_PASSTHROUGH;
    std::map<int, int> encoderToService;
    CapMode mode0 = CAP_NONE, mode1 = CAP_NONE;
    DetermineAudEncIdx2AudScvParIdx(pars, encoderToService, mode0, mode1);
    // MapAudio returns nothing and reports a rejected bit rate through this flag, so it has to be
    // reset before the call.
    m_RateFailed = false;
    MapAudio(pars, encoderToService, mode0, mode1);
    if (m_RateFailed)
        return NURVO_E_INVALID_RATE;
    MapVideo(pars, info);
    return NURVO_OK;
}

void VexorEncArgs::MapAudio(const KyEncPars& pars, const std::map<int, int>& encoderToService,
                            CapMode mode0, CapMode mode1)
{
    // Used for encoders that have no service. The lambda below returns a reference, so this object
    // must live as long as the whole method.
    const KyEncAudPars disabledSvc(-1);
    auto service = [&](int i) -> const KyEncAudPars& {
        auto it = encoderToService.find(i);
        if (it == encoderToService.end() || it->second < 0 || it->second >= pars.NumAudPars())
            return disabledSvc;
        return pars.m_AudPars[it->second];
    };
    // Codec-specific settings count only for an enabled service that is really encoded with that
    // codec; otherwise the caller's pointer is null and each field gets its fixed default.
    // Pass-through audio therefore takes the defaults.
    auto coded = [&](const KyEncAudPars& a, KyAudEncStd std) {
        return a.m_Enable && a.m_AudServiceType != KyEncAudPars::SVC_PASSTHROUGH &&
               a.m_AudEncStd == std;
    };
    for (int i = 0; i < 8; ++i)
    {
        const KyEncAudPars& a = service(i);
        const KyEncAudParsAac* aac = coded(a, KY_AUDENCSTD_AAC) ? a.Aac() : nullptr;
        Write("AAC", i, "CONTAINER", aac ? aac->m_ContainerFormat != 0 : 0);
        Write("AAC", i, "PROFILE", aac ? (aac->m_Profile <= 1 ? aac->m_Profile : 2) : 0);
        Write("AAC", i, "CRC_MODE", aac ? aac->m_Crc : 1);
        Write("AAC", i, "ENC_VERSION", aac ? aac->m_Version != 0 : 0);
        Write("AAC", i, "ALG_MODE", aac ? aac->m_LowLoad : 0);
        const KyEncAudParsAc3* ac3 = coded(a, KY_AUDENCSTD_AC3) ? a.Ac3() : nullptr;
        Write("AC3", i, "LFE_CHANNEL", ac3 ? ac3->m_LfeOn : 0);
        Write("AC3", i, "LFE_FILTER", ac3 ? ac3->m_LfeLpfOn : 0);
        Write("AC3", i, "DYN_RANGE_CTRL1", ac3 ? ac3->m_DynRangeCtrl1 : 1);
        Write("AC3", i, "DYN_RANGE_CTRL2", ac3 ? ac3->m_DynRangeCtrl2 : 0);
        Write("AC3", i, "SURROUND_DELAY", ac3 ? ac3->m_SurDelay : 0);
        // Does not go through coded, so a PCM service in pass-through mode still sets its sample
        // size: 20 bits gives 1, 24 gives 2, anything else 0.
        const KyEncAudParsPcm* pcm =
            a.m_Enable && a.m_AudEncStd == KY_AUDENCSTD_PCM ? a.Pcm() : nullptr;
        Write("AE3", i, "BITS_PER_SAMP",
              pcm ? (pcm->m_BitPerSample == 20 ? 1 : pcm->m_BitPerSample == 24 ? 2 : 0) : 0);
    }
    int sampleRate = 48000;
    DetermineAudSampRate(pars, sampleRate);
    const int rateCode = sampleRate == 44100 ? 2 : sampleRate == 48000 ? 3 : 1;
    Write("ACP", 0, "SAMP_RATE", rateCode);
    Write("ACP", 1, "SAMP_RATE", rateCode);
    Write("ACP", 0, "CAP_MODE", mode0);
    Write("ACP", 1, "CAP_MODE", mode1);
    for (int i = 0; i < 8; ++i)
    {
        const KyEncAudPars& a = service(i);
        auto it = encoderToService.find(i);
        const int svc = it == encoderToService.end() ? -1 : it->second;
        KyEncMuxPars::EsPars es;
        // A service without an entry in the mux parameters keeps the default-constructed stream
        // settings.
        if (svc >= 0 && svc < pars.m_MuxPars.NumAudEsPars())
            es = pars.m_MuxPars.m_AudEsPars[svc];
        const bool on = a.m_Enable;
        const bool pass = a.m_AudServiceType == KyEncAudPars::SVC_PASSTHROUGH;
        int type = 0;
        switch (a.m_AudEncStd)
        {
        case KY_AUDENCSTD_AAC: type = 3; break;
        case KY_AUDENCSTD_AC3: type = 17; break;
        case KY_AUDENCSTD_DOLBY_E: type = 15; break;
        case KY_AUDENCSTD_EAC3: type = 7; break;
        case KY_AUDENCSTD_MP1LII: type = 1; break;
        case KY_AUDENCSTD_PCM: type = 14; break;
        default: break;
        }
        // The gain is held as mantissa / 2^30 times 2^(exponent - 127), so these two values mean
        // 1.0, no change.
        unsigned mantissa = 0x40000000u;
        int exponent = 127;
        if (on && a.m_VolumeAdjust)
        {
            double g = std::pow(10.0, a.m_VolumeAdjustdB / 20.0);
            // Halves large gains into the mantissa range: +12 dB is 3.981, which becomes 1.991
            // with exponent 128. Gains below 1 are not scaled up, so -6 dB stays 0.501 with
            // exponent 127.
            while (g >= 2.0 && exponent < 131)
                g *= 0.5, ++exponent;
            const double m = g * 1073741824.0;
            // The range test comes before the cast because converting a double outside the range
            // of unsigned is undefined.
            mantissa = m >= 0.0 && m < 4294967296.0 ? static_cast<unsigned>(m) : 0x40000000u;
        }
        // Code 5 is written for disabled, pass-through and PCM services, whose bit rate setting is
        // not looked at.
        int bitrate = 5;
        if (on && !pass && a.m_AudEncStd != KY_AUDENCSTD_PCM)
        {
            bitrate = BitrateCode(a.m_Bitrate, m_NewFirmware);
            if (bitrate < 0)
            {
                m_RateFailed = true;
                // Leaves the rest of AEN and all of DMD and MPA unwritten; Map turns the flag into
                // an error.
                return;
            }
        }
        int stereo = 0;
        if (on && a.m_AudServiceType == KyEncAudPars::SVC_DUAL_MONO)
            stereo = 1;
        else if (on && a.m_AudServiceType == KyEncAudPars::SVC_MONO)
            stereo = !a.m_AudChans.empty() && (a.m_AudChans[0] & 1) ? 3 : 2;
        // Encoders without an active service get PIDs 512 to 519, a different one for each
        // encoder.
        Write("AEN", i, "PID", on ? es.m_Pid : 512 + i);
        Write("AEN", i, "STREAM_ID", on ? es.m_StreamId : -1);
        Write("AEN", i, "ENCODER_TYPE", on ? type : 0);
        Write("AEN", i, "PASS_THROUGH", on ? pass : 0);
        Write("AEN", i, "VOLUME_ADJUSTMENT", on ? a.m_VolumeAdjust : 0);
        Write("AEN", i, "ADJUST_MANTISSA", static_cast<int>(mantissa));
        Write("AEN", i, "ADJUST_EXPONENT", exponent);
        Write("AEN", i, "BITRATE", bitrate);
        Write("AEN", i, "AUDIO_DELAY", on ? a.m_Delay : 0);
        Write("AEN", i, "STEREO_MODE", stereo);
        Write("AEN", i, "ALIGNED_PES", on ? a.m_AlignedPes : 1);
    }
    for (int i = 0; i < 8; ++i)
    {
        const KyEncAudPars& a = service(i);
        const KyEncAudParsAc3* p = coded(a, KY_AUDENCSTD_AC3) ? a.Ac3() : nullptr;
        // Compression settings of 6 and above are written as 0; smaller ones pass unchanged.
        auto comp = [](int v) { return v >= 6 ? 0 : v; };
        Write("DMD", i, "DIALNORM_INIT", p ? p->m_DialNorm : 27);
        Write("DMD", i, "DC_FILTER", p ? p->m_HpFOn : 1);
        Write("DMD", i, "COMP_CHAR", p ? p->m_CompChar : 1);
        Write("DMD", i, "DCOMP", p ? comp(p->m_DComp) : 0);
        Write("DMD", i, "D2COMP", p ? comp(p->m_D2Comp) : 0);
        Write("DMD", i, "CCOMP", p ? comp(p->m_CComp) : 0);
        Write("DMD", i, "C2COMP", p ? comp(p->m_C2Comp) : 0);
        Write("DMD", i, "USE_DEEMPH", p ? p->m_RfPremphOn : 0);
        Write("DMD", i, "BW_FILT_INUSE", p ? p->m_BwLpfOn : 0);
        Write("DMD", i, "USE_PHASE90", p ? p->m_Sur90On : 1);
        Write("DMD", i, "X_BS_I2_EX", p ? p->m_XbsiE : 1);
        Write("DMD", i, "HEADPHONE_MODE", p ? p->m_DHeadPhonMod : 3);
        Write("DMD", i, "AD_CONV_TYPE", p ? p->m_AdConvTyp : 0);
        Write("DMD", i, "MIXING_LEVEL", p ? p->m_MixLevel : 25);
        Write("DMD", i, "COPYRIGHT_BIT", p ? p->m_CopyrightB : 1);
        Write("DMD", i, "ORIGINAL_BS", p ? p->m_OrigBs : 1);
        Write("DMD", i, "BS_MODE", p ? p->m_BsMod : 0);
        Write("DMD", i, "ROOM_TYPE", p ? p->m_RoomTyp : 2);
        Write("DMD", i, "DOLBY_SUR_MODE", p ? p->m_DSurMod : 3);
        Write("DMD", i, "LFE_FILT_INUSE", p ? p->m_LfeLpfOn : 0);
        // Takes the same source flag as X_BS_I2_EX above, so the two fields agree.
        Write("DMD", i, "X_BS_I1_EX", p ? p->m_XbsiE : 1);
        Write("DMD", i, "ADV_DRC_INUSE", p ? p->m_AdvDrc : 0);
        Write("DMD", i, "C_MIX_LEVEL", p ? p->m_CMixLev : 3);
        Write("DMD", i, "SUR_MIX_LEVEL", p ? p->m_SurMixLev : 3);
        Write("DMD", i, "D_MIX_MODE", p ? p->m_DMixMod : 3);
        Write("DMD", i, "LT_RT_C_MIX_LEVEL", p ? p->m_LtrtCMixLev : 8);
        Write("DMD", i, "LT_RT_SUR_MIX_LEVEL", p ? p->m_LtrtSurMixLev : 8);
        Write("DMD", i, "LO_RO_C_MIX_LEVEL", p ? p->m_LoroCMixLev : 8);
        Write("DMD", i, "LO_RO_SUR_MIX_LEVEL", p ? p->m_LoroSurMixLev : 8);
        Write("DMD", i, "D_SUR_EX_MODE", p ? p->m_DSurExMod : 1);
        Write("DMD", i, "SUR_ATT_ON", p ? p->m_SurAtton : 0);
        Write("DMD", i, "AUD_PROD_INFO_FLAG", p ? p->m_AudProdIE : 0);
        Write("DMD", i, "LFE_CHANNEL_SWITCH", p ? p->m_LfeOn : 1);
    }
    for (int i = 0; i < 8; ++i)
    {
        const KyEncAudPars& a = service(i);
        const KyEncAudParsMp1LII* p = coded(a, KY_AUDENCSTD_MP1LII) ? a.Mp1LII() : nullptr;
        Write("MPA", i, "CRC", p ? p->m_Crc : 0);
    }
}

// Writes the video, mux and ancillary fields. At most one of h and m is set, and both are null for
// another codec, so each codec field needs a value for its absence too. Every field gets a write
// even when it is fixed, because AreAllEncArgsSet fails on a single gap.
void VexorEncArgs::MapVideo(const KyEncPars& pars, const KyVidStdInfo& info)
{
    const KyEncVidPars& v = pars.m_VidPars;
    const KyEncVidParsH264* h = v.m_VidEncStd == KY_VIDENCSTD_H264 ? v.H264() : nullptr;
    const KyEncVidParsMp2V* m = v.m_VidEncStd == KY_VIDENCSTD_MP2V ? v.Mp2V() : nullptr;
    Write("264", 0, "TRANSF_8X8", h ? h->m_Transform8x8 : 1);
    Write("264", 0, "CABAC", h ? h->m_Cabac : 1);
    Write("264", 0, "VBV_DELAY_MAX", h ? (h->m_VbvDelayMax == -1 ? 0 : h->m_VbvDelayMax) : 0);
    Write("264", 0, "INTRA_SCORE_AVG", h ? h->m_IntraScoreAvg : 0);
    Write("264", 0, "CHROMA_SCALING_LIST", h ? h->m_ChromaScalingList : 0);
    // Precisions are stored as an offset from 8 bits, so 10 becomes 2, and -1 becomes 4. Without
    // MPEG-2 parameters the field is 0.
    int dc = 0;
    if (m != nullptr)
        dc = m->m_IntraDcPrecision == -1 ? 4 : m->m_IntraDcPrecision - 8;
    Write("MP2", 0, "INTRA_DC_PRECISION", dc);
    Write("MP2", 0, "QSCALE_TYPE", m ? m->m_QScaleType != 0 : 1);
    Write("MP2", 0, "INTRA_VLC_FMT", m ? m->m_IntraVlcFmt == KyEncVidParsMp2V::IV_ALTERNATE : 1);
    Write("MP2", 0, "ALTERNATE_SCAN", m ? m->m_AlternateScan : 1);
    Write("MP2", 0, "VBV_DELAY_MAX", m ? (m->m_VbvDelayMax == -1 ? 0 : m->m_VbvDelayMax) : 0);
    Write("MP2", 0, "LOW_DELAY_FLAG", m ? m->m_LowDelayFlag : 0);

    const KyEncMuxPars& mux = pars.m_MuxPars;
    const KyEncAncPars& anc = pars.m_AncPars;
    Write("SYS", 0, "DELAY", v.m_EndToEndDelay);
    Write("TMX", 0, "BITRATE", mux.m_Bitrate);
    Write("TMX", 0, "PAT_ITV", mux.m_PatInterval);
    Write("TMX", 0, "TS_ID", mux.m_TsId);
    Write("TPG", 0, "PMT_PID", mux.m_PmtPid);
    Write("TPG", 0, "PCR_PID", mux.m_PcrPid);
    Write("TPG", 0, "PMT_ITV", mux.m_PmtInterval);
    Write("TPG", 0, "PCR_ITV", mux.m_PcrInterval);

    // Written to both VCP and VEN, as are the AFDBAR, VITC and closed caption values. Any depth
    // other than 8 gives 2.
    const int pixelDepth = v.m_PixelDepth == 8 ? 0 : 2;
    Write("VCP", 0, "WIDTH", info.m_Width);
    Write("VCP", 0, "HEIGHT", EncVidStd::Height(info));
    Write("VCP", 0, "FRAME_RATE", FrameRateCode(info.m_FrameRate));
    Write("VCP", 0, "FORMAT", info.m_IsInterlaced ? 0 : 1);
    // The sense is inverted: 0 when dithering is on, 1 when it is off.
    Write("VCP", 0, "DITHERMODE", v.m_Dithering ? 0 : 1);
    Write("VCP", 0, "CLOSED_CAP", CcCode(anc.m_CcMode));
    Write("VCP", 0, "AFDBAR", AfdBarCode(anc.m_AfdBarMode));
    Write("VCP", 0, "VBI_CAP_FORMAT", anc.m_VbiFormat != 0);
    Write("VCP", 0, "VIDEO_INDEX_AFD", anc.m_VideoIndex);
    Write("VCP", 0, "VITC", anc.m_Vitc);
    Write("VCP", 0, "PTS_OFFSET_H", 0);
    Write("VCP", 0, "PTS_OFFSET_L", 0);
    Write("VCP", 0, "PIXEL_DEPTH", pixelDepth);
    // Stays -1 for a caption source that has no case below.
    int vbiSource = -1;
    switch (anc.m_CcSource)
    {
    case KyEncAncPars::CS_VANC: vbiSource = 0; break;
    case KyEncAncPars::CS_WAVEFORM: vbiSource = 1; break;
    case KyEncAncPars::CS_ALL: vbiSource = 2; break;
    default: break;
    }
    Write("VCP", 0, "VBI_SOURCE", vbiSource);

    Write("VEN", 0, "PID", mux.m_VidEsPars.m_Pid);
    Write("VEN", 0, "STREAM_ID", mux.m_VidEsPars.m_StreamId);
    // Tests only for H.264, so 1 is also written when neither codec's parameters are present.
    Write("VEN", 0, "ENC_TYPE", h ? 0 : 1);
    Write("VEN", 0, "CLOSED_CAP", CcCode(anc.m_CcMode));
    Write("VEN", 0, "CHROMA_SAMPLING",
          v.m_UvSampling == KyEncVidPars::UV_420 ? 0 : v.m_UvSampling == KyEncVidPars::UV_422 ? 1 : -1);
    int ar = -1;
    switch (v.m_AspectRatio)
    {
    case KY_AR_4_3: ar = 0; break;
    case KY_AR_16_9: ar = 1; break;
    case KY_AR_14_9: ar = 2; break;
    default: break;
    }
    Write("VEN", 0, "ASPECT_RATIO", ar);
    Write("VEN", 0, "HORZ_RESCALE", v.m_HorResolutionRescaled);
    Write("VEN", 0, "INV_TELECINE_DETECT", v.m_InvTelecineDetect);
    Write("VEN", 0, "WEIGHTED_PREDICTION", h ? h->m_WeightedPrediction : m ? 0 : -1);
    // Stored as the number of B pictures plus one: two B pictures give 3. A count of -1, or no
    // codec parameters, gives 0.
    const int b = h ? h->m_GopNumBPictures : m ? m->m_GopNumBPictures : -1;
    Write("VEN", 0, "GOP_STRUCTURE", b + 1);
    const int gop = h ? h->m_GopSize : m ? m->m_GopSize : -1;
    Write("VEN", 0, "GOP_SIZE", gop == -1 ? 0 : gop);
    Write("VEN", 0, "CLOSED_GOP", h ? h->m_ClosedGop : m ? m->m_ClosedGop : 0);
    // Profile and level stay -1 when the setting has no code in the tables or cases below.
    int profile = -1;
    int level = -1;
    if (h != nullptr)
    {
        // Maps the H.264 profile number to the encoder's code, so profile 3 gives 6. The range
        // test guards the array index and must follow the table's length.
        static const int Profiles[] = {0, 3, 4, 6, 7};
        if (h->m_Profile >= 0 && h->m_Profile <= 4)
            profile = Profiles[h->m_Profile];
        // H.264 levels are coded as ten times the level, so 3.1 becomes 31; automatic is 0.
        switch (h->m_Level)
        {
        case KyEncVidParsH264::LEVEL_AUTO: level = 0; break;
        case KyEncVidParsH264::LEVEL_3: level = 30; break;
        case KyEncVidParsH264::LEVEL_3_1: level = 31; break;
        case KyEncVidParsH264::LEVEL_3_2: level = 32; break;
        case KyEncVidParsH264::LEVEL_4: level = 40; break;
        case KyEncVidParsH264::LEVEL_4_1: level = 41; break;
        default: break;
        }
    }
    else if (m != nullptr)
    {
        // MPEG-2 has its own profile and level codes, again indexed by the parameter value:
        // profile 2 gives 4 and level 2 gives 6.
        static const int Profiles[] = {0, 3, 4, 5};
        static const int Levels[] = {0, 4, 6, 8};
        if (m->m_Profile >= 0 && m->m_Profile <= 3)
            profile = Profiles[m->m_Profile];
        if (m->m_Level >= 0 && m->m_Level <= 3)
            level = Levels[m->m_Level];
    }
    Write("VEN", 0, "PROFILE", profile);
    Write("VEN", 0, "LEVEL", level);
    Write("VEN", 0, "ADAPTIVE_QUANTIZATION",
          h ? h->m_AdaptiveQuantization : m ? m->m_AdaptiveQuantization : 0);
    Write("VEN", 0, "QUANTIZATION_TABLE", h ? h->m_QuantizationTable : m ? m->m_QuantizationTable : 0);
    Write("VEN", 0, "CODING_MODE", h ? h->m_CodingMode : 0);
    Write("VEN", 0, "RATE_CONTROL_MODE", 0);
    Write("VEN", 0, "VIDEO_BITRATE", h ? h->m_Bitrate : m ? m->m_Bitrate : 0);
    // This and the other constants here do not depend on the parameters, so they cannot cause a
    // difference in ComputeChangeLevel between two mapped sets.
    Write("VEN", 0, "VBR_MAX_BITRATE", 15000000);
    Write("VEN", 0, "CVBR_TARGET_QP", 26);
    Write("VEN", 0, "IDR_FREQUENCY", h ? h->m_IdrFrequency : m ? m->m_IdrFrequency : 0);
    Write("VEN", 0, "VBV_MAX_DELAY", 0);
    Write("VEN", 0, "AFDBAR", AfdBarCode(anc.m_AfdBarMode));
    Write("VEN", 0, "VITC", anc.m_Vitc);
    Write("VEN", 0, "PIXEL_DEPTH", pixelDepth);
    Write("VEN", 0, "SYNC_LOSS_IMAGE", v.m_InpLossImage == KyEncVidPars::IL_BLACKFRAME ? 1 : 0);
}
