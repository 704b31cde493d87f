// The tests' view of the multi-stream modulator's inside: FIFOs built
// without the kit, a running state without a thread, the packet reader.
#ifndef NURVO_SOFTMODEM_TESTS_MPLPSWMODTESTACCESS_H
#define NURVO_SOFTMODEM_TESTS_MPLPSWMODTESTACCESS_H

#include "Modulation/IsdbtMux.h"
#include "SoftModem/MplpSwMod.h"

#include <vector>

class MplpSwModTestAccess
{
public:
    explicit MplpSwModTestAccess(MplpSwMod& m) : m_M(m) {}
    NURVO_RESULT Create(std::vector<KyPlpInpPars> inputs)
    {
        return m_M.CreateFifoAndLayers(inputs.empty() ? nullptr : inputs.data(), static_cast<int>(inputs.size()));
    }
    // Data calls accepted as if the modulator ran (no thread).
    void SetRunning() { m_M.m_Stop = false; m_M.m_Started = true; }
    int ReadPacket(int stream, unsigned char* buffer, int maxLen, const KyFraction& now)
    {
        return m_M.ReadPacket(stream, buffer, maxLen, now);
    }
    NURVO_RESULT CheckAlp(const std::vector<unsigned char>& packet)
    {
        return m_M.CheckAlpLength(packet.data(), static_cast<int>(packet.size()));
    }
    int ReaderIdx(int stream) const { return m_M.m_pInputs[static_cast<size_t>(stream)]->m_ReaderIdx; }
    int ReaderLoad(int stream) const
    {
        const auto& in = *m_M.m_pInputs[static_cast<size_t>(stream)];
        return m_M.m_pFifos[static_cast<size_t>(in.m_FifoIdx)]->Load(in.m_ReaderIdx);
    }
    // Moves a stream's reader on by n bytes, as the modulation thread would.
    void Skip(int stream, int n)
    {
        const auto& in = *m_M.m_pInputs[static_cast<size_t>(stream)];
        m_M.m_pFifos[static_cast<size_t>(in.m_FifoIdx)]->Skip(in.m_ReaderIdx, n);
    }
    KyFraction Schedule(int stream) const { return m_M.m_pInputs[static_cast<size_t>(stream)]->m_Schedule; }
    int NumReaders(int fifo) const { return m_M.m_pFifos[static_cast<size_t>(fifo)]->m_NumReaders; }
    const IsdbtMux& Mux(int fifo) const { return *m_M.m_pIsdbtMux[static_cast<size_t>(fifo)]; }
    RvState* Kit() const { return m_M.m_hMod; }
    bool FifoAllocated(int fifo) const { return m_M.m_pFifos[static_cast<size_t>(fifo)]->m_pStart != nullptr; }

private:
    MplpSwMod& m_M;
};

#endif
