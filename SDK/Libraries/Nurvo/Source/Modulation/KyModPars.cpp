/*
 * Stores one modulation type with its parameters, classifies it and validates it. The parameters
 * live either in three integer words or in a heap record behind an untyped pointer, and m_ModType
 * alone tells which record class that pointer refers to, so type and record must change together.
 * SetModControl fills this state and has to succeed before the classifying methods and CheckPars
 * are used, because several of them cast the pointer and read through it. CheckPars then tests the
 * parameters of the type and, last, the SFN settings.
 */
#include "Modulation/ModCodTable.h"

#include "Nurvo.h"

#include <cstring>

namespace {

bool IsDvbS2Type(int t)
{
    return t >= 32 && t <= 35;
}

bool IsDvbS2XType(int t)
{
    return t >= 57 && t <= 67;
}

bool IsIqDirectType(int t)
{
    return t == 15 || t == 78126315 || t == 78126316;
}

// The untyped pointer carries no class, so T must be the real class of the record. The caller owns
// the copy.
template <class T>
void* Clone(const void* record)
{
    return new T(*static_cast<const T*>(record));
}

// T must be the class the record was created with, or the wrong destructor would run.
template <class T>
void Delete(void* record)
{
    delete static_cast<T*>(record);
}

// Hands a record class to the generic lambda in CopyOrDelete as an empty value, so no record has
// to be constructed just to name its type.
template <class T>
struct Tag
{
    using Type = T;
};

// Deep copy or deletion of the record a type owns; false for types that
// own none.
bool CopyOrDelete(int type, const void* source, void** copy)
{
    // Copying and deleting share this one lambda, so both use the same mapping from type to class
    // and cannot drift apart. A non-null copy selects copying; a null one deletes source. A new
    // record type must be added to the mapping below.
    auto run = [&](auto tag) {
        using T = typename decltype(tag)::Type;
        if (copy != nullptr)
            *copy = Clone<T>(source);
        else
            Delete<T>(const_cast<void*>(source));
        return true;
    };
    if (IsDvbS2Type(type) || IsDvbS2XType(type))
        return run(Tag<KyDvbS2ModPars>());
    if (IsIqDirectType(type))
        return run(Tag<KyIqDirectPars>());
    switch (type)
    {
    case 69: return run(Tag<KyAtsc3Pars>());
    case 72: return run(Tag<KyAtsc3StltpPars>());
    case 70: return run(Tag<KyIsdbS3Pars>());
    case 50: return run(Tag<KyCmmbPars>());
    case 71: return run(Tag<KyDrmPars>());
    case 9: return run(Tag<KyDvbTPars>());
    case 13: return run(Tag<KyIsdbsPars>());
    case 52: return run(Tag<KyDvbC2Pars>());
    case 37: return run(Tag<KyDvbS2Pars>());
    case 11: return run(Tag<KyDvbT2Pars>());
    case 56: return run(Tag<KyIsdbTmmPars>());
    case 12: return run(Tag<KyIsdbtPars>());
    default: return false;
    }
}

// Types whose record cannot be built from the three words. The other record types, such as 9, 12
// and 13, are left out because SetModControl builds a record for them when none is passed.
bool IsRequiredRecord(int type)
{
    switch (type)
    {
    case 69: case 72: case 70: case 50: case 71: case 52: case 37: case 11: case 56:
        return true;
    default:
        return false;
    }
}

// DVB-S roll-off codes.
bool DvbSRollOffOk(int r)
{
    // Expects the value already masked with 0xFF00. The codes 0x300, 0x400 and 0x500 are missing
    // on purpose of the callers: they count as DVB-S2X and are accepted separately there.
    return r == 0x000 || r == 0x600 || r == 0x700 || r == 0x800 || r == 0xFF00;
}

// Checks a packed word one hex digit at a time, with the values compared in place rather than
// shifted down. For example 0x10123201 has bandwidth 1, rate 0x200, constellation 0x3000, frame
// header 0x20000, interleaving 0x100000 and frame numbering 0x10000000. It passes as DTMB, but
// with adtbt set it fails on its pilot digit of 0. Bits 4 to 7 are not examined.
NURVO_RESULT CheckDtmbWord(int w, bool adtbt)
{
    int bw = w & 0xF;
    if (bw < 1 || bw > 4)
        return NURVO_E_INVALID_BANDWIDTH;
    int cr = w & 0xF00;
    if (cr < 0x100 || cr > 0x300)
        return NURVO_E_INVALID_RATE;
    int co = w & 0xF000;
    if (co < 0x1000 || co > 0x5000)
        return NURVO_E_INVALID_CONSTEL;
    int fh = w & 0xF0000;
    if (fh < 0x10000 || fh > 0x30000)
        return NURVO_E_INVALID_FHMODE;
    int il = w & 0xF00000;
    if (il < 0x100000 || il > 0x300000)
        return NURVO_E_INVALID_INTERLVNG;
    int pi = w & 0xF000000;
    if (adtbt && pi != 0x1000000 && pi != 0x2000000)
        return NURVO_E_INVALID_PILOTS;
    // This digit includes the sign bit, so it is compared as unsigned.
    unsigned int fn = static_cast<unsigned int>(w) & 0xF0000000u;
    if (fn != 0x10000000u && fn != 0x20000000u)
        return NURVO_E_INVALID_USEFRAMENO;
    return NURVO_OK;
}

} // namespace

