/*
 * Checks, repairs and compares ISDB-T parameters, computes their bit rates and reads them out of a
 * captured transport stream. Segment count, bandwidth, rate and sub-channel are packed in
 * m_ParXtra0, while the segments are also held per layer, so much of the work keeps the two in
 * step. RetrieveParsFromTs fills the record, has it checked, repaired and its rates computed, and
 * marks it filled out only if that succeeds. The multiplex fields matter only while m_DoMux is
 * set.
 */
#include "Modulation/KyModGlobal.h"
#include "Modulation/ModPars.h"
#include "Util/Int128.h"

#include "Nurvo.h"

#include <memory>

namespace {

bool ValidSegments(int n)
{
    return n == 1 || n == 3 || n == 13;
}

// Negative values become very large, so one upper-bound test also catches them.
unsigned int U(int v)
{
    return static_cast<unsigned int>(v);
}

// Bits of a byte buffer from a bit position on, most significant first.
int Bits(const unsigned char* data, int& bitPos, int count)
{
    // The position is passed by reference and moves on by count, so successive calls read adjacent
    // fields. Position 72 is the top bit of byte 9.
    int value = 0;
    for (int i = 0; i < count; i++, bitPos++)
        value = (value << 1) | ((data[bitPos / 8] >> (7 - bitPos % 8)) & 1);
    return value;
}

} // namespace

// The word 0x1612D reads from the right as 13 segments, bandwidth 0x20, rate 0x100 and sub-channel
// 0x16, which is 22.
KyIsdbtPars::KyIsdbtPars()
    : m_DoMux(false), m_FilledOut(false), m_ParXtra0(0x1612D), m_BType(0), m_Mode(3), m_Guard(2),
      m_PartialRx(0), m_Emergency(0), m_IipPid(8176), m_LayerOther(0), m_Virtual13Segm(0),
      m_LayerPars(), m_Valid(false), m_TotalRate(-1)
{
    // One 13-segment 64-QAM 3/4 layer, as the parameter word says.
    m_LayerPars[0] = {13, 3, 2, 2, 0};
}

bool KyIsdbtPars::BTypeCompat(int bType, int numSegm)
{
    switch (bType)
    {
    case 0: return ValidSegments(numSegm);
    case 1: return numSegm == 1;
    case 2: return numSegm == 3;
    default: return false;
    }
}

int KyIsdbtPars::NumSegm() const
{
    return m_LayerPars[0].m_NumSegments + m_LayerPars[1].m_NumSegments + m_LayerPars[2].m_NumSegments;
}

// Checks the packed word first and, for multiplexing, the separate fields as well. Errors in the
// word have their own results; most later ones return NURVO_E_INVALID_PARS and tell the cause
// through code, which KyIsdbTmmPars translates. m_Valid is dropped at the start, so it is true
// only after a full pass.
NURVO_RESULT KyIsdbtPars::CheckValidity(int& code)
{
    m_Valid = false;
    auto fail = [&code](int detail, NURVO_RESULT result) {
        code = detail;
        return result;
    };
    int bw = m_ParXtra0 & 0xF0;
    if (bw < 0x10 || bw > 0x40)
        return fail(7, NURVO_E_INVALID_BANDWIDTH);
    int segments = m_ParXtra0 & 0xF;
    if (!ValidSegments(segments))
        return fail(2, NURVO_E_INVALID_NUMSEGM);
    int rate = m_ParXtra0 & 0xF00;
    if (rate < 0x100 || rate > 0x600)
        return fail(6, NURVO_E_INVALID_RATE);
    int sub = (m_ParXtra0 >> 12) & 0x3F;
    if (sub > 41)
        return fail(5, NURVO_E_INVALID_SUBCH);
    if (m_DoMux)
    {
        if (!ValidSegments(NumSegm()))
            return fail(2, NURVO_E_INVALID_PARS);
        if (U(m_BType) > 2)
            return fail(1, NURVO_E_INVALID_PARS);
        if (!m_FilledOut)
            return fail(4, NURVO_E_INVALID_PARS);
        if ((m_BType == 1 && NumSegm() != 1) || (m_BType == 2 && NumSegm() != 3)
            || segments != NumSegm())
            return fail(2, NURVO_E_INVALID_PARS);
        // The permitted sub-channels depend on the type: 0 or 22 for type 0, 1 to 40 for type 1,
        // and 4 to 37 for type 2.
        if (m_BType == 0)
        {
            // Partial reception needs a first layer of exactly one segment.
            if (m_PartialRx != 0 && m_LayerPars[0].m_NumSegments != 1)
                return fail(3, NURVO_E_INVALID_PARS);
            if (sub != 0 && sub != 22)
                return fail(5, NURVO_E_INVALID_PARS);
        }
        else if (m_BType == 1 ? (sub < 1 || sub > 40) : (sub < 4 || sub > 37))
            return fail(5, NURVO_E_INVALID_PARS);
        // Allows modes 1 to 3; for 0 the unsigned subtraction wraps round and fails too.
        if (U(m_Mode) - 1 > 2)
            return fail(8, NURVO_E_INVALID_PARS);
        if (U(m_Guard) > 3)
            return fail(9, NURVO_E_INVALID_PARS);
    }
    code = 0;
    m_Valid = true;
    return NURVO_OK;
}

