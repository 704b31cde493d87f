/*
 * Holds the demodulation parameters for one modulation type at a time and checks, packs or
 * serialises them. RecOf turns the numeric type code into a record kind, and that kind decides
 * which record is allocated, copied, deleted, validated and written. SetModType creates the
 * record, so code and pointer change together, and the typed accessors give null when the kind
 * does not match. FromOldStyle and FromXml set the type first and then fill the record. Neither
 * they nor the writers call CheckValidity, so range checking is a separate step for the caller.
 */
#include "Demodulation/DemodXml.h"
#include "Nurvo.h"

#include <utility>

namespace {

// Kinds of record, not of modulation: several type codes can share one. None is the code -1 with
// no record, and Bad is a code that is not recognised; WithType has no record type for either.
enum class Rec { None, DvbS, Qam, DvbT, Atsc, DvbT2, Isdbt, Iq, IqCurlew, DvbS2, DvbC2, Dab, Atsc3, Bad };

// The one mapping from type code to kind that the rest of the class relies on. NURVO_MOD_QAM16 and
// NURVO_MOD_QAM256 both give Qam, and 35 and 60 both give DvbS2. A new code must be added here
// before SetModType accepts it.
Rec RecOf(int modType)
{
    switch (modType)
    {
    case -1: return Rec::None;
    case NURVO_MOD_DVBS_QPSK: return Rec::DvbS;
    case NURVO_MOD_QAM4: case NURVO_MOD_QAM16: case NURVO_MOD_QAM32:
    case NURVO_MOD_QAM64: case NURVO_MOD_QAM128: case NURVO_MOD_QAM256:
    case NURVO_MOD_QAM_AUTO:
        return Rec::Qam;
    case NURVO_MOD_DVBT: return Rec::DvbT;
    case NURVO_MOD_ATSC: return Rec::Atsc;
    case NURVO_MOD_DVBT2: return Rec::DvbT2;
    case NURVO_MOD_ISDBT: return Rec::Isdbt;
    case NURVO_MOD_IQDIRECT: case NURVO_MOD_IQ_INTERNAL: return Rec::Iq;
    case NURVO_MOD_IQ_CURLEW: return Rec::IqCurlew;
    case 32: case 33: case 34: case 35: case 37:
    case 60: case 61: case 62: case 63: case 64: case 65: case 66: case 67:
        return Rec::DvbS2;
    case NURVO_MOD_DVBC2: return Rec::DvbC2;
    case NURVO_MOD_DAB: return Rec::Dab;
    case NURVO_MOD_ATSC3: return Rec::Atsc3;
    default: return Rec::Bad;
    }
}

// Calls f with a typed null pointer of the record type of `rec`.
template <class F>
void WithType(Rec rec, F&& f)
{
    // The pointer only lets a generic lambda recover the type through decltype and must not be
    // dereferenced. The lambda is compiled for each listed type, so each must support what it
    // does, such as default construction or copying. For None and Bad f is not called, which makes
    // copying or deleting an empty object a no-op. DvbS2 has to name the Adv record, because the
    // object is created, copied and deleted as that type.
    switch (rec)
    {
    case Rec::DvbS: f(static_cast<KyDemodParsDvbS*>(nullptr)); break;
    case Rec::Qam: f(static_cast<KyDemodParsQam*>(nullptr)); break;
    case Rec::DvbT: f(static_cast<KyDemodParsDvbT*>(nullptr)); break;
    case Rec::Atsc: f(static_cast<KyDemodParsAtsc*>(nullptr)); break;
    case Rec::DvbT2: f(static_cast<KyDemodParsDvbT2*>(nullptr)); break;
    case Rec::Isdbt: f(static_cast<KyDemodParsIsdbt*>(nullptr)); break;
    case Rec::Iq: f(static_cast<KyDemodParsIq*>(nullptr)); break;
    case Rec::IqCurlew: f(static_cast<KyDemodParsIqCurlew*>(nullptr)); break;
    case Rec::DvbS2: f(static_cast<KyDemodParsDvbS2Adv*>(nullptr)); break;
    case Rec::DvbC2: f(static_cast<KyDemodParsDvbC2*>(nullptr)); break;
    case Rec::Dab: f(static_cast<KyDemodParsDab*>(nullptr)); break;
    case Rec::Atsc3: f(static_cast<KyDemodParsAtsc3*>(nullptr)); break;
    default: break;
    }
}

bool In(int value, std::initializer_list<int> set)
{
    for (int v : set)
        if (v == value)
            return true;
    return false;
}

bool Range(int value, int lo, int hi)
{
    return value >= lo && value <= hi;
}

} // namespace

KyDemodPars::KyDemodPars() : m_ModType(-1), m_pPars(nullptr) {}

// Starts as an empty object because the assignment goes through SetModType, which reads m_ModType
// and may delete m_pPars.
KyDemodPars::KyDemodPars(const KyDemodPars& other) : m_ModType(-1), m_pPars(nullptr)
{
    *this = other;
}

KyDemodPars& KyDemodPars::operator=(const KyDemodPars& other)
{
    if (this == &other)
        return *this;
    // Gives this object its own record of the same concrete type as the source, reusing the
    // present one if the codes are equal. The contents are then copied across, so the two objects
    // do not share a record.
    SetModType(other.m_ModType);
    WithType(RecOf(m_ModType), [&](auto* type) {
        using T = std::remove_pointer_t<decltype(type)>;
        *static_cast<T*>(m_pPars) = *static_cast<const T*>(other.m_pPars);
    });
    return *this;
}