bool IsDvbS2ModType(int modType)
{
    return IsDvbS2Type(modType);
}

bool IsDvbS2XModType(int modType)
{
    return IsDvbS2XType(modType);
}

bool IsDvbS2OrDvbS2XModType(int modType)
{
    return IsDvbS2Type(modType) || IsDvbS2XType(modType);
}

// Starts with no type and no record; -1 marks both rates as not set. SFN mode 0 makes CheckPars
// skip the SFN checks, and transmit mode 17 stands for 188-byte packets in GetTpSizeSrc.
KyModPars::KyModPars()
    : m_ModType(-1), m_ParXtra0(-1), m_ParXtra1(-1), m_ParXtra2(-1), m_pXtraPars(nullptr),
      m_SfnMode(0), m_SfnTimeOffset(0), m_SfnAllowedTimeDiff(5), m_SymRate(-1), m_TsRate{-1, 1},
      m_CmEnable(), m_ChanAttenEnable(false), m_ChanAttenuation(0.0), m_RollOffEnable(false),
      m_OutputLevel(-9999), m_RfFreqHz(0.0), m_ModCtrlBytes(), m_TxMode(17), m_StuffMode(0)
{
}

KyModPars::~KyModPars()
{
    CleanUpXtraPars();
}

// Relies on m_ModType still being the type the record was created for. Clearing the pointer makes
// a second call harmless.
void KyModPars::CleanUpXtraPars()
{
    if (m_pXtraPars != nullptr)
        CopyOrDelete(m_ModType, m_pXtraPars, nullptr);
    m_pXtraPars = nullptr;
}