// Brings the word and the layers to one segment count. The type decides if it fixes the number;
// otherwise a valid count in the word wins over the layers' sum, and 13 is the last resort.
void KyIsdbtPars::MakeNumSegmConsistent()
{
    for (KyIsdbtLayerPars& layer : m_LayerPars)
        layer.m_NumSegments = layer.m_NumSegments < 0 ? 0 : layer.m_NumSegments > 13 ? 13 : layer.m_NumSegments;
    int bits = m_ParXtra0 & 0xF;
    int target;
    if (m_BType == 1)
        target = 1;
    else if (m_BType == 2)
        target = 3;
    else if (ValidSegments(bits))
        target = bits;
    else if (ValidSegments(NumSegm()))
        target = NumSegm();
    else
        target = 13;
    m_ParXtra0 = (m_ParXtra0 & ~0xF) | target;
    if (NumSegm() == target)
        return;
    // When the sum is wrong, the largest layer takes the whole target and the others get 0; on a
    // tie the lowest index wins. Layers of 4, 6 and 2 with a target of 13 become 0, 13 and 0.
    int a = m_LayerPars[0].m_NumSegments;
    int b = m_LayerPars[1].m_NumSegments;
    int c = m_LayerPars[2].m_NumSegments;
    int winner = 0;
    if (c > a && c > b)
        winner = 2;
    else if (b > a && b >= c)
        winner = 1;
    for (int l = 0; l < 3; l++)
        m_LayerPars[l].m_NumSegments = l == winner ? target : 0;
}

// Replaces values out of range with defaults instead of reporting them, then refreshes m_Valid and
// the rates.
void KyIsdbtPars::MakeConsistent()
{
    // Segments are settled first because the partial reception test further down depends on the
    // final size of layer 0.
    MakeNumSegmConsistent();
    int bw = m_ParXtra0 & 0xF0;
    if (bw < 0x10 || bw > 0x40)
        m_ParXtra0 = (m_ParXtra0 & ~0xF0) | 0x20;
    // Keeps the 18 bits that hold the four packed fields and clears what lies above them.
    m_ParXtra0 &= 0x3FFFF;
    int rate = m_ParXtra0 & 0xF00;
    if (rate < 0x100 || rate > 0x600)
        m_ParXtra0 = (m_ParXtra0 & ~0xF00) | 0x100;
    int sub = (m_ParXtra0 >> 12) & 0x3F;
    if (sub > 41 || (m_BType == 2 && sub <= 1))
        m_ParXtra0 = (m_ParXtra0 & ~0x3F000) | (22 << 12);
    if (m_DoMux)
    {
        if (U(m_BType) > 2)
            m_BType = 0;
        if (U(m_Guard) > 3)
            m_Guard = 2;
        if (U(m_Emergency) > 1)
            m_Emergency = 0;
        if (U(m_IipPid) > 8191)
            m_IipPid = 8176;
        if (U(m_Mode) - 1 > 2)
            m_Mode = 3;
        if (U(m_PartialRx) > 1)
            m_PartialRx = 0;
        if (U(m_Virtual13Segm) > 1)
            m_Virtual13Segm = 0;
        for (KyIsdbtLayerPars& layer : m_LayerPars)
        {
            if (U(layer.m_Modulation) > 3)
                layer.m_Modulation = 3;
            if (U(layer.m_CodeRate) > 4)
                layer.m_CodeRate = 2;
            if (U(layer.m_TimeInterleave) > 4)
                layer.m_TimeInterleave = 2;
        }
        if (m_LayerOther != 0 && m_LayerOther != 1 && m_LayerOther != 2 && m_LayerOther != 4)
            m_LayerOther = 0;
        if (m_LayerPars[0].m_NumSegments != 1)
            m_PartialRx = 0;
    }
    // Both calls are made for what they store; a caller who needs their result has to call them
    // again.
    int code = 0;
    CheckValidity(code);
    ComputeRates();
}