KyDemodPars::~KyDemodPars()
{
    CleanUpDemodPars();
}

void KyDemodPars::CleanUpDemodPars()
{
    // The old m_ModType must still be in place here, since it selects the type to delete.
    // Resetting it first would select None and leak the record.
    WithType(RecOf(m_ModType), [&](auto* type) {
        delete static_cast<decltype(type)>(m_pPars);
    });
    m_pPars = nullptr;
    m_ModType = -1;
}

// An unchanged code returns early and keeps the field values. Any other code, even one of the same
// kind, drops the record and builds a new one: going from NURVO_MOD_QAM64 to NURVO_MOD_QAM256
// loses the annex and symbol rate set before. A refused code leaves the object empty with type -1,
// because the cleanup runs before the check.
NURVO_RESULT KyDemodPars::SetModType(int modType)
{
    if (modType == m_ModType)
        return NURVO_OK;
    CleanUpDemodPars();
    Rec rec = RecOf(modType);
    if (rec == Rec::Bad)
        return NURVO_E_INVALID_MODTYPE;
    WithType(rec, [&](auto* type) {
        m_pPars = new std::remove_pointer_t<decltype(type)>();
    });
    // Stored only after the allocation: if new throws, the code is still -1 and the destructor
    // finds nothing to delete.
    m_ModType = modType;
    return NURVO_OK;
}

// These tests compare kinds, not codes, so IsIq holds for both NURVO_MOD_IQDIRECT and
// NURVO_MOD_IQ_INTERNAL.
bool KyDemodPars::IsDvbS() const { return RecOf(m_ModType) == Rec::DvbS; }
bool KyDemodPars::IsQam() const { return RecOf(m_ModType) == Rec::Qam; }
bool KyDemodPars::IsDvbT() const { return RecOf(m_ModType) == Rec::DvbT; }
bool KyDemodPars::IsAtsc() const { return RecOf(m_ModType) == Rec::Atsc; }
bool KyDemodPars::IsDvbT2() const { return RecOf(m_ModType) == Rec::DvbT2; }
bool KyDemodPars::IsIsdbt() const { return RecOf(m_ModType) == Rec::Isdbt; }
bool KyDemodPars::IsIq() const { return RecOf(m_ModType) == Rec::Iq; }
bool KyDemodPars::IsIqCurlew() const { return RecOf(m_ModType) == Rec::IqCurlew; }
bool KyDemodPars::IsDvbS2() const { return RecOf(m_ModType) == Rec::DvbS2; }
bool KyDemodPars::IsDvbC2() const { return RecOf(m_ModType) == Rec::DvbC2; }
bool KyDemodPars::IsDab() const { return RecOf(m_ModType) == Rec::Dab; }
bool KyDemodPars::IsAtsc3() const { return RecOf(m_ModType) == Rec::Atsc3; }
// IsQam comes first because Qam() is null for any other kind; the && then skips the dereference.
bool KyDemodPars::IsQamAC() const { return IsQam() && In(Qam()->m_Annex, {1, 2}); }
bool KyDemodPars::IsQamB() const { return IsQam() && Qam()->m_Annex == 3; }

// Defines an accessor that returns the record only while its kind is current, and null otherwise.
// The record stays owned by this object, so the pointer must not be kept across a change of type,
// a call to FromXml or the object's destruction. The accessor is const, yet the record it returns
// can be modified.
#define NURVO_DEMOD_ACCESSOR(Name, Test, Type)                                                    \
    Type* KyDemodPars::Name() const { return Test() ? static_cast<Type*>(m_pPars) : nullptr; }
NURVO_DEMOD_ACCESSOR(DvbS, IsDvbS, KyDemodParsDvbS)
NURVO_DEMOD_ACCESSOR(Qam, IsQam, KyDemodParsQam)
NURVO_DEMOD_ACCESSOR(DvbT, IsDvbT, KyDemodParsDvbT)
NURVO_DEMOD_ACCESSOR(Atsc, IsAtsc, KyDemodParsAtsc)
NURVO_DEMOD_ACCESSOR(DvbT2, IsDvbT2, KyDemodParsDvbT2)
NURVO_DEMOD_ACCESSOR(Isdbt, IsIsdbt, KyDemodParsIsdbt)
NURVO_DEMOD_ACCESSOR(Iq, IsIq, KyDemodParsIq)
NURVO_DEMOD_ACCESSOR(IqCurlew, IsIqCurlew, KyDemodParsIqCurlew)
NURVO_DEMOD_ACCESSOR(DvbS2Adv, IsDvbS2, KyDemodParsDvbS2Adv)
NURVO_DEMOD_ACCESSOR(DvbC2, IsDvbC2, KyDemodParsDvbC2)
NURVO_DEMOD_ACCESSOR(Dab, IsDab, KyDemodParsDab)
NURVO_DEMOD_ACCESSOR(Atsc3, IsAtsc3, KyDemodParsAtsc3)
#undef NURVO_DEMOD_ACCESSOR

KyDemodParsDvbS2* KyDemodPars::DvbS2() const
{
    // Converts the Adv record to its base, so both accessors reach the same object; null stays
    // null.
    return DvbS2Adv();
}

//-----------------------------------------------------------------------------
// Validity

