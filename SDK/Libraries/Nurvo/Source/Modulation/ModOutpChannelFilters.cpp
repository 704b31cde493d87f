// Modulator output channel: interpolation, roll-off and low-pass filters
// from the driver's tables, and the frequency-compensation curves of the
// level control.
#include "Hal/ModelTypes.h"
#include "Modulation/KyRfCalV1.h"
#include "Modulation/ModOutpChannel.h"

#include <cmath>
#include <cstdio>

namespace {

// Loads the level correction curves and the filter coefficients of an output channel and applies
// them. Curves come from calibration data in the VPD or from named driver tables, and are
// evaluated in two steps, first over frequency within a curve and then over level between two
// curves. Filter tables pass through a shared scratch buffer: interpolation filters go straight to
// the hardware, while roll-off and low-pass filters are kept in m_FilterMap under a numeric code.
// InitChannelFilters must therefore have filled that map before a programmable roll-off can be
// selected.
constexpr int TxIdle = 1;

// The position in this list is the filter code used as key of m_FilterMap: 0 to 11 are roll-offs,
// 12 to 16 low-pass filters. Reordering it would break the code lists in InitChannelFilters and
// the fixed checks in SetRollOffOrLpFilter.
const char* const RollOffTables[] = {
    "MOD_ROLLOFF_NONE",    "MOD_ROLLOFF_3PCT",  "MOD_ROLLOFF_5PCT",  "MOD_ROLLOFF_10PCT", "MOD_ROLLOFF_11_5PCT",
    "MOD_ROLLOFF_12PCT",   "MOD_ROLLOFF_13PCT", "MOD_ROLLOFF_15PCT", "MOD_ROLLOFF_18PCT", "MOD_ROLLOFF_20PCT",
    "MOD_ROLLOFF_25PCT",   "MOD_ROLLOFF_35PCT", "MOD_LOWPASS_0_614", "MOD_LOWPASS_0_686", "MOD_LOWPASS_0_754",
    "MOD_LOWPASS_0_833",   "MOD_LOWPASS_0_850",
};

} // namespace

//-----------------------------------------------------------------------------
// Compensation tables

bool ModOutpChannel::IsUsableCurve(const FreqCompTable& table)
{
    // Frequencies must rise strictly, because LagrangeIntPol divides by the difference of two of
    // them. A curve with no point or one point passes.
    for (size_t i = 1; i < table.m_Points.size(); ++i)
        if (table.m_Points[i].first <= table.m_Points[i - 1].first)
            return false;
    return true;
}

// Besides each curve on its own, the reference levels must differ pairwise, since the
// interpolation over level divides by their difference. An empty set passes.
bool ModOutpChannel::AreUsableCurves(const std::vector<FreqCompTable>& tables)
{
    for (size_t i = 0; i < tables.size(); ++i)
    {
        if (!IsUsableCurve(tables[i]))
            return false;
        for (size_t k = 0; k < i; ++k)
            if (tables[k].m_RefLevel == tables[i].m_RefLevel)
                return false;
    }
    return true;
}

