// The buffer of one modulator input path: the application's stream (or
// records of data packets) waits here for the modulation thread, and the
// balance accounting reports a transport-stream FIFO load as if the device
// held one.
//
// Records (ATSC 3.0 STLTP, GSE-Lite HEM input) are a 32-byte header
// ('D', 'P', payload length 16-bit host order, 12 zero bytes, packet time
// numerator and denominator as signed 64-bit) and the payload.
#ifndef NURVO_SOFTMODEM_PREMODBUFFER_H
#define NURVO_SOFTMODEM_PREMODBUFFER_H

#include "Modulation/IsdbtMux.h"
#include "SoftModem/ModFifo.h"

#include <dvbmd.h>

class ModPars;

class PreModBuffer
{
public:
    static constexpr int RECORD_HEADER = 32;
    // The largest payload the modulation thread takes (header and payload in
    // its 64 KiB scratch area); longer records are refused at writing.
    static constexpr int MAX_RECORD_PAYLOAD = 65504;

    PreModBuffer();
    ~PreModBuffer();

    // 0, the re-multiplexer's failure for ISDB-T with re-multiplexing, or
    // 4126 when the kit cannot tell the path's output ratio.
    NURVO_RESULT Init(ModPars* pars, int path, KyFraction packingRatio);
    NURVO_RESULT AllocateBuffers(int size);
    NURVO_RESULT ReleaseBuffers();

    NURVO_RESULT Write(const uint8_t* data, int length);
    NURVO_RESULT WritePacket(const uint8_t* data, int length, KyFraction time);

    NURVO_RESULT GetFifoLoad(int& load, double secondsSinceRef);
    void CreateRefPt(int deviceLoad, RvState* kit);
    void TxSend2Hold(int deviceLoad);
    void TxIdle2Hold() { m_TxState = 2; }
    void TxHold2Send() { m_TxState = 3; }
    void UpdateBalancePreModWritten(int n);
    void UpdateBalanceHwOut(int n);
    void UpdateBalanceModSkipped(int n);
    NURVO_RESULT ComputeNewInRate();

    ModFifo& Fifo() { return m_Fifo; }
    // ISDB-T with re-multiplexing: the stream is re-multiplexed on its way
    // into the FIFO.
    bool Muxing() const { return m_Muxing; }
    IsdbtMux& Mux() { return m_Mux; }
    bool BalanceOn() const { return m_BalanceOn; }
    bool UsesRecords() const { return m_Records; }
    KyFraction InPerOutByte() const { return m_InPerOut; }
    KyFraction InPerKitByte() const { return m_InPerKit; }
    int TxState() const { return m_TxState; }

private:
    NURVO_RESULT WriteRecord(const uint8_t* data, int length, KyFraction time);
    static void WriteIsdbtMuxData(void* buffer, uint8_t* data, int length);
    void SetRefLoad(int deviceLoad);

    IsdbtMux m_Mux;
    bool m_Muxing;
    int m_TxState;
    ModPars* m_Pars;
    int m_Path;
    KyFraction m_InRate;
    KyFraction m_InPerOut;
    KyFraction m_InPerKit;
    ModFifo m_Fifo;
    int m_RefLoad;
    bool m_BalanceOn;
    KyFraction m_Balance;
    long long m_LastSkipped;
    int m_WrittenSinceRef;
    bool m_Records;
};

#endif // NURVO_SOFTMODEM_PREMODBUFFER_H