NURVO_RESULT KyModPars::SetModControl(int modType, int parXtra0, int parXtra1, int parXtra2,
                                      void* xtraPars)
{
    // Must run before m_ModType changes, since the old type selects the class to delete.
    CleanUpXtraPars();
    m_ModType = modType;
    m_SymRate = -1;
    m_TsRate = {-1, 1};

    if (IsRequiredRecord(modType))
    {
        // At this point the new type is already stored and no record is held, so the object needs
        // a successful SetModControl before further use.
        if (xtraPars == nullptr)
            return NURVO_E_INVALID_MODPARS;
        // The record is copied, so the caller keeps ownership of its own and may change or free it
        // afterwards.
        CopyOrDelete(modType, xtraPars, &m_pXtraPars);
    }
    else if (IsDvbS2Type(modType) || IsDvbS2XType(modType))
    {
        if (xtraPars != nullptr)
            CopyOrDelete(modType, xtraPars, &m_pXtraPars);
        else
        {
            // Unpacks the words without shifting, so each field keeps its bit position. For
            // parXtra1 = 0x10305 this gives pilots 1, FEC frame 0x4, roll-off 0x300, APSK option 0
            // and S2X option 0x10000; that roll-off alone makes IsDvbS2X true.
            auto* s2 = new KyDvbS2ModPars();
            s2->m_SymRate = -1;
            s2->m_InputKind = 0;
            s2->m_GseLabel = 2;
            s2->m_ModType = modType;
            s2->m_CodeRate = parXtra0;
            s2->m_Pilots = parXtra1 & 0x3;
            s2->m_FecFrame = parXtra1 & 0xC;
            s2->m_RollOff = parXtra1 & 0xFF00;
            s2->m_ApskOption = parXtra1 & 0xC0;
            s2->m_PlsCode = parXtra2;
            s2->m_S2xOption = parXtra1 & 0x30000;
            m_pXtraPars = s2;
        }
    }
    else if (modType == 9)
    {
        if (xtraPars != nullptr)
            CopyOrDelete(modType, xtraPars, &m_pXtraPars);
        else
        {
            // Hierarchy and the low-priority fields are 0 because the words have no room for them;
            // RequiresMplpMod therefore returns false for a record built here.
            auto* t = new KyDvbTPars();
            t->m_CodeRateHp = parXtra0;
            t->m_CodeRateLp = 0;
            t->m_Bandwidth = parXtra1 & 0xF;
            t->m_Constellation = parXtra1 & 0xF0;
            t->m_GuardInterval = parXtra1 & 0xF00;
            t->m_Interleaving = parXtra1 & 0xF000;
            t->m_TransMode = parXtra1 & 0xF0000;
            t->m_Hierarchy = 0;
            t->m_CellId = parXtra2;
            t->m_DvbhHp = parXtra1 & 0x300000;
            t->m_DvbhLp = 0;
            m_pXtraPars = t;
        }
    }
    else if (modType == 13)
    {
        if (xtraPars != nullptr)
            CopyOrDelete(modType, xtraPars, &m_pXtraPars);
        else
        {
            // Tested before the allocation, so the error return leaves no record behind. Modes 0
            // and 7 yield the same record; only mode 1 sets m_Flag1.
            int mode = parXtra0 & 7;
            if (mode != 0 && mode != 1 && mode != 7)
                return NURVO_E_INVALID_MODPARS;
            auto* s = new KyIsdbsPars();
            s->m_UseTmcc = false;
            s->m_Flag1 = mode == 1;
            s->m_Word = 0;
            std::memset(s->m_TsId, 0, sizeof(s->m_TsId));
            std::memset(s->m_SlotTs, 0, sizeof(s->m_SlotTs));
            std::memset(s->m_Modes, 0, sizeof(s->m_Modes));
            m_pXtraPars = s;
        }
    }
    else if (modType == 12)
    {
        if (xtraPars != nullptr)
            CopyOrDelete(modType, xtraPars, &m_pXtraPars);
        else
        {
            // Only parXtra0 is kept in this form; the other two words are dropped.
            auto* t = new KyIsdbtPars();
            t->m_DoMux = false;
            t->m_ParXtra0 = parXtra0;
            m_pXtraPars = t;
        }
    }
    else if (IsIqDirectType(modType))
    {
        if (xtraPars != nullptr)
            CopyOrDelete(modType, xtraPars, &m_pXtraPars);
        else if (modType == 78126315)
        {
            // For this type the first two words are the numerator and denominator of the sample
            // rate and the mode is fixed at 1. The other IQ types below take the mode first and a
            // whole-number rate second, with denominator 1.
            auto* iq = new KyIqDirectPars();
            iq->m_Mode = 1;
            iq->m_SampRateNum = parXtra0;
            iq->m_SampRateDen = parXtra1;
            iq->m_SampFormat = parXtra2 & 0xFF;
            iq->m_RollOff = parXtra2 & 0xFF00;
            m_pXtraPars = iq;
        }
        else
        {
            auto* iq = new KyIqDirectPars();
            iq->m_Mode = parXtra0;
            iq->m_SampRateNum = parXtra1;
            iq->m_SampRateDen = 1;
            iq->m_SampFormat = parXtra2 & 0xFF;
            iq->m_RollOff = parXtra2 & 0xFF00;
            m_pXtraPars = iq;
        }
    }
    else
    {
        // Reached only by types that own no record. For record types these members keep whatever
        // an earlier call left, so they must not be read for those.
        m_ParXtra0 = parXtra0;
        m_ParXtra1 = parXtra1;
        m_ParXtra2 = parXtra2;
    }

    // Presets the symbol rate where the type fixes it. This has to follow the storing of the
    // words, because the QAM tests read m_ParXtra0. Types matching no branch keep -1, and so does
    // a DVB-S2 record built from words.
    if (IsAtsc() || IsAtscMh())
        m_SymRate = 10762238;
    else if (IsIsdbS())
        m_SymRate = 28860000;
    else if (IsQamA())
        m_SymRate = 6875000;
    else if (IsQamB())
        m_SymRate = m_ModType == 6 ? 5056941 : 5360537;
    else if (IsQamC())
        m_SymRate = 5274000;
    else if (pDvbS2ModPars() != nullptr)
        m_SymRate = pDvbS2ModPars()->m_SymRate;
    return NURVO_OK;
}

