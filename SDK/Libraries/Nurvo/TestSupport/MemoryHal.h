// A hardware layer for tests: a KyHal whose six register windows (general,
// Rx, Tx, Mod, Rf, Gps) are plain memory and whose driver properties come from
// a table. Every window access is logged; reads can be scripted and accesses
// made to fail. The operations a family must supply and that have no window
// answer NURVO_E_NOT_SUPPORTED.
#ifndef NURVO_TESTSUPPORT_MEMORYHAL_H
#define NURVO_TESTSUPPORT_MEMORYHAL_H

#include "Hal/KyHal.h"
#include "Hal/KyHalUnsupported.h"
#include "Hal/RegBlock.h"

#include <array>
#include <deque>
#include <map>
#include <string>
#include <vector>

class MemoryHal : public KyHal
{
public:
    enum Window { GENERAL, RX, TX, MOD, RF, GPS, WINDOW_COUNT };
    enum AccessKind { READ, WRITE, READ_MASKED, WRITE_MASKED };
    struct Access
    {
        Window m_Window;
        AccessKind m_Kind;
        uint32_t m_Offset;
        uint32_t m_Mask;   // masked accesses
        uint32_t m_Shift;  // masked accesses
        uint32_t m_Value;  // written value, or the value a read delivered
    };
    static constexpr uint32_t WINDOW_SIZE = 0x100;

    MemoryHal();

    // Register contents, without logging.
    uint32_t Reg(Window window, uint32_t offset) const;
    void SetReg(Window window, uint32_t offset, uint32_t value);

    // Values that the next reads of one register find there, one per read,
    // before the register holds its last written contents again.
    void ScriptReads(Window window, uint32_t offset, std::vector<uint32_t> values);

    // The access with this index, counted from now (0 = the next one), fails
    // with the code and changes nothing.
    void FailAccess(int index, NURVO_RESULT code);

    // Model a family whose masked write ORs in the whole shifted value, bits
    // beyond the field included.
    bool m_LooseMaskedWrite = false;

    const std::vector<Access>& Accesses() const { return m_Accesses; }
    std::vector<Access> AccessesOf(AccessKind kind) const;
    void ClearAccesses() { m_Accesses.clear(); }

    // Driver properties answered by PropertyGet (value form); a missing name
    // answers NURVO_E_NOT_FOUND.
    void SetProperty(const std::string& name, uint64_t value) { m_Properties[name] = value; }
    void FailProperty(const std::string& name, NURVO_RESULT code) { m_PropertyFailures[name] = code; }
    const std::vector<std::string>& PropertiesRead() const { return m_PropertiesRead; }
    const std::vector<KyPropScope>& PropertyScopes() const { return m_PropertyScopes; }

    // Replaces the demodulation-service client; the layer owns the new one.
    void SetDemodSvcClient(IDemodService* client);

    using KyHal::m_TimeStamp64;
    using KyHal::m_SdiTime;
    using KyHal::m_DvbRaw10B;
    using KyHal::m_HasGpsRegs;
    using KyHal::m_TxOnTime;
    using KyHal::m_LoopBack32bTx;
    using KyHal::m_LoopBack32bRx;
    using KyHal::m_HwSupportsTxNull;
    using KyHal::m_RxFifoMaxSize;
    using KyHal::m_TxFifoMaxSize;
    using KyHal::m_TypeNumber;
    using KyHal::m_DeviceId;
    using KyHal::m_ModTypeShortFieldModels;
    using KyHal::m_ModTypeWideFieldModel;

    // Register windows
    using KyHal::RegRead;
    using KyHal::RegReadMasked;
    using KyHal::RegWrite;
    using KyHal::RegWriteMasked;
    NURVO_RESULT RegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                               uint32_t& value) override;
    NURVO_RESULT RegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                uint32_t value) override;
    NURVO_RESULT RxRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT RxRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT RxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;
    NURVO_RESULT TxRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT TxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT TxRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT TxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;
    NURVO_RESULT ModRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT ModRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t& value) override;
    NURVO_RESULT ModRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT ModRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                   uint32_t value) override;
    NURVO_RESULT RfRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RfRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT RfRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT RfRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;
    NURVO_RESULT GpsRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT GpsRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t& value) override;
    NURVO_RESULT GpsRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT GpsRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                   uint32_t value) override;

    // Driver properties
    NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType type,
                             uint64_t& value) override;

    // Everything else a family supplies
#define UNSUPPORTED { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Clone(IKyHal*&, int, bool) override UNSUPPORTED
    NURVO_RESULT Open(int, int, bool) override UNSUPPORTED
    NURVO_RESULT Close() override UNSUPPORTED
    KYHAL_DRIVER_OPS_NOT_SUPPORTED
    NURVO_RESULT PropertyGet(const char*, KyPropScope, char*, int&) override UNSUPPORTED
    NURVO_RESULT VpdMaxItemLength() override UNSUPPORTED
    NURVO_RESULT VpdIntMaxItemLength() override UNSUPPORTED
    NURVO_RESULT GetTable(KyPropScope, const char*, uint32_t, _KyTableEntry*, uint32_t&) override UNSUPPORTED
    NURVO_RESULT NwMacAddressGet(int, uint8_t*) override UNSUPPORTED
    NURVO_RESULT NwRxIpParsSet(int, KyIpPars2*) override UNSUPPORTED
    NURVO_RESULT Read(char*, int, int*) override UNSUPPORTED
    NURVO_RESULT Write(char*, int, int*) override UNSUPPORTED
#undef UNSUPPORTED

private:
    NURVO_RESULT DoRead(Window window, uint32_t offset, uint32_t& value);
    NURVO_RESULT DoWrite(Window window, uint32_t offset, uint32_t value);
    NURVO_RESULT DoReadMasked(Window window, uint32_t offset, uint32_t mask, uint32_t shift,
                              uint32_t& value);
    NURVO_RESULT DoWriteMasked(Window window, uint32_t offset, uint32_t mask, uint32_t shift,
                               uint32_t value);
    // Counts the access and checks its offset; the failure code when the
    // access is not to happen.
    NURVO_RESULT Admit(uint32_t offset);
    RegBlock Block(Window window) const;
    // The register's contents, or the next scripted value (which it keeps).
    uint32_t Load(Window window, uint32_t offset);

    std::array<std::array<uint32_t, WINDOW_SIZE / 4>, WINDOW_COUNT> m_Memory{};
    std::map<std::pair<int, uint32_t>, std::deque<uint32_t>> m_ScriptedReads;
    std::vector<Access> m_Accesses;
    int m_FailIndex = -1;
    NURVO_RESULT m_FailCode = NURVO_OK;
    std::map<std::string, uint64_t> m_Properties;
    std::map<std::string, NURVO_RESULT> m_PropertyFailures;
    std::vector<std::string> m_PropertiesRead;
    std::vector<KyPropScope> m_PropertyScopes;
};

#endif // NURVO_TESTSUPPORT_MEMORYHAL_H