NURVO_RESULT KyIsdbtPars::ComputeRates()
{
    // Stays at -1 if the rate cannot be found, so an old value is never taken for a new one.
    m_TotalRate = -1;
    KyFraction tsRate(-1, 1);
    NURVO_RESULT r = KyModGlobal::ModPars2TsRate(tsRate, 12, m_ParXtra0, -1, -1, -1);
    if (r != NURVO_OK)
        return r == NURVO_E_NO_TSRATE ? NURVO_E_INVALID_PARS : r;
    if (tsRate.m_Num < 0 || tsRate.m_Den <= 0)
        return NURVO_E_INVALID_PARS;
    // Scales the rate from 188-byte to 204-byte packets: 18800000 becomes 20400000. The product is
    // formed in 128 bits, and a result too large for an int is capped.
    Int128 total = static_cast<Int128>(tsRate.m_Num) * 204 / (static_cast<Int128>(tsRate.m_Den) * 188);
    m_TotalRate = total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
    if (!m_DoMux)
        return NURVO_OK;
    if (!m_FilledOut)
        return NURVO_E_INVALID_PARS;
    auto model = std::make_unique<ModPars>();
    r = model->SetModControl(12, m_ParXtra0, -1, -1, this);
    if (r != NURVO_OK)
        return r;
    RvIsdbtOutPars out = {0, {0, 0, 0}};
    r = model->ComputeIsdbtOutPars(out);
    if (r != NURVO_OK)
        return r;
    if (out.packets_per_frame <= 0)
        return NURVO_E_INVALID_PARS;
    // A layer gets its share of the frame's packets, scaled back to 188 bytes. With a total of
    // 20400000 and 50 of 100 packets, that is 9400000.
    for (int l = 0; l < 3; l++)
        m_LayerPars[l].m_BitRate = static_cast<int>(static_cast<long long>(m_TotalRate) * out.layer_packets[l]
                                                    * 188 / (static_cast<long long>(out.packets_per_frame) * 204));
    return NURVO_OK;
}