// With m_RfCalInVpd set, the calibration in the VPD is tried first and the named monitor and main
// tables replace it if the read fails. Otherwise a numbered set of curves is tried, then the
// single MOD_FREQ_COMP table. No error is reported: a curve that could not be read stays empty and
// later yields a correction of 0 dB.
void ModOutpChannel::LoadFreqCompTables()
{
    m_CompTables.clear();
    m_MonitorTable = FreqCompTable();
    int capacity = m_ScratchCapacity;
    int count = 0;
    // A curve that cannot be interpolated stays empty.
    auto readCurve = [&](const char* name, int reference, FreqCompTable& table) {
        table = FreqCompTable();
        // The reference level is set even if the read fails, so an empty curve still takes its
        // place in the interpolation over level.
        table.m_RefLevel = reference;
        if (GetTable(name, m_pScratch, capacity, count) == NURVO_OK)
        {
            m_ScratchCapacity = capacity;
            FreqCompTable read;
            read.Set(m_pScratch, count, reference);
            if (IsUsableCurve(read))
                table = read;
        }
        m_ScratchCapacity = capacity;
    };

    if (m_RfCalInVpd)
    {
        KyRfCalV1 cal;
        if (cal.RfCalReadVpd(m_pDevice, static_cast<unsigned>(m_Port + 1)) == NURVO_OK)
        {
            const int n = cal.RfCalNFrequency();
            const int t = cal.RfCalNTables();
            std::vector<FreqCompTable> tables(static_cast<size_t>(t));
            for (int k = 0; k < t; ++k)
            {
                // The stored offsets are differences from point to point, hence the running sum.
                // Offsets 3, -1 and 2 give points of 30, 20 and 40; the factor 10 brings them to
                // the hundredths of a dB that ComputeFreqComp divides by 100.
                int sum = 0;
                for (int i = 0; i < n; ++i)
                {
                    sum += cal.RfCalOffset(static_cast<unsigned char>(k), static_cast<unsigned short>(i));
                    tables[k].m_Points.emplace_back(cal.m_StartFrequency + i * cal.m_FrequencyStep, 10 * sum);
                }
                tables[k].m_RefLevel = 10 * cal.RfCalPower(static_cast<unsigned char>(k));
            }
            if (t > 0)
            {
                // The first table is the monitor curve and the remaining ones are main curves.
                // Both groups are accepted together or not at all.
                std::vector<FreqCompTable> main(tables.begin() + 1, tables.end());
                if (IsUsableCurve(tables[0]) && AreUsableCurves(main))
                {
                    m_MonitorTable = tables[0];
                    m_CompTables = main;
                }
            }
            // Once the VPD has been read, the named tables are not consulted, even if its curves
            // were rejected and remain empty.
            return;
        }
        readCurve("MOD_FREQ_COMP_MONITOR", -4000, m_MonitorTable);
        m_CompTables.resize(1);
        readCurve("MOD_FREQ_COMP_MAIN", -600, m_CompTables[0]);
        return;
    }

    // The reference levels are copied out first, because readCurve reuses the same scratch buffer
    // for each curve.
    std::vector<int> references;
    if (GetTable("MOD_FREQ_COMP_TABLES", m_pScratch, capacity, count) == NURVO_OK)
        for (int i = 0; i < count; ++i)
            references.push_back(static_cast<int>(m_pScratch[i].m_Value));
    m_ScratchCapacity = capacity;
    if (!references.empty())
    {
        std::vector<FreqCompTable> tables(references.size());
        for (size_t i = 0; i < references.size(); ++i)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "MOD_FREQ_COMP%02d", static_cast<int>(i));
            readCurve(name, references[i], tables[i]);
        }
        // Two curves of one reference level cannot be interpolated between:
        // such a set counts as missing.
        if (AreUsableCurves(tables))
        {
            m_CompTables = tables;
            return;
        }
    }
    m_CompTables.resize(1);
    readCurve("MOD_FREQ_COMP", 0, m_CompTables[0]);
}

// Evaluates the polynomial through n points at x. Each term equals its own m_Y at its point and
// zero at the others. For (0, 0) and (10, 20) at x = 5 the terms are 0 and 20 * 5 / 10, giving 10.
// The m_X values must be distinct.
double ModOutpChannel::LagrangeIntPol(int n, const Coordinate* points, double x)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        double term = points[i].m_Y;
        for (int k = 0; k < n; ++k)
            if (k != i)
                term *= (x - points[k].m_X) / (points[i].m_X - points[k].m_X);
        sum += term;
    }
    return sum;
}

// Returns the correction in dB from a curve in hundredths of a dB, using up to three points near
// the frequency. Outside the curve the end value holds, with no extrapolation. A negative minMhz
// or maxMhz switches that limit off.
double ModOutpChannel::ComputeFreqComp(double freqMhz, const FreqCompTable* table, int minMhz, int maxMhz)
{
    if (table == nullptr || table->m_Points.empty())
        return 0.0;
    const auto& p = table->m_Points;
    const int count = static_cast<int>(p.size());
    if (freqMhz < p[0].first)
        return p[0].second / 100.0;
    int j = 1;
    while (j < count && !(p[j].first > freqMhz))
        ++j;
    if (j >= count)
        return p[count - 1].second / 100.0;
    // The frequency lies between points i and i + 1. The window starts one point earlier where
    // possible and holds at most four points.
    const int i = j - 1;
    int start = std::max(i - 1, 0);
    int last = std::min(start + 3, count - 1);
    // Up to two points outside the band are dropped at each end. A point exactly on minMhz stays
    // while one on maxMhz goes, so a border point counts for the upper band.
    if (minMhz >= 0 && minMhz > p[start].first)
    {
        ++start;
        if (start <= last && minMhz > p[start].first)
            ++start;
    }
    if (maxMhz >= 0 && last >= start && maxMhz <= p[last].first)
    {
        --last;
        if (last >= start && maxMhz <= p[last].first)
            --last;
    }
    // Of four points the outer one farther from the frequency is dropped. With points at 100, 200,
    // 300 and 400 and a frequency of 260, the distance 60 to 200 exceeds 40 to 300, so 100 goes.
    if (last - start + 1 == 4)
    {
        if (freqMhz - p[start + 1].first > p[start + 2].first - freqMhz)
            ++start;
        else
            --last;
    }
    Coordinate points[4];
    int n = 0;
    for (int k = start; k <= last && n < 4; ++k)
        points[n++] = {static_cast<double>(p[k].first), static_cast<double>(p[k].second)};
    return n == 0 ? 0.0 : LagrangeIntPol(n, points, freqMhz) / 100.0;
}

