// Software modulation of several input streams (PLPs, layers, ISDB-T
// streams) into one signal with the modulation kit. Each input index has a
// FIFO the application writes transport-stream bytes or time-stamped packets
// into; a modulation thread feeds the kit from the FIFOs and hands the kit's
// output to an output function as KyVirtualOutData blocks (I/Q, T2-MI, L3).
#ifndef NURVO_SOFTMODEM_MPLPSWMOD_H
#define NURVO_SOFTMODEM_MPLPSWMOD_H

#include "Modulation/ModPars.h"
#include "SoftModem/T2MiPostProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <dvbmd.h>

class IXpThread;
class IXpCritSec;
class IsdbtMux;
class TsSplitter;

class MplpSwMod
{
public:
    // Ring size of a FIFO; four bytes always stay free.
    static constexpr int FIFO_SIZE = 2097152;
    // Packet record: 32-bit payload length, 4 reserved bytes, 64-bit
    // numerator and 64-bit denominator of the packet's time value.
    static constexpr int PACKET_HDR_SIZE = 24;
    static constexpr int MAX_PACKET_SIZE = 65802;
    static constexpr int GSE_MAX_SIZE = 4008;
    static constexpr int ISDBS3_PACKET_SIZE = 5810;
    static constexpr int MAX_FIFOS = 256;
    static constexpr int MAX_STREAMS = 255;

    // FIFO data types; -1 for an index no input uses.
    enum FifoType { FIFO_UNUSED = -1, FIFO_TS188 = 0, FIFO_TS204 = 1, FIFO_GSE = 2, FIFO_ALP = 3,
                    FIFO_ISDBS3 = 4 };

    MplpSwMod();
    virtual ~MplpSwMod();
    MplpSwMod(const MplpSwMod&) = delete;
    MplpSwMod& operator=(const MplpSwMod&) = delete;

    // Set-up (idle only: NURVO_E_NOT_IDLE while running).
    NURVO_RESULT SetModControl(int modType, void* record, int typeNumber);
    NURVO_RESULT SetOutputFunc(pKyVirtualOutFunc func, void* context);
    NURVO_RESULT GetModControl(int& modType, void*& record) const;
    // True when caps holds the transmit capability of the set standard.
    bool IsModTypeSupported(const KyCaps& caps) const;

    NURVO_RESULT Start();
    // Ends the thread, releases writers blocked in the write calls, then
    // frees the FIFOs. NURVO_OK also when not running.
    NURVO_RESULT Stop();
    bool IsRunning() const { return m_Started.load(); }

    // Data (running only: NURVO_E_IDLE otherwise). Write blocks in 10 ms
    // steps while the FIFO is full; a stop that leaves bytes unwritten gives
    // NURVO_E_CANCELLED.
    NURVO_RESULT Write(int fifo, char* buffer, int numBytes);
    NURVO_RESULT WritePacket(int fifo, char* buffer, int numBytes, const KyFraction& time);
    NURVO_RESULT GetFifoSize(int fifo, int& size) const;
    NURVO_RESULT GetFifoFree(int fifo, int& free) const;
    NURVO_RESULT GetFifoLoad(int fifo, int& load) const;
    NURVO_RESULT ClearFifo();
    NURVO_RESULT ClearFifo(int fifo);

    NURVO_RESULT GetFlags(int& status, int& latched) const;
    NURVO_RESULT ClearFlags(int flags);

    // Status of the running modulator; null records give NURVO_E_INVALID_ARG.
    NURVO_RESULT GetModStatus(KyDvbC2ModStatus* status);
    NURVO_RESULT GetModStatus(KyDvbS2ModStatus* status);
    NURVO_RESULT GetModStatus(KyDvbT2ModStatus* status);
    NURVO_RESULT GetModStatus(KyDvbT2ModStatus* status, KyDvbT2ModStatus* status2);

    // ATSC 3.0 time information, applied by the modulation thread.
    NURVO_RESULT SetTimeInfo(KyTimeOfDay time);
    NURVO_RESULT SetChannelModelling(bool enable, KyCmPars& pars, int output);

    // Kit and re-multiplexer callbacks (context: the MplpSwMod).
    static void MplpSwmWriteSyms(void* context, const unsigned char* data, int length, const RvMetaData* meta);
    static int ReadPacketData(void* context, int stream, unsigned char* buffer, int maxLen, RvFrac now);
    static void WriteT2MiData(void* context, const uint8_t* data, int length, long long time);
    static void WriteIsdbtMuxData(void* context, uint8_t* data, int length);

    // Read access for checks.
    int NumFifos() const { return m_NumFifos; }
    int FifoType(int fifo) const;
    int NumInputs() const { return m_NumInputs; }
    int NumOutputs() const { return m_NumOutputs; }
    int NumSimOutputs() const { return m_NumSimOutputs; }
    int OutDataType() const { return m_OutDataType; }
    int KitPacketSize() const { return m_KitPacketSize; }
    int StreamId(int stream) const;
    ModPars& Model() { return m_ModPars; }

private:
    friend class MplpSwModTestAccess;

