// What a multi-PLP output channel holds while attached: the software
// modulator, the capabilities that decide what may be modulated and where it
// goes, and the output paths: 16-bit I/Q to a modulator port through the
// asynchronous writer, T2-MI or packed I/Q to an ASI or IP port through a
// staging ring, or the application's callback.
#ifndef NURVO_MODULATION_MPLPHELPER_H
#define NURVO_MODULATION_MPLPHELPER_H

#include "Modulation/AsyncWriter.h"
#include "Modulation/IqTsPacketizer.h"
#include "Modulation/ModPars.h"
#include "SoftModem/MplpSwMod.h"
#include "SoftModem/T2MiTsSync.h"

#include <cstdint>
#include <memory>

class OutpChannel;

// The port of a multi-PLP channel as its output paths see it: the facade's
// own operations, not the multi-PLP channel's, which refuse raw writes and
// rate changes.
class MplpPortAccess : public KyOutpChannel
{
public:
    explicit MplpPortAccess(KyOutpChannel* port) : m_pPort(port) {}

    NURVO_RESULT GetDescriptor(KyHwFuncDesc& desc) override
    {
        return m_pPort->KyOutpChannel::GetDescriptor(desc);
    }
    NURVO_RESULT GetFifoLoad(int& load, int subFifo = 0) override
    {
        return m_pPort->KyOutpChannel::GetFifoLoad(load, subFifo);
    }
    NURVO_RESULT GetFifoSize(int& size) override { return m_pPort->KyOutpChannel::GetFifoSize(size); }
    NURVO_RESULT GetTxControl(int& control) override
    {
        return m_pPort->KyOutpChannel::GetTxControl(control);
    }
    NURVO_RESULT SetModControl(KyIqDirectPars& pars) override
    {
        return m_pPort->KyOutpChannel::SetModControl(pars);
    }
    NURVO_RESULT SetTsRateBps(int rate) override { return m_pPort->KyOutpChannel::SetTsRateBps(rate); }
    NURVO_RESULT SetTxControl(int control) override
    {
        return m_pPort->KyOutpChannel::SetTxControl(control);
    }
    NURVO_RESULT SetTxMode(int txMode, int stuffMode) override
    {
        return m_pPort->KyOutpChannel::SetTxMode(txMode, stuffMode);
    }
    NURVO_RESULT Write(char* buffer, int numBytes, int flags = 0) override
    {
        return m_pPort->KyOutpChannel::Write(buffer, numBytes, flags);
    }

private:
    KyOutpChannel* m_pPort;
};

class MplpHelper
{
public:
    // Attached to a port: port gives the port's operations (GetDescriptor,
    // GetFifoLoad, GetFifoSize, GetTxControl, SetModControl with I/Q-direct
    // parameters, SetTsRateBps, SetTxControl, SetTxMode, Write); impl is
    // the port's implementation, or null.
    MplpHelper(std::unique_ptr<KyOutpChannel> port, OutpChannel* impl, const KyCaps& caps);
    // Attached virtually: every output block goes to the callback.
    MplpHelper(pKyVirtualOutFunc callback, void* context, const KyCaps& caps);
    ~MplpHelper();
    MplpHelper(const MplpHelper&) = delete;
    MplpHelper& operator=(const MplpHelper&) = delete;

    // Sets the standard and chooses the output path.
    NURVO_RESULT SetModControl(int modType, void* record);
    // 1 idle, 2 hold, 3 send.
    NURVO_RESULT SetTxControl(int txControl);
    NURVO_RESULT GetFlags(int& status, int& latched);
    NURVO_RESULT ClearFlags(int flags);

    MplpSwMod& SwMod() { return m_SwMod; }
    const KyCaps& Caps() const { return m_Caps; }
    bool IsVirtual() const { return m_pOutp == nullptr; }

    // Output functions (context: the helper). False: no room now, the
    // block is offered again.
    static bool WriteIqToOutp(void* context, KyVirtualOutData* data);
    static bool WriteT2MiToOutp(void* context, KyVirtualOutData* data);
    static bool WriteIqToTsOutp(void* context, KyVirtualOutData* data);

    // The staging ring of the transport-stream outputs, in bytes.
    int TsRingSize() const { return m_TsBufSize; }
    int TsRingLoad() const;
    int TsRingRoom() const;
    const T2MiTsSync& TsSync() const { return m_T2MiSync; }

private:
    NURVO_RESULT SetTsOutput(int modType, void* record);
    NURVO_RESULT SetIqOutput(int modType, void* record);
    int RollOffCode(int modType, void* record);
    NURVO_RESULT AllocTsRing(int size);
    void FreeTsRing();
    // Room in the port's FIFO, or -1 when it cannot be read.
    int PortRoom();
    // Writes the ring to the port when the port can take it all; false
    // leaves it as it is.
    bool FlushTsRing();
    // Writes bytes to the port; false when the port refused them.
    bool WriteToPort(const uint8_t* data, int n);
    // Appends to the ring; a full ring is written to the port first (the
    // caller made sure the port has room).
    void PutTs(const uint8_t* data, int n);
    // Makes sure need bytes can be staged: flushes the ring when they do not
    // fit; false when the port cannot take what that needs yet.
    bool MakeTsRoom(int need);
    void SyncTsRate(int flushed);

    std::unique_ptr<KyOutpChannel> m_pOutp;     // the port; null for a virtual attachment
    OutpChannel* m_pImpl;
    ModPars m_ModPars;
    MplpSwMod m_SwMod;
    KyCaps m_Caps;
    uint8_t* m_pTsBuf;
    uint8_t* m_pTsBufEnd;
    int m_TsBufSize;
    uint8_t* m_pTsRead;
    uint8_t* m_pTsWrite;
    T2MiTsSync m_T2MiSync;
    AsyncWriter* m_pWriter;
    IqTsPacketizer m_Packetizer;
};

#endif // NURVO_MODULATION_MPLPHELPER_H
