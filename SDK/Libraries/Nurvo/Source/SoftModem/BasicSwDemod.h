// Lets a demodulator channel whose port delivers I/Q samples behave like a
// transport-stream input: owns a host demodulation engine, opens stream 1
// on it and packetises that stream into an 8 MiB receive FIFO.
#ifndef NURVO_BASICSWDEMOD_H
#define NURVO_BASICSWDEMOD_H

#include "SoftModem/SoftDemodulation.h"

#include <atomic>
#include <mutex>

// Sits between an engine that pushes and a caller that pulls. The engine hands over stream data
// and bit-rate changes through two static callbacks, and the caller takes bytes out through Read,
// with the FIFO in between. The FIFO positions, the flags and the rate are atomics, so both sides
// can share them across threads without a lock around each access, while m_ReadLock keeps a reset
// and a read apart. The demodulator and stream-selection calls steer the engine side, the latter
// through overloads told apart only by their parameter structure.
class BasicSwDemod
{
public:
    // Samples come from the hardware layer, or without one from readFunc.
    BasicSwDemod(IKyHal* hal, int typeNumber, SwDemodReadFunc readFunc = nullptr, void* readOpaque = nullptr);
    // Virtual, so deleting a derived object through a BasicSwDemod pointer runs the full chain of
    // destructors.
    virtual ~BasicSwDemod();
    // Copying is disabled because the object holds its engine and FIFO memory through raw
    // pointers; a member-wise copy would leave two objects claiming the same ones.
    BasicSwDemod(const BasicSwDemod&) = delete;
    BasicSwDemod& operator=(const BasicSwDemod&) = delete;

    // Receive side.
    NURVO_RESULT Read(char* buffer, int count);
    NURVO_RESULT GetFifoLoad(int& load);
    NURVO_RESULT GetMaxFifoSize(int& size);
    NURVO_RESULT GetRxMode(int& mode);
    NURVO_RESULT SetRxMode(int mode);
    NURVO_RESULT GetRxControl(int& control);
    NURVO_RESULT SetRxControl(int control);
    NURVO_RESULT GetFlags(int& status, int& latched);
    NURVO_RESULT ClearFlags(int mask);
    NURVO_RESULT Reset(int mode);
    NURVO_RESULT GetTsRateBps(int& bitRate);
    NURVO_RESULT GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk, int& asiInv);
    NURVO_RESULT GetDemodStatus(int& fLock, int& rLock, int& mer);

    // Demodulator side.
    NURVO_RESULT SetDemodControl(const KyDemodPars& pars, bool ifMode, double ifFreq, double sampleRate);
    NURVO_RESULT GetDemodControl(KyDemodPars& pars);
    NURVO_RESULT SetTunerFrequency(int64_t freq);
    NURVO_RESULT StopSwDemod();
    bool IsSupported(const KyDemodPars& pars) const;
    bool IsSwDemod() const;
    NURVO_RESULT SetSpectrumInversion(bool inv);
    NURVO_RESULT GetPars(int count, KyPar* pars);
    NURVO_RESULT SetPars(int count, KyPar* pars);
    // Unlike GetPars, count is a reference here, so the call can hand a number back to the caller.
    NURVO_RESULT GetSupportedPars(int& count, KyPar* pars);
    NURVO_RESULT GetStatistics(int count, KyStatistic* stats);
    NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats);

    // Stream selection.
    NURVO_RESULT SetStreamSelection(const KyAtscStreamSelPars& sel);
    NURVO_RESULT SetStreamSelection(const KyQamStreamSelPars& sel);
    NURVO_RESULT SetStreamSelection(const KyDvbSStreamSelPars& sel);
    NURVO_RESULT SetStreamSelection(const KyDvbTStreamSelPars& sel);
    NURVO_RESULT SetStreamSelection(const KyIsdbtStreamSelPars& sel);
    NURVO_RESULT SetStreamSelection(const KyDabEtiStreamSelPars& sel);
    NURVO_RESULT SetStreamSelection(const KyDabStreamSelPars& sel);
    NURVO_RESULT SetStreamSelection(const KyT2MiStreamSelPars& sel);
    NURVO_RESULT SetStreamSelection(const KyAtsc3StreamSelPars& sel);
    NURVO_RESULT SetStreamSelection(const KyDvbT2StreamSelPars& sel);
    NURVO_RESULT SetStreamSelection(const KyDvbC2StreamSelPars& sel);
    // There is no getter for the ATSC and QAM selections, so those two can be set but not read
    // back through this class.
    NURVO_RESULT GetStreamSelection(KyDvbSStreamSelPars& sel);
    NURVO_RESULT GetStreamSelection(KyDvbTStreamSelPars& sel);
    NURVO_RESULT GetStreamSelection(KyIsdbtStreamSelPars& sel);
    NURVO_RESULT GetStreamSelection(KyDabEtiStreamSelPars& sel);
    NURVO_RESULT GetStreamSelection(KyDabStreamSelPars& sel);
    NURVO_RESULT GetStreamSelection(KyT2MiStreamSelPars& sel);
    NURVO_RESULT GetStreamSelection(KyAtsc3StreamSelPars& sel);
    NURVO_RESULT GetStreamSelection(KyDvbT2StreamSelPars& sel);
    NURVO_RESULT GetStreamSelection(KyDvbC2StreamSelPars& sel);

    // Engine callbacks.
    static void WriteDataFunc(void* opaque, KyStreamSelPars& sel, const unsigned char* data, int length,
                              KyFractionInt64 time);
    // Static because the engine takes plain function pointers, which cannot carry an object; the
    // opaque argument has to bring the instance along.
    static void BitrateChangedFunc(void* opaque, KyStreamSelPars& sel, int bitRate);

    // Lends the pointer without giving up ownership, so the caller must not delete it. It is null
    // until an engine has been assigned.
    SoftDemodulation* Engine() const { return m_pSwDemod; }
    int PacketSize() const { return m_PacketSize; }
    // Sixteen bits wide, so the count wraps from 65535 to 0; compare two readings by their
    // uint16_t difference, not by size.
    uint16_t PacketCounter() const { return m_PacketCounter; }

