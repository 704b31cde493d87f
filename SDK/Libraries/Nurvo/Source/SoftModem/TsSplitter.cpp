/*
 * Configures and runs the per-PLP filter. A Begin call replaces the helpers and clears the PID
 * table, one Next call per service adds its table rules, and the End call appends the fallback
 * rules. Split then looks at the PID table first; packets it does not let through go by PID to the
 * PAT inserter, the SDT or EIT converter or the SDT generator, or are blanked. Begin discards all
 * earlier rules, so the calls must come in the order Begin, Next, End, and Split after them.
 */
#include "SoftModem/TsSplitter.h"

#include <cstring>

namespace
{
constexpr int MOD_DVBT2 = 11;
constexpr int MOD_DVBC2 = 52;
// As a match value it accepts anything, and as a new value it leaves the field as it is.
constexpr int ANY = -1;
} // namespace

TsSplitter::TsSplitter()
    : m_EitConverter(new TableConverter), m_ModType(0), m_ServiceId(-1), m_Pat(new PatInserter),
      m_PidTable(), m_SdtConverter(new TableConverter), m_SdtIns(new SdtTableIns), m_SdtConversion(false)
{
    // Until a Begin call, packets with a valid sync byte go through unchanged.
    PassAll();
}

TsSplitter::~TsSplitter() = default;

void TsSplitter::PassAll()
{
    std::memset(m_PidTable, 1, sizeof m_PidTable);
}

void TsSplitter::Begin(bool sdtConversion, int modType, const std::vector<int>& pids)
{
    m_EitConverter.reset(new TableConverter);
    m_SdtConverter.reset(new TableConverter);
    m_SdtIns.reset(new SdtTableIns);
    m_Pat.reset(new PatInserter);
    m_Pat->Init();
    std::memset(m_PidTable, 0, sizeof m_PidTable);
    // PIDs have 13 bits, so 8192 entries cover them all; values outside the range are ignored
    // instead of writing past the table.
    for (int pid : pids)
        if (pid >= 0 && pid < 8192)
            m_PidTable[pid] = 1;
    // Set after the list, so it overrides a listed null PID. Without conversion, null packets must
    // reach Split's dispatch, because the SDT generator uses them as slots.
    m_PidTable[TS_NULL_PID] = sdtConversion ? 1 : 0;
    m_SdtConversion = sdtConversion;
    m_ModType = modType;
}

void TsSplitter::InitDataPlpBegin(int, int, int serviceId, int pmtPid, int tsId, bool sdtConversion,
                                  int modType, const std::vector<int>& pids)
{
    // Has to come first: it creates a new PatInserter and clears the PID table, so a PAT or PMT
    // entry made earlier would be lost.
    Begin(sdtConversion, modType, pids);
    if (pmtPid >= 0 && pmtPid < 8192)
        m_PidTable[pmtPid] = 1;
    m_Pat->CreatePat(serviceId, pmtPid, tsId);
    m_ServiceId = serviceId;
}

// Matches on the service id, which is the EIT's table id extension, and on the transport stream
// and network ids. Actual and other tables of one kind map to the same new id: with newBase 0x60,
// both 0x53 and 0x63 give 0x63; with 0x50 both give 0x53.
bool TsSplitter::AddEitRules(int c, int a, int b, int d, int newId0x4E, int newBase)
{
    bool ok = m_EitConverter->AddConvertTable(0x4E, c, a, b, newId0x4E, ANY, d, ANY, true, true) == 1;
    // The call stands before "&& ok" so that the rule is still added after an earlier failure.
    ok = m_EitConverter->AddConvertTable(0x4F, c, a, b, newId0x4E, ANY, d, ANY, true, true) == 1 && ok;
    for (int i = 0x50; i <= 0x5F; ++i)
    {
        const int n = newBase + i - 0x50;
        ok = m_EitConverter->AddConvertTable(i, c, a, b, n, ANY, d, ANY, true, true) == 1 && ok;
        ok = m_EitConverter->AddConvertTable(i + 16, c, a, b, n, ANY, d, ANY, true, true) == 1 && ok;
    }
    return ok;
}

int TsSplitter::InitDataPlpNext(int a, int b, int c, int, int d, int loopLength, const uint8_t* loop)
{
    const bool own = c == m_ServiceId;
    bool ok = true;
    // DVB-C2 also describes foreign services, as other (0x46). DVB-T2 registers them as disabled
    // sub-tables, which keep their place in the SDT cycle.
    if (own || m_ModType == MOD_DVBC2)
    {
        const int g = own ? 0x42 : 0x46;
        if (m_SdtConversion)
        {
            ok = m_SdtConverter->AddConvertTable(0x42, a, b, ANY, g, d, ANY, ANY, true, true) == 1;
            ok = m_SdtConverter->AddConvertTable(0x46, a, b, ANY, g, d, ANY, ANY, true, true) == 1 && ok;
        }
        else
            ok = m_SdtIns->AddSdtSubtable(own, b, d, loopLength, loop) == 1;
    }
    else
        ok = m_SdtIns->AddSdtSubtable(false, -1, -1, 0, nullptr) == 1;
    if (m_ModType == MOD_DVBT2)
        return ok ? 1 : 0;
    ok = AddEitRules(c, a, b, d, own ? 0x4E : 0x4F, own ? 0x50 : 0x60) && ok;
    return ok ? 1 : 0;
}

