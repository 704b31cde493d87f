// Turns a copy of a transport stream into the stream of one PLP, in place and
// packet by packet: the PLP's PIDs pass, a data PLP gets its own one-program
// PAT, SDT and EIT sections are rewritten (or SDTs regenerated) so that the
// PLP describes itself as actual and the others as other, and every other
// packet becomes a null packet so that the stream keeps its rate.
#ifndef NURVO_SOFTMODEM_TSSPLITTER_H
#define NURVO_SOFTMODEM_TSSPLITTER_H

#include "SoftModem/PatInserter.h"
#include "SoftModem/SdtTableIns.h"
#include "SoftModem/TableConverter.h"

#include <memory>
#include <vector>

class TsSplitter
{
public:
    TsSplitter();
    virtual ~TsSplitter();

    // The data PLP of serviceId: the listed PIDs and the PMT PID pass, null
    // packets pass exactly with SDT conversion; its PAT is serviceId -> pmtPid
    // in the transport stream tsId. modType: 11 DVB-T2, 52 DVB-C2.
    void InitDataPlpBegin(int, int, int serviceId, int pmtPid, int tsId, bool sdtConversion, int modType,
                          const std::vector<int>& pids);
    // One call per service of the input; 1 when every rule and sub-table was
    // accepted, else 0.
    int InitDataPlpNext(int tsId, int onid, int serviceId, int, int newTsId, int loopLength,
                        const uint8_t* loop);
    int InitDataPlpEnd();
    // The common PLP: the listed PIDs pass, no PAT. Returns 1.
    int InitCommonPlpBegin(bool sdtConversion, int modType, const std::vector<int>& pids);
    int InitCommonPlpNext(int tsId, int onid, int serviceId, int, int newTsId, int loopLength,
                          const uint8_t* loop);
    int InitCommonPlpEnd();
    // Every PID passes.
    void PassAll();
    // Processes length bytes as packets of packetSize (188 or 204) in place;
    // a trailing part packet is left alone. The result carries no information.
    int Split(uint8_t* buffer, int length, int packetSize);

private:
    void Begin(bool sdtConversion, int modType, const std::vector<int>& pids);
    // Adds the rules of one EIT table id pair (i and i + 16) for a service.
    bool AddEitRules(int c, int a, int b, int d, int newId0x4E, int newBase);

    std::unique_ptr<TableConverter> m_EitConverter;
    int m_ModType;
    int m_ServiceId;
    std::unique_ptr<PatInserter> m_Pat;
    uint8_t m_PidTable[8192];
    std::unique_ptr<TableConverter> m_SdtConverter;
    std::unique_ptr<SdtTableIns> m_SdtIns;
    bool m_SdtConversion;
};

#endif // NURVO_SOFTMODEM_TSSPLITTER_H