private:
    void WriteData(const unsigned char* data, int length, KyFractionInt64 time);
    void WriteDataIntoFifo(const unsigned char* data, int length);
    void EmptyFifo();
    // Takes the selection as a stream type plus numWords plain integers, a form that suits
    // parameter structures of different shapes.
    NURVO_RESULT Select(KyStreamType type, const int* words, int numWords);
    NURVO_RESULT FirstPlpFromSignalling(int statisticId);
    NURVO_RESULT FindOpen(std::initializer_list<int> types, KyStreamSelPars& found);

    SoftDemodulation* m_pSwDemod = nullptr;
    int m_RxMode = 19;
    // 188 bytes is the length of a plain MPEG transport-stream packet.
    int m_PacketSize = 188;
    std::atomic<int> m_StatusFlags{0};
    std::atomic<int> m_LatchedFlags{0};
    IXpCritSec* m_pLock = nullptr;
    unsigned char* m_pFifoAlloc = nullptr;
    unsigned char* m_pFifoBase = nullptr;
    unsigned char* m_pFifoEnd = nullptr;
    // 8 x 1024 x 1024 bytes, which holds 44,620 whole packets of 188 bytes with 48 bytes left
    // over.
    int m_FifoSize = 8388608;
    // Being atomic protects each position by itself, not the pair: code that needs both must allow
    // for the other side moving between the two loads.
    std::atomic<unsigned char*> m_pFifoRead{nullptr};
    std::atomic<unsigned char*> m_pFifoWrite{nullptr};
    uint16_t m_PacketCounter = 0;
    std::atomic<int> m_TsRate{0};
    int64_t m_RefClkFreq = 54000000;
    // The reader's discipline: a reset empties the FIFO only between reads.
    std::mutex m_ReadLock;
};

#endif
