/*
 * Checks a DRM mode and bandwidth pair, and reads signal parameters out of a packet stream. For
 * the latter it sets up a modulator without output, feeds it the payload of each accepted AF
 * packet, queries what it found and closes it before interpreting the answer. A return of OK with
 * m_Valid false means that feeding or the query failed, or that the modulator had nothing to
 * report.
 */
#include "Nurvo.h"

#include "dvbmd.h"

#include <cstdint>

namespace {

// The symbols of a modulator that only reads its input go nowhere.
void NullSymsFunc(void*, const unsigned char*, int, const RvMetaData*) {}

uint32_t BigEndian32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace

NURVO_RESULT KyDrmPars::CheckValidity()
{
    // The unsigned cast turns a negative mode into a huge number, so one test rejects everything
    // except 0 and 1.
    if (static_cast<unsigned int>(m_Mode) > 1)
        return NURVO_E_INVALID_MODE;
    static const int drm[] = {0, 4500, 5000, 9000, 10000, 18000, 20000};
    if (m_Mode == 0)
    {
        for (int bw : drm)
            if (m_Bandwidth == bw)
                return NURVO_OK;
        return NURVO_E_INVALID_BANDWIDTH;
    }
    return m_Bandwidth == 0 || m_Bandwidth == 100000 ? NURVO_OK : NURVO_E_INVALID_BANDWIDTH;
}

NURVO_RESULT KyDrmPars::RetrieveDrmInfoFromStream(unsigned char* buffer, int length, KyDrmInfo& info)
{
    info.m_Valid = false;
    alignas(8) unsigned char area[sizeof(RvDrmPars) + 64] = {};
    dvbmd_set_default_params(&drm_modulator, area);
    reinterpret_cast<RvCommonPars*>(area)->output_format = RV_OUT_NONE;
    RvModulatorPars block = {};
    block.modulator = &drm_modulator;
    block.params = area;
    block.write_symbols = &NullSymsFunc;
    RvState* kit = nullptr;
    try
    {
        kit = dvbmd_modulate_init(&drm_modulator, &block);
    }
    catch (...)
    {
        kit = nullptr;
    }
    if (kit == nullptr)
        return NURVO_E_INVALID_STREAM;

    // AF packets: "AF", payload length L (32 bits, big-endian), sequence (2
    // bytes), a flags byte, protocol "T", L payload bytes, a 2-byte CRC.
    int fed = 0;
    const long long total = buffer == nullptr || length < 0 ? 0 : length;
    long long at = 0;
    while (total - at > 10 && fed >= 0)
    {
        const unsigned char* p = buffer + at;
        // Held in 64 bits so that a length near the 32-bit limit cannot wrap the sums below.
        const long long payload = BigEndian32(p + 2);
        // A packet takes payload + 12 bytes: 10 of header, the payload and 2 of CRC. With a
        // payload of 100, at least 112 bytes must remain, since 111 < 112 holds.
        if (p[0] == 'A' && p[1] == 'F' && p[9] == 'T' && payload + 11 < total - at)
        {
            try
            {
                fed = dvbmd_modulate(kit, 0, p + 10, static_cast<int>(payload));
            }
            catch (...)
            {
                fed = -1;
            }
        }
        // A packet of another type is stepped over by its own length as well.
        at += payload + 12;
    }
    unsigned char kitInfo[8] = {};
    const int queried = fed < 0 ? -1 : drm_get_info(kit, kitInfo);
    dvbmd_modulate_end(kit);
    if (queried < 0)
        return NURVO_OK;

    if (kitInfo[0] == 0)
        return NURVO_OK;
    static const int occupancy[] = {4500, 5000, 9000, 10000, 18000, 20000};
    const int robustness = kitInfo[1];
    int bandwidth = 0;
    if (robustness <= 3)
    {
        // The index must stay within the six occupancy entries.
        if (kitInfo[2] > 5)
            return NURVO_E_INVALID_STREAM;
        bandwidth = occupancy[kitInfo[2]];
    }
    else if (robustness == 4)
        bandwidth = 100000;
    else
        return NURVO_E_INVALID_STREAM;
    info.m_Valid = true;
    info.m_Robustness = robustness;
    info.m_RobustnessMode = robustness;
    info.m_Bandwidth = bandwidth;
    info.m_Info0 = kitInfo[4];
    info.m_Info1 = kitInfo[5];
    return NURVO_OK;
}
