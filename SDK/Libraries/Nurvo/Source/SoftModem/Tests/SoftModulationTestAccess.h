// The tests' view of the engine's inside.
#ifndef NURVO_SOFTMODEM_TESTS_SOFTMODULATIONTESTACCESS_H
#define NURVO_SOFTMODEM_TESTS_SOFTMODULATIONTESTACCESS_H

#include "SoftModem/SoftModulation.h"

// Forwards to the members of one engine. The setters write its fields directly in place of a run
// of SwmInit, so a test has to set whatever the function it calls will read.
class SoftModulationTestAccess
{
public:
    explicit SoftModulationTestAccess(SoftModulation& e) : m_E(e) {}
    NURVO_RESULT Setup(int code) { return m_E.SetupPacking(code); }
    NURVO_RESULT Allocate() { return m_E.AllocateOutput(); }
    // Fixes the start time as whole seconds plus a fraction, with the offset apart in nanoseconds.
    // Device and clock are left alone, unlike in SetSfnMetadata.
    void SetSfnMode1(KyFraction hwRate, long long startSec, KyFraction startFrac, long long offsetNs)
    {
        m_E.m_SfnEnabled = true;
        m_E.m_SfnMode = 1;
        m_E.m_HwSampleRate = hwRate;
        m_E.m_StartTimeSec = startSec;
        m_E.m_StartTimeFrac = startFrac;
        m_E.m_SfnTimeOffsetNs = offsetNs;
    }
    // The engine's own FIFO, not a copy: its load changes while the engine runs.
    ModFifo& OFifo() { return m_E.m_OFifo; }
    unsigned RefClkFreq() const { return m_E.m_RefClkFreq; }
    int ChunkSize() const { return m_E.m_ChunkSize; }
    int TransferSize() const { return m_E.m_TransferSize; }
    int TxState() const { return m_E.m_TxState; }
    // SFN from metadata (mode 2) at rate samples per second on a device.
    void SetSfnMetadata(IDevice* device, SoftModulation::UtcClock clock, long long allowedNs, long long offsetNs,
                        long long upConvNs)
    {
        m_E.m_Device = device;
        m_E.m_UtcClock = clock;
        m_E.m_SfnEnabled = true;
        m_E.m_SfnMode = 2;
        // At this fixed rate one sample lasts 1000 ns, which makes expected sample counts easy to
        // work out from the nanosecond arguments.
        m_E.m_HwSampleRate = KyFraction(1000000, 1);
        m_E.m_SfnAllowedDiffNs = allowedNs;
        m_E.m_SfnTimeOffsetNs = offsetNs;
        m_E.m_SfnUpConvDelayNs = upConvNs;
    }
    bool Block(const RvMetaData* meta, long long n, KyFraction& frac) { return m_E.SfnBlock(meta, n, frac); }
    bool BlockTime(const RvMetaData* meta, SoftModulation::SfnTime& t, bool& relative)
    {
        return m_E.SfnBlockTime(meta, t, relative);
    }
    SoftModulation::SfnTime StartRef() const { return m_E.m_StartRef; }
    bool Established() const { return m_E.m_RefEstablished; }
    void SetUtcClock(SoftModulation::UtcClock clock) { m_E.m_UtcClock = clock; }
    // One record path of the given parameters with a ring of size bytes,
    // modulated by kit (may be null).
    NURVO_RESULT SetupRecordPath(ModPars* pars, int size, RvState* kit)
    {
        // The path is initialised from the parameters before its ring is allocated; the result
        // returned is that of the allocation alone.
        m_E.m_Pars = pars;
        m_E.m_NumPaths = 1;
        m_E.m_Kit = kit;
        m_E.m_PreMod[0].Init(pars, 0, KyFraction(1, 1));
        return m_E.m_PreMod[0].AllocateBuffers(size);
    }
    // Only forgets the pointer and frees nothing; a kit passed in by a test remains the test's to
    // end.
    void DetachKit() { m_E.m_Kit = nullptr; }
    // The simulator settings of parameters, given to a kit.
    void InitRvPaths(ModPars* pars, RvState* kit)
    {
        m_E.m_Pars = pars;
        m_E.m_Kit = kit;
        m_E.m_NumPaths = 1;
        // The rate has to be in place before the call below, as no SwmInit has run to set it.
        m_E.m_HwSampleRate = KyFraction(10000000, 1);
        m_E.SwmInitRvPaths();
    }
    const std::vector<RvSimPath>& SimPaths() const { return m_E.m_SimPaths; }
    double SimSnr() const { return m_E.m_SimSnr; }
    PreModBuffer& PreMod() { return m_E.m_PreMod[0]; }
    // This and the next two work on path 0, the one that SetupRecordPath prepares.
    int ModDataPackets() { return m_E.SwmModDataPackets(0); }
    int ModDrm() { return m_E.SwmModDrm(0); }
    int ModIsdbS3() { return m_E.SwmModIsdbS3(0); }
    int StagedBytes() const { return m_E.m_StagedBytes; }

private:
    // A reference, so the engine must outlive this object.
    SoftModulation& m_E;
};

#endif