int KyModPars::GetTpSizeSrc() const
{
    // Indexed by the low five bits of the transmit mode minus 17, with -1 for modes without a
    // packet size. For example mode 51 has low bits 19, index 2, and gives 204; codes outside 17
    // to 23 also give -1.
    static const int sizes[7] = {188, -1, 204, 188, 204, -1, 188};
    int code = m_TxMode & 0x1F;
    return code >= 17 && code <= 23 ? sizes[code - 17] : -1;
}

bool KyModPars::IsQamA() const
{
    return m_ModType >= 3 && m_ModType <= 8 && (m_ParXtra0 & 0xF) == 2;
}

// Narrower than the other two annex tests: only types 6 and 8 qualify. CheckPars reports an annex
// code of 3 on the remaining QAM types as an error.
bool KyModPars::IsQamB() const
{
    return (m_ModType == 6 || m_ModType == 8) && (m_ParXtra0 & 0xF) == 3;
}

bool KyModPars::IsQamC() const
{
    return m_ModType >= 3 && m_ModType <= 8 && (m_ParXtra0 & 0xF) == 1;
}

bool KyModPars::IsIqDirect() const
{
    return IsIqDirectType(m_ModType);
}

// Returns null for types outside the two DVB-S2 groups. The record stays owned by this object and
// is gone after the next SetModControl.
KyDvbS2ModPars* KyModPars::pDvbS2ModPars() const
{
    if (!IsDvbS2Type(m_ModType) && !IsDvbS2XType(m_ModType))
        return nullptr;
    return static_cast<KyDvbS2ModPars*>(m_pXtraPars);
}

// Decides from the contents of the record, not just from the type number, so a type from 32 to 35
// can be DVB-S2X, and one from 57 to 67 can turn out not to be.
bool KyModPars::IsDvbS2X() const
{
    const KyDvbS2ModPars* s2 = pDvbS2ModPars();
    if (s2 == nullptr)
        return false;
    // An index that is still negative after the lookup counts as not found.
    int index = -1;
    ModCodTable::DvbS2X_2TableIdx(s2->m_ModType, s2->m_CodeRate, s2->m_FecFrame, index);
    // These roll-offs settle the answer whatever the table says.
    if (s2->m_RollOff == 0x300 || s2->m_RollOff == 0x400 || s2->m_RollOff == 0x500)
        return true;
    bool found = index >= 0;
    if (found && ModCodTable::At(index).m_DvbS2X)
        return true;
    // With no table entry to consult, the type number decides.
    if (!found && IsDvbS2XType(m_ModType))
        return true;
    bool s2Type = found || IsDvbS2Type(m_ModType);
    // A combination not marked as DVB-S2X still becomes so through input kind 1 or option 0x10000.
    // Type 32 with an unmarked entry, roll-off 0, input kind 0 and option 0 ends up false here.
    return s2Type && (s2->m_InputKind == 1 || s2->m_S2xOption == 0x10000);
}