namespace {

// Shared by the DVB-S and DVB-T checks, so a change here affects both.
const std::initializer_list<int> kViterbiRates = {0, 1, 2, 4, 6, 15};

NURVO_RESULT CheckTunePars(const KyTunePars& t)
{
    // The small settings are tested first, then the standard, then the bandwidth, and the first
    // failing group decides the error code.
    if (!Range(t.m_Dcn, -1, 1) || !Range(t.m_Hp, -1, 4) || !Range(t.m_Ifn, -1, 1)
        || !Range(t.m_Ifn2R, -1, 1) || !Range(t.m_LpfCu, -1, 4) || !Range(t.m_LpfOf, -1, 3))
        return NURVO_E_INVALID_ARG;
    if (!Range(t.m_Standard, 1, 5))
        return NURVO_E_INVALID_MODE;
    bool bwOk = false;
    switch (t.m_Standard)
    {
    case 1: bwOk = In(t.m_Bandwidth, {6000000, 8000000}); break;
    case 2: case 3: bwOk = t.m_Bandwidth == 6000000; break;
    case 4: bwOk = In(t.m_Bandwidth, {1700000, 6000000, 7000000, 8000000, 10000000}); break;
    // The range test above leaves only standard 5 for this branch.
    default: bwOk = t.m_Bandwidth == 8000000; break;
    }
    return bwOk ? NURVO_OK : NURVO_E_INVALID_BANDWIDTH;
}

// Code rates a DVB-S2 MODCOD map key may name, by key modulation.
bool ModCodAllowed(const KyDvbS2ModCod& mc, NURVO_RESULT& error)
{
    static const struct { int mod; std::initializer_list<int> rates; } kTable[] = {
        {32, {0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 18, 19, 20, 21, 22, 23, 24, 25, 33}},
        {33, {1, 2, 4, 10, 11, 12, 23, 27, 29, 32, 33, 34}},
        {34, {1, 2, 3, 4, 10, 11, 12, 23, 24, 27, 28, 29, 32, 33, 34, 36, 37}},
        {35, {1, 2, 3, 4, 11, 12, 33, 35, 36}},
        {60, {26, 27}},
        {61, {0, 1, 10, 24, 26}},
        {62, {1}},
        {64, {33}},
        {65, {2, 36}},
        {66, {2, 33}},
        {67, {1, 30, 31, 35}},
    };
    // The row with the key's modulation decides. Key (35, 0) is refused with NURVO_E_INVALID_RATE
    // because row 35 lacks rate 0. Codes 37 and 63 have no row, although RecOf accepts them as
    // DvbS2 types, so as keys they give NURVO_E_INVALID_MODTYPE. The error argument is written
    // only when the result is false.
    for (const auto& row : kTable)
    {
        if (row.mod != mc.m_ModType)
            continue;
        if (In(mc.m_CodeRate, row.rates))
            return true;
        error = NURVO_E_INVALID_RATE;
        return false;
    }
    error = NURVO_E_INVALID_MODTYPE;
    return false;
}

NURVO_RESULT CheckDvbS2(int modType, const KyDemodParsDvbS2Adv& p)
{
    // NURVO_MOD_DVBS2_MUX accepts a single value each for rate (15), pilots (3) and FEC frame
    // (12). The other types accept rates 0 to 12, 15 and 18 to 37, so 13, 14, 16 and 17 are
    // refused.
    bool mux = modType == NURVO_MOD_DVBS2_MUX;
    bool rateOk = mux ? p.m_CodeRate == 15
                      : Range(p.m_CodeRate, 0, 12) || p.m_CodeRate == 15
                            || Range(p.m_CodeRate, 18, 37);
    if (!rateOk)
        return NURVO_E_INVALID_RATE;
    if (mux ? p.m_Pilots != 3 : !In(p.m_Pilots, {0, 1, 3}))
        return NURVO_E_INVALID_PILOTS;
    if (!In(p.m_SpecInv, {0x00, 0x10, 0x30}))
        return NURVO_E_INVALID_MODPARS;
    if (mux ? p.m_FecFrame != 12 : !In(p.m_FecFrame, {0, 8, 12}))
        return NURVO_E_INVALID_MODPARS;
    if (p.m_SymRate < -1)
        return NURVO_E_INVALID_SYMRATE;
    if (p.m_Hm < 0)
        return NURVO_E_INVALID_MODPARS;
    // Keys are checked whether or not their entry is enabled, and the first refused key ends the
    // check with its own error.
    for (const auto& entry : p.m_ModCods)
    {
        NURVO_RESULT error = NURVO_OK;
        if (!ModCodAllowed(entry.first, error))
            return error;
    }
    return NURVO_OK;
}

} // namespace

