// Decouples the software modulator's thread from a modulator port: the
// producer drops 16-bit I/Q samples into a 1 MiB ring and never waits; the
// worker thread moves them to the port's FIFO in pieces of at least 256 KiB
// and whole sample pairs, and watches the port's FIFO for underflow.
#ifndef NURVO_MODULATION_ASYNCWRITER_H
#define NURVO_MODULATION_ASYNCWRITER_H

#include "Modulation/AsyncWorker.h"

#include <atomic>
#include <cstdint>

class AsyncWriter : public AsyncWorker
{
public:
    static constexpr int RING_SIZE = 1048576;
    static constexpr int MIN_PIECE = 262144;
    static constexpr int LOW_LOAD = 100000;
    // Flags: the port's FIFO runs low; a port write failed (the samples stay
    // in the ring and are offered again).
    static constexpr int FLAG_UNDERFLOW = 0x02;
    static constexpr int FLAG_WRITE_ERROR = 0x10;

    explicit AsyncWriter(KyOutpChannel* outp);
    ~AsyncWriter() override;

    bool ItemAvailable(int n) override;
    bool RoomAvailable(int n) override;
    void Worker() override;

    NURVO_RESULT Start();
    NURVO_RESULT Stop();
    // False, and nothing written, when the ring lacks room for len bytes.
    bool WriteSamps(const uint8_t* data, int len);
    NURVO_RESULT MplpGetFlags(int& status, int& latched);
    NURVO_RESULT MplpClearFlags(int flags);

    int Load() const;
    int Room() const;

private:
    KyOutpChannel* m_pOutp;
    uint8_t* m_pBuf;
    uint8_t* m_pBufEnd;
    int m_BufSize;
    std::atomic<uint8_t*> m_pRead;
    std::atomic<uint8_t*> m_pWrite;
    std::atomic<bool> m_Underflow;
    std::atomic<bool> m_UnderflowLatched;
    std::atomic<bool> m_WriteError;
    std::atomic<bool> m_WriteErrorLatched;
};

#endif