// Excluding DVB-S2X keeps this test, IsDvbS2Apsk and IsDvbS2X from being true together.
bool KyModPars::IsDvbS2() const
{
    return (m_ModType == 32 || m_ModType == 33) && !IsDvbS2X();
}

bool KyModPars::IsDvbS2Apsk() const
{
    return (m_ModType == 34 || m_ModType == 35) && !IsDvbS2X();
}

bool KyModPars::IsDvbS2XGseLiteHem() const
{
    // The first test also guarantees that the record pointer is not null before it is read.
    return IsDvbS2X() && pDvbS2ModPars()->m_InputKind == 1;
}

bool KyModPars::IsOfdm() const
{
    return IsCmmb() || IsDab() || IsDtmb() || IsDvbT() || IsDvbC2() || IsDvbT2() || IsIsdbT()
           || IsIsdbTmm() || IsT2Mi();
}

bool KyModPars::HasSymRate() const
{
    return IsAtsc() || IsAtscMh() || IsDvbS() || IsDvbS2() || IsDvbS2Apsk() || IsDvbS2L3()
           || IsDvbS2X() || IsDvbS2XL3() || IsIsdbS() || IsQam();
}

bool KyModPars::RequiresMplpMod() const
{
    if (IsAtsc3() || IsDvbS2Mux() || IsIsdbTmm())
        return true;
    if (IsDvbC2())
    {
        const auto* c2 = static_cast<const KyDvbC2Pars*>(m_pXtraPars);
        // A single data slice with a single PLP and no virtual output is the one DVB-C2 case that
        // does without. The slice count is tested first, before slice 0 is read.
        return !(c2->m_NumDSlices == 1 && c2->m_DSlices[0].m_Plps.size() == 1
                 && !c2->m_VirtualOutput.m_Enabled);
    }
    if (IsDvbT())
        return m_pXtraPars != nullptr && static_cast<const KyDvbTPars*>(m_pXtraPars)->m_Hierarchy != 0;
    if (IsDvbT2())
    {
        const auto* t2 = static_cast<const KyDvbT2Pars*>(m_pXtraPars);
        // One failing condition is enough to require it: two PLPs give true, and so does a single
        // PLP with a payload type other than 3. The empty test must stay ahead of the access to
        // m_Plps[0].
        return !(t2->m_NumPlps == 1 && !t2->m_VirtualOutput.m_Enabled && !t2->m_T2Mi.m_Enabled
                 && t2->m_NumOtherComps <= 0 && !t2->m_Plps.empty()
                 && t2->m_Plps[0].m_PayloadType == 3);
    }
    return false;
}

bool KyModPars::IsCmEnable(int slot) const
{
    // Slots outside 0 to 15 read as disabled instead of indexing past the array.
    return slot >= 0 && slot < 16 && m_CmEnable[slot];
}