// Evaluates two neighbouring curves at the frequency and interpolates linearly between their
// reference levels. A single curve is used whatever its reference level is.
double ModOutpChannel::ComputeFreqComp(double freqMhz, const FreqCompTable* tables, int count, int minMhz, int maxMhz,
                                       int level)
{
    if (tables == nullptr || count <= 0)
        return 0.0;
    if (count == 1)
        return ComputeFreqComp(freqMhz, tables, minMhz, maxMhz);
    // The search expects reference levels in falling order. With 0, -1000 and -2000 and a level of
    // -1500, the second and third curves are taken. Above the first or below the last level, the
    // nearest pair is extrapolated.
    int first = count - 2;
    if (tables[0].m_RefLevel < level)
        first = 0;
    else
        for (int k = 1; k < count; ++k)
            if (tables[k].m_RefLevel < level)
            {
                first = k - 1;
                break;
            }
    const double y0 = ComputeFreqComp(freqMhz, &tables[first], minMhz, maxMhz);
    const double y1 = ComputeFreqComp(freqMhz, &tables[first + 1], minMhz, maxMhz);
    if (tables[first].m_RefLevel == tables[first + 1].m_RefLevel)
        return y0;
    const Coordinate points[2] = {{static_cast<double>(tables[first].m_RefLevel), y0},
                                  {static_cast<double>(tables[first + 1].m_RefLevel), y1}};
    return LagrangeIntPol(2, points, level);
}

//-----------------------------------------------------------------------------
// Filters

