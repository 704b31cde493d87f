// Completes the T2-MI output of the kit: counts superframes across the T2-MI
// packets, inserts PAT, PMT and PCR packets at regular intervals while
// keeping the rate by dropping as many later null packets, and hands every
// resulting packet to a callback.
#ifndef NURVO_SOFTMODEM_T2MIPOSTPROCESSOR_H
#define NURVO_SOFTMODEM_T2MIPOSTPROCESSOR_H

#include "SoftModem/PatInserter.h"
#include "SoftModem/PcrInserter.h"
#include "SoftModem/PmtInserter.h"

class T2MiPostProcessor
{
public:
    // (context, 188-byte packet, 188, superframes counted so far)
    typedef void (*Callback)(void* context, const uint8_t* packet, int length, long long superframes);

    T2MiPostProcessor();
    virtual ~T2MiPostProcessor() {}

    // PAT and PMT (program 1) every tsRate / 15,040 + 1 packets unless
    // pmtPid is -1; PCR every 40 ms unless pcrPid is -1 or 0x1FFF; extraPid
    // (or -1) is a second PID of the output.
    void Init(int tsRate, bool dropNulls, int t2miPid, int extraPid, int pcrPid, int pmtPid);
    void SetCallback(Callback callback, void* context);
    // Processes length bytes as 188-byte packets; a trailing part packet is
    // left alone.
    void WriteT2Mi(const uint8_t* data, int length);
    long long SuperframeCount() const { return m_SuperframeCount; }

private:
    void CountSuperframes(const uint8_t* packet);
    // Feeds payload bytes [from, to) to the T2-MI packet parser.
    void ParseT2Mi(const uint8_t* packet, int from, int to);
    void WriteProcessedData(const uint8_t* packet);

    PatInserter m_Pat;
    int m_PatInterval;
    int m_PatCountdown;
    PcrInserter m_Pcr;
    PmtInserter m_Pmt;
    int m_PmtInterval;
    int m_PmtCountdown;
    int m_NullBudget;
    bool m_DropNulls;
    int m_T2MiPid;
    int m_ExtraPid;
    int m_LastSuperframe;       // -1 before the first
    int m_HeaderCollected;      // -1: not in step
    uint8_t m_Header[6];
    long long m_SuperframeCount;
    Callback m_Callback;
    void* m_Context;
    long long m_SkipBytes;      // payload and CRC of the current T2-MI packet still to pass
};

#endif // NURVO_SOFTMODEM_T2MIPOSTPROCESSOR_H