NURVO_RESULT KyDemodPars::CheckValidity()
{
    // The cases dereference their accessors without a null test, because the switch and the
    // accessors both go by RecOf(m_ModType). Only the first failure is reported, in the order of
    // the tests. An empty object reaches the default and counts as an invalid type.
    switch (RecOf(m_ModType))
    {
    case Rec::DvbS:
    {
        const KyDemodParsDvbS& p = *DvbS();
        if (!In(p.m_CodeRate, kViterbiRates))
            return NURVO_E_INVALID_RATE;
        if (!In(p.m_SpecInv, {0x00, 0x10, 0x30}))
            return NURVO_E_INVALID_MODPARS;
        return p.m_SymRate >= -1 ? NURVO_OK : NURVO_E_INVALID_SYMRATE;
    }
    case Rec::Qam:
    {
        const KyDemodParsQam& p = *Qam();
        if (!In(p.m_Annex, {1, 2, 3}))
            return NURVO_E_INVALID_J83ANNEX;
        // Annex 3 restricts the type codes and is the only annex whose interleaving is checked;
        // the XML form likewise carries il only for it. Values 11 and 13 are refused, while 12, 14
        // and 15 pass.
        if (p.m_Annex == 3)
        {
            if (!In(m_ModType, {NURVO_MOD_QAM64, NURVO_MOD_QAM256, NURVO_MOD_QAM_AUTO}))
                return NURVO_E_INVALID_J83ANNEX;
            if (!Range(p.m_Interleaving, 0, 10) && !In(p.m_Interleaving, {12, 14, 15}))
                return NURVO_E_INVALID_INTERLVNG;
        }
        return p.m_SymRate >= -1 ? NURVO_OK : NURVO_E_INVALID_SYMRATE;
    }
    case Rec::DvbT:
    {
        const KyDemodParsDvbT& p = *DvbT();
        if (!In(p.m_CodeRate, kViterbiRates))
            return NURVO_E_INVALID_RATE;
        if (!Range(p.m_Bandwidth, 1, 4))
            return NURVO_E_INVALID_BANDWIDTH;
        // These DVB-T values are stored already shifted, each field in its own hex digit, so that
        // ToOldStyle can OR them together without moving them.
        if (!In(p.m_Constellation, {0x10, 0x20, 0x30, 0xF0}))
            return NURVO_E_INVALID_CONSTEL;
        if (!In(p.m_Guard, {0x100, 0x200, 0x300, 0x400, 0xF00}))
            return NURVO_E_INVALID_GUARD;
        if (!In(p.m_Interleaving, {0x1000, 0x2000, 0xF000}))
            return NURVO_E_INVALID_INTERLVNG;
        if (!In(p.m_TransmissionMode, {0x10000, 0x20000, 0x30000, 0xF0000}))
            return NURVO_E_INVALID_TRANSMODE;
        return NURVO_OK;
    }
    case Rec::Atsc:
        return In(Atsc()->m_Constellation, {0, 1, 3}) ? NURVO_OK : NURVO_E_INVALID_CONSTEL;
    case Rec::DvbT2:
        if (!Range(DvbT2()->m_Bandwidth, 0, 5))
            return NURVO_E_INVALID_BANDWIDTH;
        return Range(DvbT2()->m_T2Profile, 0, 1) ? NURVO_OK : NURVO_E_INVALID_T2PROFILE;
    case Rec::Isdbt:
    {
        const KyDemodParsIsdbt& p = *Isdbt();
        if (!In(p.m_Bandwidth, {0x10, 0x20, 0x30, 0x40}))
            return NURVO_E_INVALID_BANDWIDTH;
        if (!Range(p.m_SubChannel, 0, 41))
            return NURVO_E_INVALID_SUBCH;
        return In(p.m_NumberOfSegments, {1, 3, 13}) ? NURVO_OK : NURVO_E_INVALID_NUMSEGM;
    }
    case Rec::Iq:
    {
        const KyDemodParsIq& p = *Iq();
        if (!Range(p.m_IqDataType, 0, 1))
            return NURVO_E_INVALID_ARG;
        // Below 8000000 only the listed bandwidths pass, and from there up to 248000000 any value
        // does: 7500000 is refused, 8500000 is accepted.
        bool bwOk = In(p.m_Bandwidth, {1700000, 5000000, 6000000, 7000000})
                    || Range(p.m_Bandwidth, 8000000, 248000000);
        return bwOk ? NURVO_OK : NURVO_E_INVALID_BANDWIDTH;
    }
    case Rec::IqCurlew:
    {
        const KyDemodParsIqCurlew& p = *IqCurlew();
        NURVO_RESULT r = CheckTunePars(p.m_TunePars);
        if (r != NURVO_OK)
            return r;
        // The range test is negated, not split into two "out of range" comparisons, so that a NaN
        // coefficient, for which both comparisons are false, is refused too.
        for (const KyFiltCoeff& c : p.m_LpfCoefs)
            if (!(c.m_Coef >= -1.0 && c.m_Coef <= 1.0))
                return NURVO_E_INVALID_ARG;
        return p.m_LpfScaleFactor >= 0.0 && p.m_LpfScaleFactor <= 1.0 ? NURVO_OK
                                                                       : NURVO_E_INVALID_ARG;
    }
    case Rec::DvbS2:
        return CheckDvbS2(m_ModType, *DvbS2Adv());
    case Rec::DvbC2:
        return In(DvbC2()->m_Bandwidth, {6, 8}) ? NURVO_OK : NURVO_E_INVALID_BANDWIDTH;
    case Rec::Dab:
        return NURVO_OK;
    case Rec::Atsc3:
        return Range(Atsc3()->m_Bandwidth, 0, 2) ? NURVO_OK : NURVO_E_INVALID_BANDWIDTH;
    default:
        return NURVO_E_INVALID_MODTYPE;
    }
}

//-----------------------------------------------------------------------------
// Old-style form