// Reads the settings from 204-byte packets, whose 16 trailing bytes tell the layer of the packet
// and mark the one that carries the configuration. Fields are overwritten along the way, so after
// a failure only m_FilledOut being false tells that they are not usable.
NURVO_RESULT KyIsdbtPars::RetrieveParsFromTs(char* buffer, int length)
{
    m_FilledOut = false;
    // 3264 bytes are 16 packets of 204, which also covers the sync byte read at offset 204.
    if (length < 3264)
        return NURVO_E_INSUF_LOAD;
    if (buffer == nullptr)
        return NURVO_E_INVALID_ARG;
    const auto* data = reinterpret_cast<const unsigned char*>(buffer);
    if (data[0] != 0x47 || data[204] != 0x47)
        return NURVO_E_INVALID_TSTYPE;
    m_Virtual13Segm = 0;
    std::vector<unsigned char> layers(8192, 0);
    bool iipFound = false;
    for (long long pos = 0; length - pos > 204; pos += 204)
    {
        const unsigned char* p = data + pos;
        int pid = ((p[1] & 0x1F) << 8) | p[2];
        int top = p[188] >> 6;
        if (top != 2 && top != 3)
            return NURVO_E_INVALID_TSTYPE;
        int indicator = p[189] >> 4;
        // Indicators 1 to 3 become bits 0 to 2, so 3 sets 0x04. A PID seen in several layers
        // collects several bits.
        if (indicator >= 1 && indicator <= 3)
            layers[static_cast<size_t>(pid)] |= static_cast<unsigned char>(1 << (indicator - 1));
        // Only the first packet with indicator 8 is decoded; later ones are passed over while the
        // scan goes on collecting PIDs.
        if (indicator != 8 || iipFound)
            continue;
        iipFound = true;
        m_IipPid = pid;
        m_Mode = (p[7] >> 6) & 3;
        m_Guard = (p[7] >> 4) & 3;
        int system = (p[8] >> 6) & 3;
        m_Emergency = (p[8] >> 1) & 1;
        m_PartialRx = p[8] & 1;
        // The layer settings start at byte 9 and take 3 + 3 + 3 + 4 = 13 bits per layer, so the
        // reads must keep this order.
        int bitPos = 9 * 8;
        for (KyIsdbtLayerPars& layer : m_LayerPars)
        {
            int modulation = Bits(p, bitPos, 3);
            int codeRate = Bits(p, bitPos, 3);
            int interleave = Bits(p, bitPos, 3);
            int segments = Bits(p, bitPos, 4);
            // An out-of-range modulation or code rate is stored as -1, which MakeConsistent later
            // replaces with a default.
            layer.m_Modulation = modulation <= 3 ? modulation : -1;
            layer.m_CodeRate = codeRate <= 4 ? codeRate : -1;
            layer.m_TimeInterleave = interleave;
            // The value 15 marks an unused layer and must count as 0, or the sum from NumSegm
            // would be wrong.
            layer.m_NumSegments = segments == 15 ? 0 : segments;
        }
        // Needs the layers read above, because system 1 is told apart by the number of segments.
        if (system == 0)
            m_BType = 0;
        else if (system == 1 && NumSegm() == 1)
            m_BType = 1;
        else if (system == 1 && NumSegm() == 3)
            m_BType = 2;
        else
            return NURVO_E_INVALID_TSTYPE;
    }
    if (!iipFound)
        return NURVO_E_INSUF_LOAD;
    m_Pid2Layer.clear();
    // Stops before PID 8191, which transport streams reserve for null packets.
    for (int pid = 0; pid <= 8190; pid++)
        if (layers[static_cast<size_t>(pid)] != 0)
            m_Pid2Layer[pid] = layers[static_cast<size_t>(pid)];
    // Both flags must be on before the check: they switch on the multiplex tests and the rates per
    // layer.
    m_FilledOut = true;
    m_DoMux = true;
    m_ParXtra0 = (m_ParXtra0 & ~0xF) | (NumSegm() & 0xF);
    int code = 0;
    bool ok = CheckValidity(code) == NURVO_OK;
    if (ok)
    {
        MakeConsistent();
        // MakeConsistent has computed the rates already but hides the outcome, so the call is
        // repeated for its result.
        ok = ComputeRates() == NURVO_OK;
    }
    if (!ok)
    {
        m_FilledOut = false;
        m_DoMux = false;
        return NURVO_E_INVALID_TSTYPE;
    }
    // Multiplexing was on only for the checks; a caller who wants it has to set m_DoMux
    // afterwards.
    m_DoMux = false;
    m_LayerOther = 0;
    return NURVO_OK;
}

bool KyIsdbtPars::operator==(const KyIsdbtPars& o) const
{
    // When neither side multiplexes, the packed word describes the signal fully and the other
    // fields are ignored.
    if (!m_DoMux && !o.m_DoMux)
        return m_ParXtra0 == o.m_ParXtra0;
    if (m_DoMux != o.m_DoMux || m_ParXtra0 != o.m_ParXtra0 || m_BType != o.m_BType
        || m_Emergency != o.m_Emergency || m_Guard != o.m_Guard || m_IipPid != o.m_IipPid
        || m_LayerOther != o.m_LayerOther || m_Mode != o.m_Mode || m_PartialRx != o.m_PartialRx
        || m_Pid2Layer != o.m_Pid2Layer || m_Virtual13Segm != o.m_Virtual13Segm)
        return false;
    // The layers' bit rates are left out because ComputeRates derives them from the settings.
    for (int l = 0; l < 3; l++)
    {
        const KyIsdbtLayerPars& a = m_LayerPars[l];
        const KyIsdbtLayerPars& b = o.m_LayerPars[l];
        if (a.m_NumSegments != b.m_NumSegments || a.m_Modulation != b.m_Modulation
            || a.m_CodeRate != b.m_CodeRate || a.m_TimeInterleave != b.m_TimeInterleave)
            return false;
    }
    return true;
}