NURVO_RESULT ModOutpChannel::InitChannelFilters()
{
    int capacity = m_ScratchCapacity;
    int count = 0;
    NURVO_RESULT result;
    auto read = [&](const char* name) {
        const NURVO_RESULT r = GetTable(name, m_pScratch, capacity, count);
        m_ScratchCapacity = capacity;
        return r;
    };
    if (m_HasProgIntPol)
        for (int k = 1; k <= 6; ++k)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "MOD_INTPOL_FILTER%d", k);
            // Results from 4096 up are errors; lower values count as success, possibly with a
            // warning.
            if ((result = read(name)) >= 4096)
                return result;
            FilterData filter;
            filter.Set(m_pScratch, count);
            if ((result = SetFiltCoefsInHw(k, filter.m_Coeffs.data(), static_cast<int>(filter.m_Coeffs.size()))) >= 4096)
                return result;
        }
    m_FilterMap.clear();
    if (Has(CAP_ROLLOFF))
    {
        auto load = [&](int code) {
            const NURVO_RESULT r = read(RollOffTables[code]);
            if (r < 4096)
                m_FilterMap[code].Set(m_pScratch, count);
            return r;
        };
        // Code 0 is loaded for each device with CAP_ROLLOFF, because SetRollOffOrLpFilter falls
        // back on it when the software does the roll-off.
        if ((result = load(0)) >= 4096)
            return result;
        // Each rule ties a capability to codes in RollOffTables; CAP_TX_QAMB, for example, loads 5
        // and 8. A code named by two rules is read again into the same map entry.
        const struct
        {
            bool m_Has;
            std::vector<int> m_Codes;
        } rules[] = {
            {Has(CAP_TX_ATSC) || Has(CAP_TX_MH), {4}},
            {Has(CAP_TX_DTMB), {2}},
            {Has(CAP_TX_QAMA), {7}},
            {Has(CAP_TX_QAMB), {5, 8}},
            {Has(CAP_TX_QAMC), {6}},
            {Has(CAP_TX_DVBS2), {9, 10}},
            {Has(CAP_TX_DVBS2X), {2, 3}},
            {Has(CAP_TX_DVBS) || Has(CAP_TX_DVBS2), {11}},
            {Has(CAP_TX_ISDBS3), {1}},
        };
        for (const auto& rule : rules)
            if (rule.m_Has)
                for (int code : rule.m_Codes)
                    if ((result = load(code)) >= 4096)
                        return result;
    }
    // Low-pass tables are optional: one that cannot be read is skipped, and selecting it later
    // gives NURVO_E_UNSUP_ROLLOFF.
    if (HasProgrammableLpFilter())
        for (int code = 12; code <= 16; ++code)
            if (read(RollOffTables[code]) == NURVO_OK)
                m_FilterMap[code].Set(m_pScratch, count);
    FreeScratch();
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::SetRollOffOrLpFilter()
{
    const bool lowPass = HasProgrammableLpFilter();
    // Without programmable filters nothing can be loaded, so this branch mostly checks that the
    // requested roll-off is the fixed one: code 11 for the satellite modes and 0 for direct IQ.
    // QAM in hardware modes 3 and 4 does have a roll-off factor to set.
    if (!m_ModPars.m_HasProgRollOff && !lowPass)
    {
        const KyModPars& p = m_ModPars.m_ModPars;
        const int code = m_ModPars.GetRollOffOrLpFilter(false);
        if (p.IsDvbS() || p.IsDvbS2() || p.IsDvbS2Apsk() || p.IsDvbS2L3() || p.IsDvbS2X() || p.IsDvbS2XL3())
            return code == 11 ? NURVO_OK : NURVO_E_UNSUP_ROLLOFF;
        if (p.IsIqDirect())
            return code == 0 ? NURVO_OK : NURVO_E_UNSUP_ROLLOFF;
        if (p.IsQam() && (m_ModPars.m_HwModMode == 3 || m_ModPars.m_HwModMode == 4))
        {
            if (m_HasAd9789)
                return m_Ad9789.SetRollOff(m_ModPars.GetQamRollOff());
            return m_pHal != nullptr ? m_pHal->ModRollOffFactorSet(m_ModPars.GetQamRollOff()) : NURVO_E_NOT_SUPPORTED;
        }
        return NURVO_OK;
    }
    if (m_ModPars.m_ModPars.IsRoEnable())
    {
        const KyFilterPars& custom = m_ModPars.m_ModPars.m_RollOffFilter;
        std::vector<FiltCoeff> coeffs;
        // Custom coefficients become integers in units of 1/1024, so 0.5 is written as 512.
        for (const KyFiltCoeff& c : custom.m_FiltCoeffs)
            coeffs.push_back({c.m_Index, static_cast<int32_t>(std::lround(1024.0 * c.m_Coef))});
        return SetFiltCoefsInHw(0, coeffs.data(), static_cast<int>(coeffs.size()));
    }
    // If the software already applies the roll-off, the hardware gets filter 0 so that the signal
    // is not shaped twice.
    const int code = m_ModPars.IsSwRollOffUsed() ? 0 : m_ModPars.GetRollOffOrLpFilter(lowPass);
    auto it = m_FilterMap.find(code);
    if (it == m_FilterMap.end())
        return NURVO_E_UNSUP_ROLLOFF;
    return SetFiltCoefsInHw(0, it->second.m_Coeffs.data(), static_cast<int>(it->second.m_Coeffs.size()));
}

NURVO_RESULT ModOutpChannel::SetCustomRollOff(bool enable, KyFilterPars& pars)
{
    // Switching off a filter that the device cannot have succeeds, as there is nothing to undo.
    if (!Has(CAP_ROLLOFF))
        return enable ? NURVO_E_NOT_SUPPORTED : NURVO_OK;
    const NURVO_RESULT result = m_ModPars.SetCustomRollOff(enable, pars);
    if (result >= 4096)
        return result;
    // While idle the new filter is kept in the model alone; otherwise it is also written to the
    // hardware at once.
    if (m_TxState != TxIdle)
        return SetRollOffOrLpFilter();
    return result;
}

NURVO_RESULT ModOutpChannel::SetFiltCoefsInHw(int filter, FiltCoeff* coeffs, int count)
{
    // An external modulator control takes precedence and is not told the filter number.
    if (m_pModControl != nullptr)
        return m_pModControl->SetFilterCoeffs(coeffs, count);
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // The HAL receives bare values, so the position in the array stands for the coefficient index
    // and m_Index is dropped.
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back(coeffs[i].m_Value);
    return m_pHal->ModFilterCoefsSet(filter, values.data(), count);
}