NURVO_RESULT KyDemodPars::ToOldStyle(int& modType, int& parXtra0, int& parXtra1, int& parXtra2)
{
    modType = m_ModType;
    // Outputs that a kind does not use stay at -1. On an error all three do, while modType still
    // reports the current code.
    parXtra0 = parXtra1 = parXtra2 = -1;
    switch (RecOf(m_ModType))
    {
    case Rec::DvbS:
        parXtra0 = DvbS()->m_CodeRate;
        parXtra1 = DvbS()->m_SpecInv & 0x30;
        parXtra2 = DvbS()->m_SymRate;
        return NURVO_OK;
    case Rec::Qam:
        parXtra0 = Qam()->m_Annex & 0xF;
        parXtra1 = Qam()->m_Interleaving;
        parXtra2 = Qam()->m_SymRate;
        return NURVO_OK;
    case Rec::DvbT:
    {
        const KyDemodParsDvbT& p = *DvbT();
        parXtra0 = p.m_CodeRate;
        // One hex digit per field: bandwidth 1, constellation 0x20, guard 0x300, interleaving
        // 0x1000 and mode 0x20000 give 0x21321. The masks stop an out-of-range value from spilling
        // into a neighbouring digit.
        parXtra1 = (p.m_Bandwidth & 0xF) | (p.m_Constellation & 0xF0) | (p.m_Guard & 0xF00)
                   | (p.m_Interleaving & 0xF000) | (p.m_TransmissionMode & 0xF0000);
        return NURVO_OK;
    }
    case Rec::Atsc:
        parXtra0 = Atsc()->m_Constellation & 3;
        return NURVO_OK;
    case Rec::Iq:
        parXtra1 = Iq()->m_SampleRate;
        return NURVO_OK;
    case Rec::DvbS2:
    {
        const KyDemodParsDvbS2& p = *DvbS2();
        parXtra0 = p.m_CodeRate;
        // Pilots take bits 0 and 1, the FEC frame bits 2 and 3, and m_SpecInv bits 4 and 5; the
        // values 1, 8 and 0x10 give 0x19.
        parXtra1 = (p.m_Pilots & 3) | (p.m_FecFrame & 0xC) | (p.m_SpecInv & 0x30);
        parXtra2 = p.m_SymRate;
        return NURVO_OK;
    }
    case Rec::DvbT2: case Rec::Isdbt: case Rec::IqCurlew: case Rec::DvbC2:
        return NURVO_E_NOT_SUPPORTED;
    default:
        return NURVO_E_INVALID_MODTYPE;
    }
}

NURVO_RESULT KyDemodPars::FromOldStyle(int modType, int parXtra0, int parXtra1, int parXtra2)
{
    // The type must be set first, as the accessors below return null until a matching record
    // exists. A kind that is turned down further on has therefore already replaced the previous
    // type and record.
    NURVO_RESULT r = SetModType(modType);
    if (r >= 0x1000)
        return r;
    switch (RecOf(m_ModType))
    {
    // Type -1 succeeds and leaves the object empty; the three extra values are ignored.
    case Rec::None:
        return NURVO_OK;
    case Rec::DvbS:
        DvbS()->m_CodeRate = parXtra0;
        DvbS()->m_SpecInv = parXtra1 & 0x30;
        DvbS()->m_SymRate = parXtra2;
        return NURVO_OK;
    case Rec::Qam:
        Qam()->m_Annex = parXtra0 & 0xF;
        Qam()->m_Interleaving = parXtra1 & 0xF;
        Qam()->m_SymRate = parXtra2;
        return NURVO_OK;
    case Rec::DvbT:
    {
        KyDemodParsDvbT& p = *DvbT();
        p.m_CodeRate = parXtra0;
        // Undoes the packing in ToOldStyle. The values are masked but not shifted down, so 0x21321
        // gives a guard of 0x300, not 3.
        p.m_Bandwidth = parXtra1 & 0xF;
        p.m_Constellation = parXtra1 & 0xF0;
        p.m_Guard = parXtra1 & 0xF00;
        p.m_Interleaving = parXtra1 & 0xF000;
        p.m_TransmissionMode = parXtra1 & 0xF0000;
        return NURVO_OK;
    }
    case Rec::Atsc:
        Atsc()->m_Constellation = parXtra0 & 3;
        return NURVO_OK;
    case Rec::Iq:
        // The old form carries only the sample rate for this kind, so bandwidth and data type get
        // fixed values and do not survive a round trip.
        Iq()->m_Bandwidth = 8000000;
        Iq()->m_IqDataType = 0;
        Iq()->m_SampleRate = parXtra1;
        return NURVO_OK;
    case Rec::DvbS2:
    {
        KyDemodParsDvbS2& p = *DvbS2();
        // The MODCOD map has no place in the old form and is not touched, so with an unchanged
        // type code an existing map stays.
        p.m_CodeRate = parXtra0;
        p.m_Pilots = parXtra1 & 3;
        p.m_FecFrame = parXtra1 & 0xC;
        p.m_SpecInv = parXtra1 & 0x30;
        p.m_SymRate = parXtra2;
        return NURVO_OK;
    }
    case Rec::DvbT2: case Rec::Isdbt: case Rec::IqCurlew: case Rec::DvbC2:
        return NURVO_E_NOT_SUPPORTED;
    default:
        return NURVO_E_INVALID_MODTYPE;
    }
}

//-----------------------------------------------------------------------------
// DVB-S2 MODCOD settings

NURVO_RESULT KyDemodParsDvbS2Adv::SetModCod(KyDvbS2ModCod modCod,
                                            const KyDemodDvbS2ModCodSettings& settings)
{
    // Adds the entry or replaces the one with the same key. The key is not checked here; an
    // unsuitable pair only shows up in CheckValidity.
    m_ModCods[modCod] = settings;
    return NURVO_OK;
}

