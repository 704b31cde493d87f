// Section and packet builders for the PSI tests, and libdvbpsi as an
// independent parser of what the library produces.
#ifndef NURVO_SOFTMODEM_TESTS_PSITESTHELPERS_H
#define NURVO_SOFTMODEM_TESTS_PSITESTHELPERS_H

#include <cstdint>
#include <functional>
#include <vector>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/eit.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/sdt.h>

using Packet = std::vector<uint8_t>;

// CRC-32/MPEG-2 bit by bit: the reference the library's table is checked
// against.
uint32_t RefCrc32(const uint8_t* data, size_t length);
// True when the CRC at the end of a whole section checks.
bool SectionCrcOk(const std::vector<uint8_t>& section);

// A long-form section: table id, extension (bytes 3-4), version 0, current,
// section 0 of 0, then body, then the CRC.
std::vector<uint8_t> MakeSection(int tableId, int extension, const std::vector<uint8_t>& body);
// An EIT present/following-like section with keys service id (3-4),
// transport stream id (8-9) and original network id (10-11).
std::vector<uint8_t> MakeEitSection(int tableId, int serviceId, int tsId, int onid, int padding = 0);
// An SDT section of tsId/onid with one service entry.
std::vector<uint8_t> MakeSdtSection(int tableId, int tsId, int onid, int serviceId);
// Packets of one PID carrying the sections back to back, 0xFF stuffing at the
// end, continuity counters from cc.
std::vector<Packet> Packetize(int pid, const std::vector<std::vector<uint8_t>>& sections, int cc = 0);
Packet PayloadPacket(int pid, int cc, bool pusi, uint8_t fill);
Packet NullPacket();
int PidOf(const Packet& p);
bool IsNull(const Packet& p);
// The sections found in a run of packets of one PID (pointer fields
// followed, continuity not checked).
std::vector<std::vector<uint8_t>> Sections(const std::vector<Packet>& packets);

// libdvbpsi decoders for one kind of table each; every call takes a fresh
// decoder.
struct PsiParsed
{
    bool seen = false;
    int tableId = -1;
    int extension = -1;     // ts id (PAT, SDT), program (PMT), service (EIT)
    int networkId = -1;     // SDT, EIT original network id
    int tsId = -1;          // EIT
    int pcrPid = -1;        // PMT
    std::vector<std::pair<int, int>> entries;   // PAT programs, PMT (type, pid), SDT (service, 0)
};
PsiParsed ParsePat(const std::vector<Packet>& packets);
PsiParsed ParsePmt(const std::vector<Packet>& packets, int program);
PsiParsed ParseSdt(const std::vector<Packet>& packets);
PsiParsed ParseEit(const std::vector<Packet>& packets);

#endif // NURVO_SOFTMODEM_TESTS_PSITESTHELPERS_H