    struct MplpFifo
    {
        int m_NumReaders = 0;
        uint8_t* m_pStart = nullptr;
        uint8_t* m_pEnd = nullptr;
        int m_Size = 0;
        // Positions are offsets into the ring, each stored only by its owner.
        std::atomic<int> m_pRead[MAX_FIFOS];
        std::atomic<int> m_pWrite{0};
        // The ring's owner is the one writer at a time; int counts callers.
        MplpFifo();
        ~MplpFifo();
        int Load(int reader) const;
        int MaxLoad() const;
        int Room() const;
        // Copies up to n bytes (at most the room); returns the bytes copied.
        int Put(const uint8_t* data, int n);
        // Copies n bytes from the reader's position without moving it.
        void Peek(int reader, uint8_t* out, int n) const;
        void Skip(int reader, int n);
        void Reset();
    };

    struct MplpInput
    {
        std::unique_ptr<TsSplitter> m_pSplitter;
        uint8_t m_Staging[4096];
        int m_StagedBytes = 0;
        int m_StagedPos = 0;
        int m_FifoIdx = 0;
        int m_ReaderIdx = 0;
        int m_PacketSize = 188;
        int m_StreamId = 0;
        KyFraction m_Schedule{0, 1};
        KyFraction m_PrevNow{-1, 1};
        KyFraction m_LastNow{0, 1};
        MplpInput();
        ~MplpInput();
    };

    NURVO_RESULT Init();
    void Uninit();
    NURVO_RESULT CreateFifoAndLayers(KyPlpInpPars* inputs, int n);
    NURVO_RESULT InitChannelSimulation();
    NURVO_RESULT InitDvbT2MisoSim();
    NURVO_RESULT InitT2MiOutput();
    static void DoModulateBegin(void* context);
    void DoModulate();
    bool RefillStaging(MplpInput& in);
    bool OfferToKit(int stream, const uint8_t* data, int length, int& consumed);
    void UpdateStatus(bool progress);
    int ReadPacket(int stream, uint8_t* buffer, int maxLen, const KyFraction& now);
    void Deliver(KyVirtualOutData& data);
    // Copies into a FIFO, waiting in 10 ms steps while full; false when a
    // stop ended the wait with bytes left.
    bool PutBlocking(int fifo, const uint8_t* data, int n);
    NURVO_RESULT CheckAlpLength(const uint8_t* p, int numBytes) const;
    // Writer admission: a data call counts itself in before it touches a
    // FIFO and out when done; Stop waits for the count to reach zero.
    bool EnterWriter() const;
    void LeaveWriter() const;
    // A per-FIFO accessor inside the writer admission: `access` gets the FIFO
    // when the index is valid; NURVO_E_INVALID_FIFO_IDX otherwise or while
    // the modulator is not running.
    template <class Access>
    NURVO_RESULT AccessFifo(int fifo, Access access) const;
    int DoMuxBytes(int fifo) const;
    bool IsDoMux(int fifo) const;
    // The DVB-C2 and DVB-S2 status: progress flag and two words.
    template <class Status>
    NURVO_RESULT ReadTwoWordStatus(bool standard, Status* status, const long long* words);

    ModPars m_ModPars;
    int m_NumOutputs;
    int m_NumSimOutputs;
    int m_OutDataType;
    int m_StreamIds[512];
    void* m_pTpContext;
    pKyTpWriteDataFunc m_pTpCallback;
    T2MiPostProcessor m_T2MiPost;
    int m_NumFifos;
    std::vector<std::unique_ptr<MplpFifo>> m_pFifos;
    std::vector<int> m_pFifoTypes;
    std::vector<std::unique_ptr<IsdbtMux>> m_pIsdbtMux;
    long long m_C2Status[2];
    long long m_S2Status[2];
    long long m_T2Status[2][5];
    float m_T2StatusValue[2];
    std::atomic<bool> m_NoProgress;
    std::atomic<bool> m_StatusReading;
    std::atomic<bool> m_StatusWriting;
    int m_NumInputs;
    std::vector<std::unique_ptr<MplpInput>> m_pInputs;
    RvState* m_hMod;
    int m_KitPacketSize;
    std::atomic<bool> m_Started;
    std::atomic<bool> m_Stop;
    IXpThread* m_pThread;
    IXpCritSec* m_pLock;
    std::atomic<bool> m_CmChanged;
    std::atomic<bool> m_TimeChanged;
    KyTimeOfDay m_TimeInfo;
    void* m_pOutContext;
    pKyVirtualOutFunc m_pOutFunc;
    mutable std::atomic<int> m_ActiveWriters;
    // DVB-T2 two-transmitter simulation set up for the kit block.
    bool m_MisoSim;
    // Re-multiplexer output context per FIFO.
    struct MuxTarget
    {
        MplpSwMod* m_pOwner;
        int m_Fifo;
        bool m_Cancelled;
    };
    std::vector<MuxTarget> m_MuxTargets;
    // A status update skipped for a reader (modulation thread only).
    bool m_StatusPending;
    bool m_PendingProgress;
};

#endif // NURVO_SOFTMODEM_MPLPSWMOD_H