NURVO_RESULT KyDemodParsDvbS2Adv::DeleteModCod(KyDvbS2ModCod modCod)
{
    return m_ModCods.erase(modCod) != 0 ? NURVO_OK : NURVO_E_NOT_FOUND;
}

NURVO_RESULT KyDemodParsDvbS2Adv::InitSnrThreshold(int typeNumber)
{
    // Rows hold key modulation, key code rate and SNR threshold. Each pair is one that
    // ModCodAllowed accepts, and new rows must be too, or CheckValidity would refuse the filled
    // map.
    static const int kThresholds[][3] = {
        {32, 7, 5}, {32, 8, 5}, {32, 9, 5}, {32, 0, 18}, {32, 10, 30}, {32, 1, 37},
        {32, 2, 46}, {32, 3, 52}, {32, 4, 56}, {32, 11, 64}, {32, 12, 66},
        {33, 10, 65}, {33, 1, 73}, {33, 2, 86}, {33, 4, 101}, {33, 11, 113}, {33, 12, 115},
        {34, 1, 104}, {34, 2, 116}, {34, 3, 123}, {34, 4, 128}, {34, 11, 139}, {34, 12, 141},
        {35, 2, 153}, {35, 3, 167}, {35, 4, 175}, {35, 11, 194}, {35, 12, 202},
    };
    // Tested before the clear, so an unsupported type number leaves the map as it was. A supported
    // one replaces the whole map, including entries added through SetModCod.
    if (typeNumber != NURVO_DEMOD_SNR_TABLE_TYPE)
        return NURVO_E_NOT_SUPPORTED;
    m_ModCods.clear();
    for (const auto& row : kThresholds)
    {
        KyDemodDvbS2ModCodSettings s;
        s.m_Enable = true;
        s.m_SnrThreshold = row[2];
        m_ModCods[KyDvbS2ModCod(row[0], row[1])] = s;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// XML form

namespace {

using namespace DemodXml;

// Each table pairs attribute names with members and serves both WriteFields in ToXml and
// ReadFields in FromXml. Renaming an attribute thus changes both directions at once, and text
// saved under the old name no longer matches.
const Field<KyDemodParsDvbS> kDvbSFields[] = {
    I(L"cr", &KyDemodParsDvbS::m_CodeRate), I(L"inv", &KyDemodParsDvbS::m_SpecInv),
    I(L"symb", &KyDemodParsDvbS::m_SymRate)};
const Field<KyDemodParsDvbT> kDvbTFields[] = {
    I(L"cr", &KyDemodParsDvbT::m_CodeRate), I(L"bw", &KyDemodParsDvbT::m_Bandwidth),
    I(L"co", &KyDemodParsDvbT::m_Constellation), I(L"gu", &KyDemodParsDvbT::m_Guard),
    I(L"il", &KyDemodParsDvbT::m_Interleaving), I(L"mode", &KyDemodParsDvbT::m_TransmissionMode)};
const Field<KyDemodParsAtsc> kAtscFields[] = {I(L"co", &KyDemodParsAtsc::m_Constellation)};
const Field<KyDemodParsDvbT2> kDvbT2Fields[] = {
    I(L"bw", &KyDemodParsDvbT2::m_Bandwidth), I(L"prof", &KyDemodParsDvbT2::m_T2Profile)};
const Field<KyDemodParsIsdbt> kIsdbtFields[] = {
    I(L"bw", &KyDemodParsIsdbt::m_Bandwidth), I(L"nbseg", &KyDemodParsIsdbt::m_NumberOfSegments)};
const Field<KyDemodParsIq> kIqFields[] = {
    I(L"bw", &KyDemodParsIq::m_Bandwidth), I(L"iqdt", &KyDemodParsIq::m_IqDataType),
    I(L"samp", &KyDemodParsIq::m_SampleRate)};
const Field<KyDemodParsAtsc3> kAtsc3Fields[] = {
    I(L"bw", &KyDemodParsAtsc3::m_Bandwidth), B(L"ainca", &KyDemodParsAtsc3::m_Ainca)};
const Field<KyTunePars> kTuneFields[] = {
    I(L"std", &KyTunePars::m_Standard), I(L"bw", &KyTunePars::m_Bandwidth),
    I(L"if", &KyTunePars::m_IfFreq), I(L"lpfcu", &KyTunePars::m_LpfCu),
    I(L"lpfof", &KyTunePars::m_LpfOf), I(L"hp", &KyTunePars::m_Hp),
    I(L"dcn", &KyTunePars::m_Dcn), I(L"ifn", &KyTunePars::m_Ifn),
    I(L"ifn2r", &KyTunePars::m_Ifn2R)};
// Typed on the base record, which is why ToXml and FromXml cast the Adv record to a reference to
// its base before using this table.
const Field<KyDemodParsDvbS2> kDvbS2Fields[] = {
    I(L"cr", &KyDemodParsDvbS2::m_CodeRate), I(L"plt", &KyDemodParsDvbS2::m_Pilots),
    I(L"inv", &KyDemodParsDvbS2::m_SpecInv), I(L"fec", &KyDemodParsDvbS2::m_FecFrame),
    I(L"symb", &KyDemodParsDvbS2::m_SymRate)};

// Returns null for None, Dab and Bad, so ToXml and FromXml must deal with those kinds before they
// use the name.
const wchar_t* ChildName(Rec rec)
{
    switch (rec)
    {
    case Rec::DvbS: return L"S";
    case Rec::Qam: return L"Qam";
    case Rec::DvbT: return L"T";
    case Rec::Atsc: return L"Atsc";
    case Rec::DvbT2: return L"T2";
    case Rec::Isdbt: return L"Isdbt";
    case Rec::Iq: return L"Iq";
    case Rec::IqCurlew: return L"IqCurlew";
    case Rec::DvbS2: return L"S2";
    case Rec::DvbC2: return L"C2";
    case Rec::Atsc3: return L"Atsc3";
    default: return nullptr;
    }
}

// Most coefficients a model-specific I/Q filter list may hold; a MODCOD map
// holds at most one entry per code pair of the byte-wide codes.
constexpr size_t kMaxCoefs = 1024;
constexpr size_t kMaxModCods = 256;

} // namespace

NURVO_RESULT KyDemodPars::ToXml(std::wstring& out)
{
    Rec rec = RecOf(m_ModType);
    // Refused before anything is built, so out keeps its old text on an error.
    if (rec == Rec::Dab || rec == Rec::Bad)
        return NURVO_E_INVALID_MODTYPE;
    Markup xml;
    xml.AddElem(L"KyDemodPars");
    // Both I/Q codes share the Iq record, so the fields are the same either way, but text written
    // for NURVO_MOD_IQ_INTERNAL reads back as NURVO_MOD_IQDIRECT.
    xml.SetAttrib(L"mod", Int(m_ModType == NURVO_MOD_IQ_INTERNAL ? NURVO_MOD_IQDIRECT : m_ModType));
    // An empty object becomes a lone KyDemodPars element with mod -1, which FromXml turns back
    // into an empty object.
    if (rec != Rec::None)
    {
        xml.IntoElem();
        xml.AddElem(ChildName(rec));
        switch (rec)
        {
        case Rec::DvbS: WriteFields(xml, *DvbS(), kDvbSFields); break;
        case Rec::Qam:
            xml.SetAttrib(L"anx", Int(Qam()->m_Annex));
            // FromXml requires il under this same condition, so the two must stay in step.
            if (Qam()->m_Annex == 3)
                xml.SetAttrib(L"il", Int(Qam()->m_Interleaving));
            xml.SetAttrib(L"symb", Int(Qam()->m_SymRate));
            break;
        case Rec::DvbT: WriteFields(xml, *DvbT(), kDvbTFields); break;
        case Rec::Atsc: WriteFields(xml, *Atsc(), kAtscFields); break;
        case Rec::DvbT2: WriteFields(xml, *DvbT2(), kDvbT2Fields); break;
        case Rec::Isdbt: WriteFields(xml, *Isdbt(), kIsdbtFields); break;
        case Rec::Iq: WriteFields(xml, *Iq(), kIqFields); break;
        case Rec::IqCurlew:
        {
            const KyDemodParsIqCurlew& p = *IqCurlew();
            xml.SetAttrib(L"iqfr", Int(p.m_DemodIfFreq));
            xml.SetAttrib(L"sf", Double(p.m_LpfScaleFactor));
            xml.SetAttrib(L"samp", Int(p.m_SampleRate));
            xml.IntoElem();
            xml.AddElem(L"Flt");
            xml.IntoElem();
            for (const KyFiltCoeff& c : p.m_LpfCoefs)
            {
                xml.AddElem(L"Fc");
                xml.SetAttrib(L"idx", Int(c.m_Index));
                xml.SetAttrib(L"coef", Double(c.m_Coef));
            }
            // Steps back out of the coefficient list so that TuCurlew is added beside Flt and not
            // inside it; FromXml expects that layout.
            xml.OutOfElem();
            xml.AddElem(L"TuCurlew");
            WriteFields(xml, p.m_TunePars, kTuneFields);
            break;
        }
        case Rec::DvbS2:
        {
            const KyDemodParsDvbS2Adv& p = *DvbS2Adv();
            WriteFields(xml, static_cast<const KyDemodParsDvbS2&>(p), kDvbS2Fields);
            xml.SetAttrib(L"am", Bool(p.m_Am));
            xml.SetAttrib(L"hm", Int(p.m_Hm));
            xml.IntoElem();
            xml.AddElem(L"Mcs");
            xml.IntoElem();
            for (const auto& entry : p.m_ModCods)
            {
                xml.AddElem(L"Mcp");
                xml.SetAttrib(L"mod", Int(entry.first.m_ModType));
                xml.SetAttrib(L"cr", Int(entry.first.m_CodeRate));
                xml.SetAttrib(L"ena", Bool(entry.second.m_Enable));
                xml.SetAttrib(L"snr", Int(entry.second.m_SnrThreshold));
            }
            break;
        }
        case Rec::DvbC2:
            xml.SetAttrib(L"bw", Int(DvbC2()->m_Bandwidth));
            xml.SetAttrib(L"sl1p2", Bool(DvbC2()->m_Sl1p2));
            break;
        case Rec::Atsc3: WriteFields(xml, *Atsc3(), kAtsc3Fields); break;
        default: break;
        }
    }
    out = xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyDemodPars::FromXml(const std::wstring& text)
{
    // Emptying the object first guarantees a new record even if the text names the current type,
    // so absent optional attributes keep their initial values and not stale ones. It also means
    // that the old parameters are gone even when the text cannot be read.
    CleanUpDemodPars();
    Markup xml;
    int modType = -1;
    if (!LoadAndFind(xml, text, L"KyDemodPars") || !ReadInt(xml, L"mod", modType))
        return NURVO_E_INTERNAL;
    NURVO_RESULT r = SetModType(modType);
    if (r >= 0x1000)
        return r;
    Rec rec = RecOf(m_ModType);
    if (rec == Rec::None)
        return NURVO_OK;
    if (rec == Rec::Dab)
        return NURVO_E_INVALID_MODTYPE;
    xml.IntoElem();
    // For each kind that has a record, the child element is required; a type code alone is not
    // enough.
    if (!xml.FindElem(ChildName(rec)))
        return NURVO_E_INTERNAL;
    bool ok = true;
    switch (rec)
    {
    case Rec::DvbS: ok = ReadFields(xml, *DvbS(), kDvbSFields); break;
    case Rec::Qam:
        ok = ReadInt(xml, L"anx", Qam()->m_Annex)
             && (Qam()->m_Annex != 3 || ReadInt(xml, L"il", Qam()->m_Interleaving))
             && ReadInt(xml, L"symb", Qam()->m_SymRate);
        break;
    case Rec::DvbT: ok = ReadFields(xml, *DvbT(), kDvbTFields); break;
    case Rec::Atsc: ok = ReadFields(xml, *Atsc(), kAtscFields); break;
    case Rec::DvbT2: ok = ReadFields(xml, *DvbT2(), kDvbT2Fields); break;
    case Rec::Isdbt: ok = ReadFields(xml, *Isdbt(), kIsdbtFields); break;
    case Rec::Iq: ok = ReadFields(xml, *Iq(), kIqFields); break;
    case Rec::IqCurlew:
    {
        KyDemodParsIqCurlew& p = *IqCurlew();
        if (!ReadInt(xml, L"iqfr", p.m_DemodIfFreq) || !ReadDouble(xml, L"sf", p.m_LpfScaleFactor)
            || !ReadInt(xml, L"samp", p.m_SampleRate))
            return NURVO_E_INTERNAL;
        xml.IntoElem();
        if (!xml.FindElem(L"Flt"))
            return NURVO_E_INTERNAL;
        xml.IntoElem();
        while (xml.FindElem(L"Fc"))
        {
            KyFiltCoeff c;
            // The cap is tested before the element is read: once the list holds 1024 coefficients,
            // a further Fc fails the whole call.
            if (p.m_LpfCoefs.size() >= kMaxCoefs || !ReadInt(xml, L"idx", c.m_Index)
                || !ReadDouble(xml, L"coef", c.m_Coef))
                return NURVO_E_INTERNAL;
            p.m_LpfCoefs.push_back(c);
        }
        // Leaves the children of Flt, so that the search for TuCurlew runs among its siblings.
        xml.OutOfElem();
        ok = xml.FindElem(L"TuCurlew") && ReadFields(xml, p.m_TunePars, kTuneFields);
        break;
    }
    case Rec::DvbS2:
    {
        KyDemodParsDvbS2Adv& p = *DvbS2Adv();
        if (!ReadFields(xml, static_cast<KyDemodParsDvbS2&>(p), kDvbS2Fields))
            return NURVO_E_INTERNAL;
        // am and hm are optional: when either is absent or empty, the member keeps the value the
        // new record started with.
        if (!xml.Attrib(L"am").empty())
            ReadBool(xml, L"am", p.m_Am);
        if (!xml.Attrib(L"hm").empty())
            ReadInt(xml, L"hm", p.m_Hm);
        xml.IntoElem();
        // Text without Mcs is accepted and keeps the map that the new record started with. Once
        // Mcs is found the map is cleared, so an Mcs without Mcp children gives an empty map.
        if (!xml.FindElem(L"Mcs"))
            return NURVO_OK;
        p.m_ModCods.clear();
        xml.IntoElem();
        while (xml.FindElem(L"Mcp"))
        {
            KyDvbS2ModCod key;
            KyDemodDvbS2ModCodSettings s;
            if (!ReadInt(xml, L"mod", key.m_ModType) || !ReadInt(xml, L"cr", key.m_CodeRate)
                || !ReadBool(xml, L"ena", s.m_Enable) || !ReadInt(xml, L"snr", s.m_SnrThreshold))
                return NURVO_E_INTERNAL;
            // The cap applies only to new keys. With 256 entries stored, a repeated key still
            // passes and overwrites its earlier settings.
            if (p.m_ModCods.size() >= kMaxModCods && p.m_ModCods.count(key) == 0)
                return NURVO_E_INTERNAL;
            p.m_ModCods[key] = s;
        }
        break;
    }
    case Rec::DvbC2:
        ok = ReadInt(xml, L"bw", DvbC2()->m_Bandwidth);
        if (ok && !xml.Attrib(L"sl1p2").empty())
            ReadBool(xml, L"sl1p2", DvbC2()->m_Sl1p2);
        break;
    case Rec::Atsc3: ok = ReadFields(xml, *Atsc3(), kAtsc3Fields); break;
    default: break;
    }
    // On a failed read the new type and the fields read so far stay in place, so a caller must not
    // treat the object as unchanged after an error.
    return ok ? NURVO_OK : NURVO_E_INTERNAL;
}