int TsSplitter::InitDataPlpEnd()
{
    if (m_ModType == MOD_DVBT2)
        return 1;
    // Fallbacks that keep the EIT sections of unnamed services which are already marked other.
    // Actual tables (0x4E, 0x50 to 0x5F) get no such rule.
    bool ok = m_EitConverter->AddConvertTable(0x4F, ANY, ANY, ANY, ANY, ANY, ANY, ANY, true, true) == 1;
    for (int i = 0x60; i <= 0x6F; ++i)
        ok = m_EitConverter->AddConvertTable(i, ANY, ANY, ANY, ANY, ANY, ANY, ANY, true, true) == 1 && ok;
    ok = m_SdtConverter->AddConvertTable(ANY, ANY, ANY, ANY, ANY, ANY, ANY, ANY, true, true) == 1 && ok;
    return ok ? 1 : 0;
}

int TsSplitter::InitCommonPlpBegin(bool sdtConversion, int modType, const std::vector<int>& pids)
{
    Begin(sdtConversion, modType, pids);
    // Drops the service id of an earlier data PLP set-up.
    m_ServiceId = -1;
    return 1;
}

int TsSplitter::InitCommonPlpNext(int a, int b, int c, int, int d, int loopLength, const uint8_t* loop)
{
    if (m_ModType == MOD_DVBC2)
        return 1;
    bool ok = AddEitRules(c, a, b, d, 0x4F, 0x60);
    if (m_SdtConversion)
    {
        ok = m_SdtConverter->AddConvertTable(0x42, a, b, ANY, 0x46, d, ANY, ANY, true, true) == 1 && ok;
        ok = m_SdtConverter->AddConvertTable(0x46, a, b, ANY, 0x46, d, ANY, ANY, true, true) == 1 && ok;
    }
    else
        ok = m_SdtIns->AddSdtSubtable(false, b, d, loopLength, loop) == 1 && ok;
    return ok ? 1 : 0;
}

int TsSplitter::InitCommonPlpEnd()
{
    if (m_ModType == MOD_DVBC2)
        return 1;
    bool ok = true;
    // Turns the actual SDT of any transport stream without its own rule into other. It is added
    // after the specific rules and ahead of the all-ANY rule below, which would keep 0x42.
    if (m_SdtConversion)
        ok = m_SdtConverter->AddConvertTable(0x42, ANY, ANY, ANY, 0x46, ANY, ANY, ANY, true, true) == 1;
    ok = m_EitConverter->AddConvertTable(0x4F, ANY, ANY, ANY, ANY, ANY, ANY, ANY, true, true) == 1 && ok;
    for (int i = 0x60; i <= 0x6F; ++i)
        ok = m_EitConverter->AddConvertTable(i, ANY, ANY, ANY, ANY, ANY, ANY, ANY, true, true) == 1 && ok;
    ok = m_SdtConverter->AddConvertTable(ANY, ANY, ANY, ANY, ANY, ANY, ANY, ANY, true, true) == 1 && ok;
    return ok ? 1 : 0;
}

int TsSplitter::Split(uint8_t* buffer, int length, int packetSize)
{
    if (buffer == nullptr || (packetSize != 188 && packetSize != 204))
        return 0;
    // With length 500 and packetSize 188, the packets at 0 and 188 are processed and the last 124
    // bytes stay untouched.
    for (int off = 0; off + packetSize <= length; off += packetSize)
    {
        uint8_t* pkt = buffer + off;
        const int pid = TsPid(pkt);
        if (pkt[0] == 0x47 && m_PidTable[pid] != 0)
            continue;
        // Recorded now because the handlers may rewrite the header. A packet that was already null
        // keeps its trailing 16 bytes.
        const bool wasNull = pkt[0] == 0x47 && pid == TS_NULL_PID;
        if (pkt[0] != 0x47)
            BlankTsPacket(pkt, packetSize);
        else if (pid == 0)
            m_Pat->ReplacePat(pkt);
        else if (pid == 0x0011)
        {
            if (m_SdtConversion)
                m_SdtConverter->ConvertTable(pkt);
            else
                m_SdtIns->ReplaceSdt(pkt);
        }
        else if (pid == TS_NULL_PID)
            m_SdtIns->ReplaceSdt(pkt);
        else if (pid == 0x0012)
            m_EitConverter->ConvertTable(pkt);
        else
            BlankTsPacket(pkt, packetSize);
        // The 16 bytes after a 204-byte packet's first 188 go with a blanking.
        if (packetSize == 204 && !wasNull && TsPid(pkt) == TS_NULL_PID)
            std::memset(pkt + 188, 0, 16);
    }
    return 0;
}