NURVO_RESULT KyModPars::CheckPars()
{
    bool satellite = IsDvbS() || IsDvbS2() || IsDvbS2Apsk() || IsDvbS2L3() || IsDvbS2X()
                     || IsDvbS2XL3() || IsIsdbS() || IsIsdbS3();
    // Only slot 0 is looked at for this conflict.
    if (m_CmEnable[0] && satellite)
        return NURVO_E_CM_UNSUP;
    if (IsDvbCidEnable())
    {
        // Carrier identification is accepted for the DVB-S2 family only, and its own parameters
        // are checked before those of the modulation.
        if (!IsDvbS2() && !IsDvbS2Apsk() && !IsDvbS2X())
            return NURVO_E_CID_NOT_SUPPORTED;
        NURVO_RESULT r = m_DvbCidPars.CheckValidity();
        if (r != NURVO_OK)
            return r;
    }

    NURVO_RESULT r = NURVO_OK;
    // The argument is a null pointer used solely for its type and is never dereferenced. The class
    // named in each branch must match the one CopyOrDelete uses for that type.
    auto record = [this](auto* tag) { return static_cast<decltype(tag)>(m_pXtraPars); };
    if (IsAtsc())
    {
        // The unsigned cast turns negative values into large ones, so one comparison leaves just 0
        // and 1. A word of -1 fails here.
        if (static_cast<unsigned int>(m_ParXtra0) > 1)
            return NURVO_E_INVALID_CONSTEL;
        if (m_ParXtra1 < 2 || m_ParXtra1 > 256)
            return NURVO_E_INVALID_NUMTAPS;
    }
    else if (IsAtsc3())
        r = record(static_cast<KyAtsc3Pars*>(nullptr))->CheckValidity();
    else if (IsAtsc3Stltp())
        r = record(static_cast<KyAtsc3StltpPars*>(nullptr))->CheckValidity();
    else if (IsAtscMh())
    {
        if (m_ParXtra1 < 2 || m_ParXtra1 > 256)
            return NURVO_E_INVALID_NUMTAPS;
    }
    else if (IsAdtbT())
        r = CheckDtmbWord(m_ParXtra0, true);
    else if (IsDtmb())
        r = CheckDtmbWord(m_ParXtra0, false);
    else if (IsCmmb())
    {
        const KyCmmbPars* c = record(static_cast<KyCmmbPars*>(nullptr));
        if (static_cast<unsigned int>(c->m_Word3) > 127)
            return NURVO_E_INVALID_ARG;
        if (static_cast<unsigned int>(c->m_Bandwidth) > 1)
            return NURVO_E_INVALID_BANDWIDTH;
        // -1 is allowed besides 0 to 8190.
        if (c->m_Word2 < -1 || c->m_Word2 > 8190)
            return NURVO_E_INVALID_ARG;
        if (c->m_TsRate < 1 || c->m_TsRate > 214000000)
            return NURVO_E_INVALID_RATE;
        if (static_cast<unsigned int>(c->m_Word4) > 255)
            return NURVO_E_INVALID_ARG;
    }
    else if (IsDrm())
        r = record(static_cast<KyDrmPars*>(nullptr))->CheckValidity();
    else if (IsDvbS())
    {
        if (m_ModType == 1)
            return NURVO_E_INVALID_MODE;
        if (static_cast<unsigned int>(m_ParXtra0) > 6)
            return NURVO_E_INVALID_RATE;
        if (!DvbSRollOffOk(m_ParXtra1 & 0xFF00))
            return NURVO_E_INVALID_ROLLOFF;
    }
    else if (IsDvbS2() || IsDvbS2Apsk() || IsDvbS2X())
        r = pDvbS2ModPars()->CheckValidity();
    else if (IsDvbS2L3() || IsDvbS2XL3())
    {
        // Nothing but the roll-off byte may be set, so a word of -1 is refused. A roll-off of
        // 0x300 passes for DVB-S2X L3 and fails for DVB-S2 L3.
        if ((m_ParXtra1 & ~0xFF00) != 0)
            return NURVO_E_INVALID_ARG;
        int ro = m_ParXtra1 & 0xFF00;
        bool ok = IsDvbS2L3() ? DvbSRollOffOk(ro)
                              : (DvbSRollOffOk(ro) || ro == 0x300 || ro == 0x400 || ro == 0x500);
        if (!ok)
            return NURVO_E_INVALID_ROLLOFF;
    }
    else if (IsDvbS2Mux())
        r = record(static_cast<KyDvbS2Pars*>(nullptr))->CheckValidity();
    else if (IsDvbT())
        r = record(static_cast<KyDvbTPars*>(nullptr))->CheckValidity();
    else if (IsDvbC2())
        r = record(static_cast<KyDvbC2Pars*>(nullptr))->CheckValidity();
    else if (IsDvbT2())
        r = record(static_cast<KyDvbT2Pars*>(nullptr))->CheckValidity();
    else if (IsIqDirect())
        r = record(static_cast<KyIqDirectPars*>(nullptr))->CheckValidity();
    else if (IsIsdbS())
        r = record(static_cast<KyIsdbsPars*>(nullptr))->CheckValidity();
    else if (IsIsdbS3())
        r = record(static_cast<KyIsdbS3Pars*>(nullptr))->CheckValidity();
    else if (IsIsdbT())
    {
        // Receives extra detail that is dropped here; only the result code counts.
        int code = 0;
        r = record(static_cast<KyIsdbtPars*>(nullptr))->CheckValidity(code);
    }
    else if (IsIsdbTmm())
        r = record(static_cast<KyIsdbTmmPars*>(nullptr))->CheckValidity();
    else if ((m_ModType >= 3 && m_ModType <= 8) && (m_ParXtra0 & 0xF) == 3)
    {
        // The branch condition spells out the type range instead of calling IsQamB, which would be
        // false for exactly the types this line has to refuse.
        if (m_ModType != 6 && m_ModType != 8)
            return NURVO_E_INVALID_J83ANNEX;
        int il = m_ParXtra1;
        if (!((il >= 0 && il <= 10) || il == 12 || il == 14))
            return NURVO_E_INVALID_INTERLVNG;
    }
    else if (IsT2Mi())
    {
        if (m_ParXtra0 < 1 || m_ParXtra0 > 100000000)
            return NURVO_E_INVALID_RATE;
        // With bit 29 set, the 13-bit fields at bits 0 and 16 must differ: 0x20640064 holds 0x64
        // twice and is refused, while 0x00640064 passes. -1 needs its exemption because all its
        // bits are set, which would make the fields equal.
        if (m_ParXtra1 != -1 && (m_ParXtra1 & 0x1FFF) == ((m_ParXtra1 >> 16) & 0x1FFF)
            && (m_ParXtra1 & (1 << 29)) != 0)
            return NURVO_E_INVALID_ARG;
        // A word of -1 gives 15 here and is accepted.
        int bw = m_ParXtra2 & 0xF;
        if (bw > 5 && bw != 15)
            return NURVO_E_INVALID_BANDWIDTH;
    }
    if (r != NURVO_OK)
        return r;

    // Without SFN the remaining settings are not examined.
    if (m_SfnMode == 0)
        return NURVO_OK;
    const int o = m_SfnTimeOffset;
    auto diffOk = [this]() {
        return static_cast<unsigned int>(m_SfnAllowedTimeDiff) <= 1000000u;
    };
    const KyIqDirectPars* iq = IsIqDirect() ? static_cast<const KyIqDirectPars*>(m_pXtraPars) : nullptr;
    // Type 15 with sample format 2 is set apart: mode 2 is reserved for it, and modes 1 and 5
    // exclude it.
    bool passThrough = m_ModType == 15 && iq != nullptr && iq->m_SampFormat == 2;
    bool allowed = false;
    switch (m_SfnMode)
    {
    case 1: allowed = !passThrough; break;
    case 2: allowed = passThrough; break;
    case 3: allowed = IsDvbT(); break;
    case 4: allowed = IsT2Mi(); break;
    case 5:
        allowed = !passThrough && (m_ModType != 15 || (iq != nullptr && (iq->m_SampFormat == 0 || iq->m_SampFormat == 1)));
        break;
    // Unknown modes leave allowed false and end in the mode error below.
    default: break;
    }
    if (!allowed)
        return NURVO_E_SFN_INVALID_MODE;
    switch (m_SfnMode)
    {
    case 1:
        if (static_cast<unsigned int>(o) > 999999999u)
            return NURVO_E_SFN_INVALID_OFFSET;
        break;
    case 2:
        if (o != 0)
            return NURVO_E_SFN_INVALID_OFFSET;
        break;
    case 3:
    case 4:
        // This range is centred on zero, whereas mode 1 counts from 0 to 999999999; both cover
        // 1000000000 values.
        if (o < -500000000 || o > 499999999)
            return NURVO_E_SFN_INVALID_OFFSET;
        break;
    case 5:
        // Returns directly, so the allowed time difference is not checked in this mode.
        return o < 0 ? NURVO_E_SFN_INVALID_OFFSET : NURVO_OK;
    }
    // Modes 1 to 4 arrive here once their offset is accepted and need a difference from 0 to
    // 1000000; the constructor's default of 5 passes.
    return diffOk() ? NURVO_OK : NURVO_E_SFN_INVALID_TIMEDIFF;
}
