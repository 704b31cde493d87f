// The layer over the driver instances of one card: the routing of every
// operation to the instance that serves it.
//
// - Channel operations go to the instance of the object's own port.
// - Device-wide operations go to the first instance.
// - Operations with a port argument go to the owner of that port, with the
//   port translated to the owner's driver port (-1 stays with the first
//   instance).
// - Operations with a sub-device argument go to that instance (-1: the
//   first) with the argument turned into the instance's own (-1).
// - Asynchronous requests go to the instance whose index they carry.
// A failure of the instance comes back unchanged.
#include "Hal/OrbMultiHal.h"

//-----------------------------------------------------------------------------
// Channel operations: the instance of the own port (the first instance for
// the whole card); the owner is itself a clone for its driver port.

NURVO_RESULT OrbMultiHal::VexorSendCommand(unsigned char* command, int commandLength, unsigned char* response, int& responseLength, int timeoutMs)
{
    // The lambda receives the chosen instance and captures the arguments by reference, so the
    // instance writes the response bytes and responseLength straight into the caller's storage.
    // The lambda's result is also the result of the method, so it has to run before the method
    // returns; stored for later, it would refer to parameters that no longer exist. The other
    // one-line forwards rest on the same rule.
    return OnOwnPort([&](OrbHal& hal) { return hal.VexorSendCommand(command, commandLength, response, responseLength, timeoutMs); });
}

// All four outputs are plain ints, so their order is the one thing that keeps them apart. An
// exchange inside the lambda would still compile.
NURVO_RESULT OrbMultiHal::VexorStatusGet(int& status1, int& status2, int& status3, int& status4)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.VexorStatusGet(status1, status2, status3, status4); });
}

// The setting is an int and travels as it is: a 2 arrives at the instance as 2 and is not folded
// into 1. No range check takes place at this level, here or in the other setters of this section.
NURVO_RESULT OrbMultiHal::HdAsiInvertRxSet(int invert)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdAsiInvertRxSet(invert); });
}

NURVO_RESULT OrbMultiHal::HdAsiInvertTxSet(int invert)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdAsiInvertTxSet(invert); });
}

NURVO_RESULT OrbMultiHal::HdAsiRxCtrlSet(int control)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdAsiRxCtrlSet(control); });
}

NURVO_RESULT OrbMultiHal::HdAsiRxInvGet(int& invert)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdAsiRxInvGet(invert); });
}

NURVO_RESULT OrbMultiHal::HdAsiRxPacketSizeGet(int& size)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdAsiRxPacketSizeGet(size); });
}

NURVO_RESULT OrbMultiHal::HdAsiTxCtrlSet(int control)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdAsiTxCtrlSet(control); });
}

NURVO_RESULT OrbMultiHal::HdFifoLoadGet(int& load)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdFifoLoadGet(load); });
}

NURVO_RESULT OrbMultiHal::HdFifoSizeGet(int& size)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdFifoSizeGet(size); });
}

NURVO_RESULT OrbMultiHal::HdFifoSizeMaxGet(int& size)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdFifoSizeMaxGet(size); });
}

// The size is not compared with what HdFifoSizeMaxGet reports. A caller that wants to stay within
// the limit asks for it first, on the same object, so that both calls concern the same port.
NURVO_RESULT OrbMultiHal::HdFifoSizeSet(int size)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdFifoSizeSet(size); });
}

// This one takes a bool as its second value, unlike the four configuration setters after it. An
// int given there collapses to true or false, so 5 arrives as true and the number is lost.
NURVO_RESULT OrbMultiHal::HdFrameConfig1Set(int value1, bool value2)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdFrameConfig1Set(value1, value2); });
}

NURVO_RESULT OrbMultiHal::HdFrameConfig2Set(int value1, int value2)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdFrameConfig2Set(value1, value2); });
}

NURVO_RESULT OrbMultiHal::HdFrameConfig3Set(int value1, int value2)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdFrameConfig3Set(value1, value2); });
}

NURVO_RESULT OrbMultiHal::HdFrameConfig4Set(int value1, int value2)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdFrameConfig4Set(value1, value2); });
}

NURVO_RESULT OrbMultiHal::HdFrameConfig5Set(int value1, int value2)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdFrameConfig5Set(value1, value2); });
}

NURVO_RESULT OrbMultiHal::HdGs29xxSpiRead(int reg, int& value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdGs29xxSpiRead(reg, value); });
}

NURVO_RESULT OrbMultiHal::HdGs29xxSpiWrite(int reg, int value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdGs29xxSpiWrite(reg, value); });
}

NURVO_RESULT OrbMultiHal::HdIoDirGet(int& dir)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdIoDirGet(dir); });
}

NURVO_RESULT OrbMultiHal::HdIoDirSet(int dir)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdIoDirSet(dir); });
}

NURVO_RESULT OrbMultiHal::HdIoEnable(bool enable)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdIoEnable(enable); });
}

// One driver call with the given state and no pulse: a caller that wants reset and release calls
// twice, first with true and then with false.
NURVO_RESULT OrbMultiHal::HdIoReset(bool reset)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdIoReset(reset); });
}

NURVO_RESULT OrbMultiHal::HdIoBypassEq(bool bypass)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdIoBypassEq(bypass); });
}

NURVO_RESULT OrbMultiHal::HdIoPortGet(int& port)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdIoPortGet(port); });
}

NURVO_RESULT OrbMultiHal::HdLedControl(int state)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdLedControl(state); });
}

NURVO_RESULT OrbMultiHal::HdRealign()
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdRealign(); });
}

NURVO_RESULT OrbMultiHal::HdRepeatFrame()
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdRepeatFrame(); });
}

NURVO_RESULT OrbMultiHal::HdRxClkDetGet(int& detected)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdRxClkDetGet(detected); });
}

NURVO_RESULT OrbMultiHal::HdRxLockGet(int& locked)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdRxLockGet(locked); });
}

NURVO_RESULT OrbMultiHal::HdRxTsRateBpsGet(int& rate)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdRxTsRateBpsGet(rate); });
}

NURVO_RESULT OrbMultiHal::HdRxTxControlGet(int& control)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdRxTxControlGet(control); });
}

// No copy of the control state is kept here. HdRxTxControlGet asks the instance again, so it
// reports the driver's view and not the last value set through this object.
NURVO_RESULT OrbMultiHal::HdRxTxControlSet(int control)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdRxTxControlSet(control); });
}

NURVO_RESULT OrbMultiHal::HdRxModeTsGet(int& mode)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdRxModeTsGet(mode); });
}

NURVO_RESULT OrbMultiHal::HdRxModeTsSet(int mode)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdRxModeTsSet(mode); });
}

// Begin, end and start addresses are three separate driver calls per section. Nothing here checks
// them against each other, so the caller has to supply a consistent set and watch the result of
// each call: a failure in the second leaves the first already applied.
NURVO_RESULT OrbMultiHal::HdSectionBeginAddrSet(int section, unsigned address)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdSectionBeginAddrSet(section, address); });
}

NURVO_RESULT OrbMultiHal::HdSectionEndAddrSet(int section, unsigned address)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdSectionEndAddrSet(section, address); });
}

NURVO_RESULT OrbMultiHal::HdSectionRowConfigSet(int section, int value1, int value2)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdSectionRowConfigSet(section, value1, value2); });
}

NURVO_RESULT OrbMultiHal::HdSectionStartAddrSet(int section, unsigned address)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdSectionStartAddrSet(section, address); });
}

NURVO_RESULT OrbMultiHal::HdTxNoEavEnable(bool enable)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdTxNoEavEnable(enable); });
}

NURVO_RESULT OrbMultiHal::HdTxNoSavEnable(bool enable)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdTxNoSavEnable(enable); });
}

NURVO_RESULT OrbMultiHal::HdTxTsRateGet(int& rate)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdTxTsRateGet(rate); });
}

NURVO_RESULT OrbMultiHal::HdTxTsRateSet(int rate)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdTxTsRateSet(rate); });
}

// The argument types convert into one another silently, so a shifted argument list still compiles.
// An int given for a flag becomes true or false, and a -1 given for value2 arrives as 4294967295
// with a 32-bit unsigned. Check the order against the declaration when changing a call.
NURVO_RESULT OrbMultiHal::HdMatrixStart(int64_t startFrame, bool flag1, bool flag2, int value1, unsigned value2, unsigned value3, bool flag3)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdMatrixStart(startFrame, flag1, flag2, value1, value2, value3, flag3); });
}

NURVO_RESULT OrbMultiHal::HdMatrixStop()
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdMatrixStop(); });
}

NURVO_RESULT OrbMultiHal::HdMatrixCurrFrameGet(int64_t& frame)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdMatrixCurrFrameGet(frame); });
}

NURVO_RESULT OrbMultiHal::HdMatrixFrameInfoGet(int64_t frame, int64_t& value1, int64_t& value2)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdMatrixFrameInfoGet(frame, value1, value2); });
}

NURVO_RESULT OrbMultiHal::HdMatrixNextFrameSet(int64_t frame)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdMatrixNextFrameSet(frame); });
}

// length is a reference and the instance may change it, so the caller reads it again after the
// call instead of relying on the value it passed in. The size of buffer is not known here and is
// not checked against length or setup.
NURVO_RESULT OrbMultiHal::HdMatrixRead(char* buffer, int& length, const KyMatrixMemTrSetup& setup)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdMatrixRead(buffer, length, setup); });
}

// The buffer is not const although this is the write direction, so a caller holding const data
// needs a writable copy or a cast. As in HdMatrixRead, length can come back changed.
NURVO_RESULT OrbMultiHal::HdMatrixWrite(char* buffer, int& length, const KyMatrixMemTrSetup& setup)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdMatrixWrite(buffer, length, setup); });
}

NURVO_RESULT OrbMultiHal::HdMatrixGetBufConf(int& vidStd, int& value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdMatrixGetBufConf(vidStd, value); });
}

// The answer belongs to the setup passed in. Ask with the same setup the later HdMatrixRead or
// HdMatrixWrite will use, and on the same object, so that the question and the transfer reach the
// same instance.
NURVO_RESULT OrbMultiHal::HdMatrixGetReqDmaSize(const KyMatrixMemTrSetup& setup, int& size)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.HdMatrixGetReqDmaSize(setup, size); });
}

// The command comes first here, while SpiMfExclusiveAccess takes it second. Both arguments are
// ints in both methods, so a mix-up is not caught by the compiler.
NURVO_RESULT OrbMultiHal::ProgItfExclusiveAccess(int command, int itf)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.ProgItfExclusiveAccess(command, itf); });
}

// count is a pointer, not a reference as in Rs422Read, and goes on without a null check. Whether
// it may be null is therefore decided by the instance.
NURVO_RESULT OrbMultiHal::Read(char* buffer, int length, int* count)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.Read(buffer, length, count); });
}

NURVO_RESULT OrbMultiHal::Write(char* buffer, int length, int* count)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.Write(buffer, length, count); });
}

NURVO_RESULT OrbMultiHal::Rs422Flush()
{
    return OnOwnPort([&](OrbHal& hal) { return hal.Rs422Flush(); });
}

// The capacity of buffer is not checked; the pointer and both int values go on untouched, and the
// number of bytes is reported through count.
NURVO_RESULT OrbMultiHal::Rs422Read(char* buffer, int value1, int value2, int& count)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.Rs422Read(buffer, value1, value2, count); });
}

NURVO_RESULT OrbMultiHal::Rs422Write(char* data, int length, bool flag)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.Rs422Write(data, length, flag); });
}

// Reading with RxFlagsGet and clearing here are two separate driver calls with no lock around them
// in this layer. Clearing just the flags that were read, and not a wider set, avoids dropping one
// that came up in between.
NURVO_RESULT OrbMultiHal::RxClearFlags(int flags)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RxClearFlags(flags); });
}

NURVO_RESULT OrbMultiHal::RxEqualise(int mode)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RxEqualise(mode); });
}

NURVO_RESULT OrbMultiHal::RxFlagsGet(int& status, int& latched)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RxFlagsGet(status, latched); });
}

NURVO_RESULT OrbMultiHal::RxLedControl(int state)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RxLedControl(state); });
}

NURVO_RESULT OrbMultiHal::RxReset(int level)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RxReset(level); });
}

// Three int outputs side by side: if the lambda listed them in another order, the lock state would
// be reported as a packet size without any compile error.
NURVO_RESULT OrbMultiHal::RxStatusGet(int& packetSize, int& clkDet, int& asiLock)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RxStatusGet(packetSize, clkDet, asiLock); });
}

NURVO_RESULT OrbMultiHal::RxTsRateBpsGet(int& rate)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RxTsRateBpsGet(rate); });
}

NURVO_RESULT OrbMultiHal::RxViolCountGet(int& count)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RxViolCountGet(count); });
}

// Allocation, reading, writing and freeing all go through OnOwnPort, so calls made on one object
// meet at the same instance as long as its own port stays the same. channelIndex and channelType
// do not take part in the routing. The buffer pointer is handed on and this layer neither copies
// nor frees it.
NURVO_RESULT OrbMultiHal::SharedBufAlloc(int purpose, int channelIndex, int channelType, int size, char* buffer)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.SharedBufAlloc(purpose, channelIndex, channelType, size, buffer); });
}

// There is no buffer argument: the instance finds the allocation by channelIndex and channelType,
// so these have to be the values given to SharedBufAlloc.
NURVO_RESULT OrbMultiHal::SharedBufFree(int channelIndex, int channelType)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.SharedBufFree(channelIndex, channelType); });
}

// Neither offset nor length is checked here against the size given to SharedBufAlloc, because that
// size is not remembered at this level.
NURVO_RESULT OrbMultiHal::SharedBufRead(char* buffer, int offset, int length)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.SharedBufRead(buffer, offset, length); });
}

NURVO_RESULT OrbMultiHal::SharedBufWrite(char* buffer, int offset, int length)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.SharedBufWrite(buffer, offset, length); });
}

NURVO_RESULT OrbMultiHal::TxClearFlags(int flags)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxClearFlags(flags); });
}

NURVO_RESULT OrbMultiHal::TxExtClkFreqGet(int& frequency)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxExtClkFreqGet(frequency); });
}

NURVO_RESULT OrbMultiHal::TxExitLoadGet(int& load)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxExitLoadGet(load); });
}

NURVO_RESULT OrbMultiHal::TxFailsafeAliveSet()
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxFailsafeAliveSet(); });
}

// The port does not select the instance here, unlike in the I2C operations with a port: the
// routing follows the object's own port and the argument goes on exactly as given. With own port 2
// and argument 5, the owner of port 2 receives the 5. The same holds for the other two failsafe
// overloads that take a port.
NURVO_RESULT OrbMultiHal::TxFailsafeAliveSet(int port)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxFailsafeAliveSet(port); });
}

NURVO_RESULT OrbMultiHal::TxFailsafeConfigSet(bool enable, int timeout)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxFailsafeConfigSet(enable, timeout); });
}

// The overloads differ by their leading int: (true, 500) selects the form without a port, (1,
// true, 500) the form with one. The lambda has to repeat the port, since without it the call would
// compile and select the other overload of the instance.
NURVO_RESULT OrbMultiHal::TxFailsafeConfigSet(int port, bool enable, int timeout)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxFailsafeConfigSet(port, enable, timeout); });
}

NURVO_RESULT OrbMultiHal::TxFailsafeInfoGet(bool& enable, int& timeout, bool& alive)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxFailsafeInfoGet(enable, timeout, alive); });
}

// enable, timeout and alive are filled by the instance through the references. On a failure this
// layer gives them no value of its own, so they are meaningful after a successful result.
NURVO_RESULT OrbMultiHal::TxFailsafeInfoGet(int port, bool& enable, int& timeout, bool& alive)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxFailsafeInfoGet(port, enable, timeout, alive); });
}

NURVO_RESULT OrbMultiHal::TxFlagsGet(int& status, int& latched)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxFlagsGet(status, latched); });
}

NURVO_RESULT OrbMultiHal::TxLoopBackModeSet(int mode)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxLoopBackModeSet(mode); });
}

NURVO_RESULT OrbMultiHal::TxNcoPhaseModGet(uint32_t& modulo)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxNcoPhaseModGet(modulo); });
}

NURVO_RESULT OrbMultiHal::TxNcoPhaseModSet(uint32_t modulo)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxNcoPhaseModSet(modulo); });
}

NURVO_RESULT OrbMultiHal::TxPowerSet(int power)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxPowerSet(power); });
}

NURVO_RESULT OrbMultiHal::TxReset(int level)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxReset(level); });
}

NURVO_RESULT OrbMultiHal::SpiMfDeviceLock(int flash, bool lock)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.SpiMfDeviceLock(flash, lock); });
}

// start and length are forwarded as they are, with no rounding to an erase unit at this level.
// SpiMfWrite does not erase first either, so erasing and writing remain separate steps for the
// caller.
NURVO_RESULT OrbMultiHal::SpiMfErase(int flash, int start, int length)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.SpiMfErase(flash, start, length); });
}

// Flash first, command second, the reverse of ProgItfExclusiveAccess, ExclusiveAccess and
// EnDecExclusiveAccess.
NURVO_RESULT OrbMultiHal::SpiMfExclusiveAccess(int flash, int command)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.SpiMfExclusiveAccess(flash, command); });
}

NURVO_RESULT OrbMultiHal::SpiMfGetProperties(int flash, int& value1, int& value2, int& value3)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.SpiMfGetProperties(flash, value1, value2, value3); });
}

// The buffer comes before start and length, and its size is the caller's responsibility: it has to
// hold length bytes.
NURVO_RESULT OrbMultiHal::SpiMfRead(int flash, unsigned char* buffer, int start, int length)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.SpiMfRead(flash, buffer, start, length); });
}

NURVO_RESULT OrbMultiHal::SpiMfWrite(int flash, unsigned char* data, int start, int length)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.SpiMfWrite(flash, data, start, length); });
}

// Without a sub-device argument the register access follows the object's own port. The overload
// with subDvc further down goes to an explicitly named instance instead, so adding or dropping
// that last argument can change which hardware is accessed.
NURVO_RESULT OrbMultiHal::RegRead(uint32_t offset, uint32_t& value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RegRead(offset, value); });
}

NURVO_RESULT OrbMultiHal::RegWrite(uint32_t offset, uint32_t value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RegWrite(offset, value); });
}

// Mask and shift go to the instance untouched; this layer neither masks nor shifts, so value comes
// back in whatever form the instance's RegReadMasked gives it. The same is true of the masked
// calls of the other register families.
NURVO_RESULT OrbMultiHal::RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t& value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RegReadMasked(offset, mask, shift, value); });
}

// The masked write is a single call on the instance. Do not replace it with RegRead followed by
// RegWrite at this level: two driver calls would open a gap in which another writer's change to
// the same register could be overwritten.
NURVO_RESULT OrbMultiHal::RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RegWriteMasked(offset, mask, shift, value); });
}

// No base address is added for this register family: offset 0x10 arrives as 0x10 in the instance's
// own GpsRegRead. The family is told apart by the driver call alone, so a lambda that named
// RegRead by mistake would compile and access something else.
NURVO_RESULT OrbMultiHal::GpsRegRead(uint32_t offset, uint32_t& value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.GpsRegRead(offset, value); });
}

NURVO_RESULT OrbMultiHal::GpsRegWrite(uint32_t offset, uint32_t value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.GpsRegWrite(offset, value); });
}

NURVO_RESULT OrbMultiHal::GpsRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t& value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.GpsRegReadMasked(offset, mask, shift, value); });
}

NURVO_RESULT OrbMultiHal::GpsRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.GpsRegWriteMasked(offset, mask, shift, value); });
}

// As with the other register families, value is written by the instance; after a failure the
// caller should not use it, since nothing here sets it to a default.
NURVO_RESULT OrbMultiHal::ModRegRead(uint32_t offset, uint32_t& value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.ModRegRead(offset, value); });
}

NURVO_RESULT OrbMultiHal::ModRegWrite(uint32_t offset, uint32_t value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.ModRegWrite(offset, value); });
}

NURVO_RESULT OrbMultiHal::ModRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t& value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.ModRegReadMasked(offset, mask, shift, value); });
}

NURVO_RESULT OrbMultiHal::ModRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.ModRegWriteMasked(offset, mask, shift, value); });
}

NURVO_RESULT OrbMultiHal::RfRegRead(uint32_t offset, uint32_t& value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RfRegRead(offset, value); });
}

NURVO_RESULT OrbMultiHal::RfRegWrite(uint32_t offset, uint32_t value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RfRegWrite(offset, value); });
}

NURVO_RESULT OrbMultiHal::RfRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t& value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RfRegReadMasked(offset, mask, shift, value); });
}

NURVO_RESULT OrbMultiHal::RfRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RfRegWriteMasked(offset, mask, shift, value); });
}

NURVO_RESULT OrbMultiHal::RxRegRead(uint32_t offset, uint32_t& value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RxRegRead(offset, value); });
}

NURVO_RESULT OrbMultiHal::RxRegWrite(uint32_t offset, uint32_t value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RxRegWrite(offset, value); });
}

NURVO_RESULT OrbMultiHal::RxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t& value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RxRegReadMasked(offset, mask, shift, value); });
}

NURVO_RESULT OrbMultiHal::RxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.RxRegWriteMasked(offset, mask, shift, value); });
}

NURVO_RESULT OrbMultiHal::TxRegRead(uint32_t offset, uint32_t& value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxRegRead(offset, value); });
}

NURVO_RESULT OrbMultiHal::TxRegWrite(uint32_t offset, uint32_t value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxRegWrite(offset, value); });
}

NURVO_RESULT OrbMultiHal::TxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t& value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxRegReadMasked(offset, mask, shift, value); });
}

// Four arguments of type uint32_t in a row. The order offset, mask, shift, value is shared by the
// masked writes, and keeping it the same in each family is what makes them interchangeable for
// callers.
NURVO_RESULT OrbMultiHal::TxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t value)
{
    return OnOwnPort([&](OrbHal& hal) { return hal.TxRegWriteMasked(offset, mask, shift, value); });
}

//-----------------------------------------------------------------------------
// Device-wide operations: the first instance.

NURVO_RESULT OrbMultiHal::GetDeviceDriverVersion(int& major, int& minor, int& bugFix, int& build)
{
    // OnFirst does not look at the object's own port, so objects for different ports of the card
    // get their answer from the same place. With several instances, the version reported is the
    // one of the first.
    return OnFirst([&](OrbHal& hal) { return hal.GetDeviceDriverVersion(major, minor, bugFix, build); });
}

// The fan number is counted by the first instance; it is not spread over the instances, so a fan
// that the first one does not know is answered with that instance's error.
NURVO_RESULT OrbMultiHal::GetFanSpeed(int fan, int& speed)
{
    return OnFirst([&](OrbHal& hal) { return hal.GetFanSpeed(fan, speed); });
}

NURVO_RESULT OrbMultiHal::GetTemperature(int sensor, int& temperature)
{
    return OnFirst([&](OrbHal& hal) { return hal.GetTemperature(sensor, temperature); });
}

// Two overloads differ in the type of the counter. A non-const reference binds to a variable of
// exactly that type, so the caller's variable decides between int and uint64_t, and inside the
// lambda count has the declared type and selects the same overload again.
NURVO_RESULT OrbMultiHal::GetRefClkCnt(int& count)
{
    return OnFirst([&](OrbHal& hal) { return hal.GetRefClkCnt(count); });
}

// The wider form suits long runs: an int counter passes its largest value, 2147483647, after about
// 80 seconds at 27 MHz, for example.
NURVO_RESULT OrbMultiHal::GetRefClkCnt(uint64_t& count)
{
    return OnFirst([&](OrbHal& hal) { return hal.GetRefClkCnt(count); });
}

// The instance stores a pointer in the caller's variable. This layer keeps no copy of it and does
// nothing to release it.
NURVO_RESULT OrbMultiHal::RefClkRegGet(char*& address)
{
    return OnFirst([&](OrbHal& hal) { return hal.RefClkRegGet(address); });
}

NURVO_RESULT OrbMultiHal::VcxoFreqGet(int& frequency)
{
    return OnFirst([&](OrbHal& hal) { return hal.VcxoFreqGet(frequency); });
}

// The setting concerns the whole card, so a call made through one channel object also affects the
// users of the other ports.
NURVO_RESULT OrbMultiHal::VcxoStateSet(bool enable, int lock, int range)
{
    return OnFirst([&](OrbHal& hal) { return hal.VcxoStateSet(enable, lock, range); });
}

// There is no output parameter, so a length can come back only in the return value. Callers have
// to tell a length from an error code instead of comparing with the plain success value.
NURVO_RESULT OrbMultiHal::VpdMaxItemLength()
{
    return OnFirst([&](OrbHal& hal) { return hal.VpdMaxItemLength(); });
}

NURVO_RESULT OrbMultiHal::VpdIntMaxItemLength()
{
    return OnFirst([&](OrbHal& hal) { return hal.VpdIntMaxItemLength(); });
}

// The list is the one the first instance builds; this layer does not merge lists from the other
// instances and does not change the entries.
NURVO_RESULT OrbMultiHal::PortMapGet(std::vector<KyPortMap>& map)
{
    return OnFirst([&](OrbHal& hal) { return hal.PortMapGet(map); });
}

NURVO_RESULT OrbMultiHal::PortMapGet(int typeNumber, std::vector<KyPortMap>& map)
{
    return OnFirst([&](OrbHal& hal) { return hal.PortMapGet(typeNumber, map); });
}

// The sub-device is passed on unchanged to the first instance and does not select an instance, in
// contrast to the operations with a sub-device argument further down, which replace it with -1.
NURVO_RESULT OrbMultiHal::PortMapGet(int typeNumber, int subDvc, std::vector<KyPortMap>& map)
{
    return OnFirst([&](OrbHal& hal) { return hal.PortMapGet(typeNumber, subDvc, map); });
}

NURVO_RESULT OrbMultiHal::GetDeviceInfo(_OrbIoctlGetDevInfoOutput4& info)
{
    return OnFirst([&](OrbHal& hal) { return hal.GetDeviceInfo(info); });
}

NURVO_RESULT OrbMultiHal::GetDeviceSubType(_OrbIoctlGetDevSubTypeOutput& subType)
{
    return OnFirst([&](OrbHal& hal) { return hal.GetDeviceSubType(subType); });
}

NURVO_RESULT OrbMultiHal::GetGenlockState(int& state, int& vidStd)
{
    return OnFirst([&](OrbHal& hal) { return hal.GetGenlockState(state, vidStd); });
}

// One instance receives the reboot request; there is no loop over the others, and nothing here
// waits for the firmware to come back.
NURVO_RESULT OrbMultiHal::RebootFirmware(int value)
{
    return OnFirst([&](OrbHal& hal) { return hal.RebootFirmware(value); });
}

NURVO_RESULT OrbMultiHal::HdGenlAsyncResetSet(bool reset)
{
    return OnFirst([&](OrbHal& hal) { return hal.HdGenlAsyncResetSet(reset); });
}

NURVO_RESULT OrbMultiHal::HdGenlLedControl(int state)
{
    return OnFirst([&](OrbHal& hal) { return hal.HdGenlLedControl(state); });
}

NURVO_RESULT OrbMultiHal::HdGenlRefSourceGet(int& source)
{
    return OnFirst([&](OrbHal& hal) { return hal.HdGenlRefSourceGet(source); });
}

// The reference source is shared by the card, so the last setter wins whichever port its object
// belongs to. Reading goes through the same instance, which keeps HdGenlRefSourceGet consistent
// with this call.
NURVO_RESULT OrbMultiHal::HdGenlRefSourceSet(int source)
{
    return OnFirst([&](OrbHal& hal) { return hal.HdGenlRefSourceSet(source); });
}

NURVO_RESULT OrbMultiHal::HdGenlRepeatFrame()
{
    return OnFirst([&](OrbHal& hal) { return hal.HdGenlRepeatFrame(); });
}

NURVO_RESULT OrbMultiHal::HdGenlRepeatFrameCountClear()
{
    return OnFirst([&](OrbHal& hal) { return hal.HdGenlRepeatFrameCountClear(); });
}

// Reading the count and clearing it are separate calls, so a repeat that happens between
// HdGenlRepeatFrameCountGet and HdGenlRepeatFrameCountClear is not seen by a caller that reads
// first and then clears.
NURVO_RESULT OrbMultiHal::HdGenlRepeatFrameCountGet(int& count)
{
    return OnFirst([&](OrbHal& hal) { return hal.HdGenlRepeatFrameCountGet(count); });
}

NURVO_RESULT OrbMultiHal::HdGenlReferenceFrameGet(int64_t& frame)
{
    return OnFirst([&](OrbHal& hal) { return hal.HdGenlReferenceFrameGet(frame); });
}

// The wait over a list is handed as a whole to one instance, and the index carried by the
// individual requests is not consulted here. The overload for a single request does route by it.
// The parameter index is an output that the instance fills.
NURVO_RESULT OrbMultiHal::WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index)
{
    return OnFirst([&](OrbHal& hal) { return hal.WaitIoCtl(requests, index); });
}

//-----------------------------------------------------------------------------
// The general registers of one sub-device; -1 names none here.

namespace {

// True when subDvc is a usable position in the list: not negative, inside it, and holding an
// instance. With two instances 0 and 1 pass, while -1 and 2 fail. An empty list rejects every
// number.
bool ValidSubDvc(int subDvc, const std::vector<OrbHal*>& hals)
{
    // The order matters: the sign and the upper bound are tested before the element is read, and
    // the short-circuit keeps an index outside the list from being accessed. The cast follows the
    // sign test because a negative int would turn into a huge unsigned number.
    return subDvc >= 0 && static_cast<size_t>(subDvc) < hals.size() &&
           hals[static_cast<size_t>(subDvc)] != nullptr;
}

} // namespace

// In this group -1 is refused with NURVO_E_NO_SUCH_DEVICE, whereas the I2C and VPD operations
// accept it as the first instance. Code that passes an optional sub-device through has to handle
// -1 itself before calling here.
NURVO_RESULT OrbMultiHal::RegRead(uint32_t offset, uint32_t& value, int subDvc)
{
    // On a refusal the method returns before any driver call, and value keeps whatever the caller
    // had in it.
    if (!ValidSubDvc(subDvc, m_Hals))
        return NURVO_E_NO_SUCH_DEVICE;
    // The overload without subDvc is called on the instance, so the card-wide number does not
    // travel any further: for subDvc 1 the second entry of m_Hals gets a plain RegRead(offset,
    // value).
    return m_Hals[static_cast<size_t>(subDvc)]->RegRead(offset, value);
}

NURVO_RESULT OrbMultiHal::RegWrite(uint32_t offset, uint32_t value, int subDvc)
{
    // The check has to precede the access below, which dereferences the entry directly and does
    // not go through Routed.
    if (!ValidSubDvc(subDvc, m_Hals))
        return NURVO_E_NO_SUCH_DEVICE;
    return m_Hals[static_cast<size_t>(subDvc)]->RegWrite(offset, value);
}

// The last argument is what separates this from the four-argument form, which follows the own
// port. Mask and shift are left to the instance.
NURVO_RESULT OrbMultiHal::RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                        uint32_t& value, int subDvc)
{
    if (!ValidSubDvc(subDvc, m_Hals))
        return NURVO_E_NO_SUCH_DEVICE;
    return m_Hals[static_cast<size_t>(subDvc)]->RegReadMasked(offset, mask, shift, value);
}

NURVO_RESULT OrbMultiHal::RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                         uint32_t value, int subDvc)
{
    // A refused sub-device means that nothing was written, so the caller can repeat the call with
    // a corrected number without undoing anything.
    if (!ValidSubDvc(subDvc, m_Hals))
        return NURVO_E_NO_SUCH_DEVICE;
    return m_Hals[static_cast<size_t>(subDvc)]->RegWriteMasked(offset, mask, shift, value);
}

//-----------------------------------------------------------------------------
// Operations with a port argument.

NURVO_RESULT OrbMultiHal::I2cLock(int port, int timeout)
{
    // PortHal fills this pointer with the instance it finds, and its result tells Routed whether
    // the lookup worked. The null start value keeps a failed lookup from leaving an arbitrary
    // address behind.
    OrbHal* hal = nullptr;
    // The capture by reference matters for port: the lambda reads it when it runs, so the instance
    // gets the number that PortHal left in it. A capture by value would freeze the number the
    // caller passed, before any translation. The same holds for the other port operations below.
    return Routed(PortHal(port, hal), hal, [&](OrbHal& h) { return h.I2cLock(port, timeout); });
}

// A lock is released at the instance that took it when the same port is given to both calls,
// because both use the same lookup. Locking with one port and unlocking with another can address
// two different instances.
NURVO_RESULT OrbMultiHal::I2cUnlock(int port)
{
    OrbHal* hal = nullptr;
    return Routed(PortHal(port, hal), hal, [&](OrbHal& h) { return h.I2cUnlock(port); });
}

// The port form has the address as its second argument and the buffer third; the sub-device form
// has the buffer second. That position is what lets the compiler tell the two four-argument
// overloads apart.
NURVO_RESULT OrbMultiHal::I2cRead(int port, int address, char* buffer, int length)
{
    OrbHal* hal = nullptr;
    return Routed(PortHal(port, hal), hal,
                  [&](OrbHal& h) { return h.I2cRead(port, address, buffer, length); });
}

// The I2C lock is not taken here. A caller that needs several transfers without interruption
// brackets them with I2cLock and I2cUnlock on the same port.
NURVO_RESULT OrbMultiHal::I2cWrite(int port, int address, char* buffer, int length)
{
    OrbHal* hal = nullptr;
    return Routed(PortHal(port, hal), hal,
                  [&](OrbHal& h) { return h.I2cWrite(port, address, buffer, length); });
}

// Both halves go to the instance in one call, so write and read are bound to the same port.
// Splitting this into I2cWrite and I2cRead would allow other traffic in between unless the caller
// holds the lock.
NURVO_RESULT OrbMultiHal::I2cWriteRead(int port, int addressWrite, char* bufferWrite,
                                       int lengthWrite, int addressRead, char* bufferRead,
                                       int lengthRead)
{
    OrbHal* hal = nullptr;
    return Routed(PortHal(port, hal), hal, [&](OrbHal& h) {
        return h.I2cWriteRead(port, addressWrite, bufferWrite, lengthWrite, addressRead,
                              bufferRead, lengthRead);
    });
}

// The single argument is a timeout, not a port: I2cLock(5) becomes I2cLock(-1, 5), which locks at
// the first instance. In I2cUnlock(5) the single argument is a port, so the counterpart of
// I2cLock(5) is I2cUnlock() without arguments.
NURVO_RESULT OrbMultiHal::I2cLock(int timeout) { return I2cLock(-1, timeout); }

// Uses -1 just as the lock without a port does, so the pair reaches the same instance. A change to
// the port in one of them has to be made in the other.
NURVO_RESULT OrbMultiHal::I2cUnlock() { return I2cUnlock(-1); }

// The statistics are those of the owner of the given port, which need not be the own port of this
// object.
NURVO_RESULT OrbMultiHal::GetLastDmaStats(int port, KyDmaStats& stats)
{
    OrbHal* hal = nullptr;
    return Routed(PortHal(port, hal), hal, [&](OrbHal& h) { return h.GetLastDmaStats(port, stats); });
}

NURVO_RESULT OrbMultiHal::RxGenrefStateGet(int port, bool& enabled, bool& locked)
{
    OrbHal* hal = nullptr;
    return Routed(PortHal(port, hal), hal,
                  [&](OrbHal& h) { return h.RxGenrefStateGet(port, enabled, locked); });
}

// The detected format comes back in four outputs filled by one driver call, so they belong
// together. Asking separately for each could mix values from before and after a signal change.
NURVO_RESULT OrbMultiHal::DetectedVidStd(int port, KyVideoStandard& vidStd, unsigned& value1,
                                         unsigned& value2, KyAspectRatio& aspectRatio)
{
    OrbHal* hal = nullptr;
    return Routed(PortHal(port, hal), hal, [&](OrbHal& h) {
        return h.DetectedVidStd(port, vidStd, value1, value2, aspectRatio);
    });
}

// length is a reference and may be changed by the instance, so a loop that reads repeatedly has to
// set it again before each call.
NURVO_RESULT OrbMultiHal::VexorDebugRead(int port, unsigned char* buffer, int& length, int second)
{
    OrbHal* hal = nullptr;
    return Routed(PortHal(port, hal), hal,
                  [&](OrbHal& h) { return h.VexorDebugRead(port, buffer, length, second); });
}

// Only the probe (command 3) names another port; every other command acts on
// the own port.
NURVO_RESULT OrbMultiHal::ExclusiveAccess(int command, int port)
{
    OrbHal* hal = nullptr;
    // With own port 2, command 1 and port 5 give target 2, while command 3 and port 5 give target
    // 5. The local copy is needed as well: PortHal is given target and not m_OwnPort, so a
    // translated number cannot end up in the object's own port.
    int target = command == 3 ? port : m_OwnPort;
    // The lambda passes target and not port. For commands other than 3 the caller's port is
    // ignored, even if it names a valid port of another instance.
    return Routed(PortHal(target, hal), hal,
                  [&](OrbHal& h) { return h.ExclusiveAccess(command, target); });
}

// Follows the same rule as ExclusiveAccess, with the choice of the target repeated here. A change
// to the command that looks at another port has to be made in both places.
NURVO_RESULT OrbMultiHal::EnDecExclusiveAccess(int command, int port)
{
    OrbHal* hal = nullptr;
    // Command 3 with port -1 keeps the -1, which the lookup resolves to the first instance; it
    // does not fall back to the own port.
    int target = command == 3 ? port : m_OwnPort;
    return Routed(PortHal(target, hal), hal,
                  [&](OrbHal& h) { return h.EnDecExclusiveAccess(command, target); });
}

// A frame wait without a port waits on public port 0.
NURVO_RESULT OrbMultiHal::HdWaitFrame(int port, int64_t& frame, int timeoutMs)
{
    OrbHal* hal = nullptr;
    // The replacement happens before the lookup, so PortHal sees 0 and finds the owner of that
    // port. Left at -1, the call would reach the instance without a port to wait on. Port 3 stays
    // 3.
    int target = port == -1 ? 0 : port;
    // The call may block for up to timeoutMs inside the instance. This layer holds no lock of its
    // own in the shown path and does not shorten or repeat the wait.
    return Routed(PortHal(target, hal), hal,
                  [&](OrbHal& h) { return h.HdWaitFrame(target, frame, timeoutMs); });
}

// The longer form returns further values along with the frame. inOut is also read by the driver
// according to its name's direction, so the caller gives it a defined value before the call.
NURVO_RESULT OrbMultiHal::HdWaitFrame(int port, int64_t& frame, int timeoutMs, int64_t& value1,
                                      int64_t& value2, int64_t& inOut, int& value3)
{
    OrbHal* hal = nullptr;
    // The same replacement of -1 by 0 as in the short form, so that switching between the two
    // overloads does not change the port that is waited on.
    int target = port == -1 ? 0 : port;
    return Routed(PortHal(target, hal), hal, [&](OrbHal& h) {
        return h.HdWaitFrame(target, frame, timeoutMs, value1, value2, inOut, value3);
    });
}

//-----------------------------------------------------------------------------
// Operations with a sub-device argument.

NURVO_RESULT OrbMultiHal::I2cRead(int address, char* buffer, int length, int subDvc)
{
    OrbHal* hal = nullptr;
    // The instance stands for one sub-device, so the card-wide number would mean nothing to it.
    // For subDvc 1 the second instance is called with -1, its own device; passing the 1 on would
    // ask that instance for a sub-device of its own.
    return Routed(SubDvcHal(subDvc, hal), hal,
                  [&](OrbHal& h) { return h.I2cRead(address, buffer, length, -1); });
}

// The final -1 also keeps the call on the sub-device overload. The lambda does not use subDvc
// itself; that number serves the lookup alone.
NURVO_RESULT OrbMultiHal::I2cWrite(int address, char* buffer, int length, int subDvc)
{
    OrbHal* hal = nullptr;
    return Routed(SubDvcHal(subDvc, hal), hal,
                  [&](OrbHal& h) { return h.I2cWrite(address, buffer, length, -1); });
}

// The first int is the write address, whereas in the overload with a port it is the port. Both
// have seven arguments, and the position of the buffers decides which one is meant.
NURVO_RESULT OrbMultiHal::I2cWriteRead(int addressWrite, char* bufferWrite, int lengthWrite,
                                       int addressRead, char* bufferRead, int lengthRead,
                                       int subDvc)
{
    OrbHal* hal = nullptr;
    return Routed(SubDvcHal(subDvc, hal), hal, [&](OrbHal& h) {
        return h.I2cWriteRead(addressWrite, bufferWrite, lengthWrite, addressRead, bufferRead,
                              lengthRead, -1);
    });
}

// The keyword pointer is used during the call and not stored at this level, so a temporary string
// is sufficient for the forward.
NURVO_RESULT OrbMultiHal::VpdDeleteItem(int section, const char* keyword, int subDvc)
{
    OrbHal* hal = nullptr;
    return Routed(SubDvcHal(subDvc, hal), hal,
                  [&](OrbHal& h) { return h.VpdDeleteItem(section, keyword, -1); });
}

// length is a reference: the instance can return another number than the caller passed, and it is
// that number which describes the content of buffer after a success.
NURVO_RESULT OrbMultiHal::VpdReadItem(int section, const char* keyword, char* buffer,
                                      int& length, int subDvc)
{
    OrbHal* hal = nullptr;
    return Routed(SubDvcHal(subDvc, hal), hal,
                  [&](OrbHal& h) { return h.VpdReadItem(section, keyword, buffer, length, -1); });
}

// length is given separately and is not derived from value here, so it has to match the text the
// caller wants stored. Neither it nor the keyword is checked before the instance sees them.
NURVO_RESULT OrbMultiHal::VpdWriteItem(int section, const char* keyword, const char* value,
                                       uint32_t length, int flags, int subDvc)
{
    OrbHal* hal = nullptr;
    return Routed(SubDvcHal(subDvc, hal), hal, [&](OrbHal& h) {
        return h.VpdWriteItem(section, keyword, value, length, flags, -1);
    });
}

// The order is buffer, start, length, and length can come back changed. A caller reading in pieces
// advances start by the returned length, not by the one it asked for.
NURVO_RESULT OrbMultiHal::VpdReadRaw(int section, uint8_t* buffer, uint32_t start,
                                     uint32_t& length, int subDvc)
{
    OrbHal* hal = nullptr;
    return Routed(SubDvcHal(subDvc, hal), hal,
                  [&](OrbHal& h) { return h.VpdReadRaw(section, buffer, start, length, -1); });
}

// Here length is passed by value, unlike in VpdReadRaw, so a shorter write cannot be reported
// through it; the result code is the only answer.
NURVO_RESULT OrbMultiHal::VpdWriteRaw(int section, const uint8_t* buffer, uint32_t start,
                                      uint32_t length, int subDvc)
{
    OrbHal* hal = nullptr;
    return Routed(SubDvcHal(subDvc, hal), hal,
                  [&](OrbHal& h) { return h.VpdWriteRaw(section, buffer, start, length, -1); });
}

//-----------------------------------------------------------------------------
// Asynchronous requests: the instance whose index the request carries.

NURVO_RESULT OrbMultiHal::PrepIoCtlEventsGetWait(IXpAsyncIoCtl* request)
{
    OrbHal* hal = nullptr;
    // The request object itself is passed on, not a copy, so what the instance prepares is visible
    // in the caller's object and in the later IoCtlAsync.
    return Routed(RequestHal(request, hal), hal,
                  [&](OrbHal& h) { return h.PrepIoCtlEventsGetWait(request); });
}

// This layer keeps no list of pending requests. The index inside the request is all that leads
// WaitIoCtl and CancelIoCtl back to the instance that started it, so it must stay unchanged until
// the request is finished, and the object has to stay alive as long.
NURVO_RESULT OrbMultiHal::IoCtlAsync(IXpAsyncIoCtl* request)
{
    OrbHal* hal = nullptr;
    return Routed(RequestHal(request, hal), hal, [&](OrbHal& h) { return h.IoCtlAsync(request); });
}

// Waits for one request at the instance that the request names. The overload with a list takes a
// different path and goes to the first instance.
NURVO_RESULT OrbMultiHal::WaitIoCtl(IXpAsyncIoCtl* request)
{
    OrbHal* hal = nullptr;
    return Routed(RequestHal(request, hal), hal, [&](OrbHal& h) { return h.WaitIoCtl(request); });
}

// Cancelling asks the instance to end the request. As usual with asynchronous I/O, the request may
// still complete normally at the same moment, so its memory should be released after the wait has
// returned and not directly after this call.
NURVO_RESULT OrbMultiHal::CancelIoCtl(IXpAsyncIoCtl* request)
{
    OrbHal* hal = nullptr;
    return Routed(RequestHal(request, hal), hal, [&](OrbHal& h) { return h.CancelIoCtl(request); });
}

//-----------------------------------------------------------------------------
// Operations this layer does not offer.

NURVO_RESULT OrbMultiHal::LoadPldFirmwareVariant(int) { return NURVO_E_NOT_SUPPORTED; }
// Like the rest of this block, it returns a fixed code without touching an instance. The
// parameters have no names because they are not used, which avoids warnings.
NURVO_RESULT OrbMultiHal::PowerCtrl(bool, int) { return NURVO_E_NOT_SUPPORTED; }
// The outputs are left as they were. A caller that prints a version has to test the result first,
// here and in the other getters of this block. GetDeviceDriverVersion is the version query that is
// answered.
NURVO_RESULT OrbMultiHal::GetNwDeviceDriverVersion(int&, int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::OrbMerlinTestChkReset() { return NURVO_E_NOT_SUPPORTED; }
// Both reboot overloads are refused, while VexorSendCommand, VexorStatusGet and VexorDebugRead are
// forwarded.
NURVO_RESULT OrbMultiHal::VexorReboot() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::VexorReboot(int) { return NURVO_E_NOT_SUPPORTED; }
// DMA figures are available through GetLastDmaStats, which is routed by port; this counter is not
// offered.
NURVO_RESULT OrbMultiHal::DmaTransferCountGet(unsigned&) { return NURVO_E_NOT_SUPPORTED; }
// The video standard and source port calls of this group are refused although EnDecExclusiveAccess
// is routed, so obtaining access there does not mean that these settings can be made.
NURVO_RESULT OrbMultiHal::EnDecVidStdGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::EnDecVidStdSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::EnDecSourcePortGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::EnDecSourcePortSet(int) { return NURVO_E_NOT_SUPPORTED; }
// The vector is not cleared: entries from an earlier query remain in it, so its size says nothing
// about this call.
NURVO_RESULT OrbMultiHal::AudChanExtractModeGet(int, std::vector<KyAudExtractMode>&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::AudChanExtractModeSet(int, const std::vector<KyAudExtractMode>&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::GetAudChanStatus(int, std::vector<KyAudChanStatus>&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::TargetIdGet(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::TxRateLock2InputGet(bool&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::TxRateLock2InputSet(bool, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::RxAdcSampleRateSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::RxClkFrequencyGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::SdiAvRxGetSmpte2020(int, unsigned char*, int, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::MultiModRfLevelSet(int, int, int, int, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::MultiPortTxControlSet(std::vector<int>&, int) { return NURVO_E_NOT_SUPPORTED; }
// None of the pairs is written, so there is no partial result to undo. Callers can fall back to
// single RegWrite calls, without the guarantee that the group is applied together.
NURVO_RESULT OrbMultiHal::RegBulkWrite(KyAddrDataPair*, int) { return NURVO_E_NOT_SUPPORTED; }
// The refusal means that no protection was set; a caller must not continue as if the memory were
// write-protected.
NURVO_RESULT OrbMultiHal::EepromProtect() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::EepromProtectClear() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::MemTestInit(uint16_t, uint32_t, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::MemTestStart() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::MemTestStop() { return NURVO_E_NOT_SUPPORTED; }
// The error count is not set to 0. Reading it without checking the result could pass an
// uninitialised number, or a leftover 0, off as a test outcome.
NURVO_RESULT OrbMultiHal::MemTestErrorsGet(uint16_t&) { return NURVO_E_NOT_SUPPORTED; }
// Returns at once whatever timeout is given, so a loop that polls for readiness and ignores the
// code would spin.
NURVO_RESULT OrbMultiHal::MemTestWaitReady(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::SetMemoryTestMode(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::WriteLoopBackData(char*, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodAdcCaptEnableSet(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodAdcGainCtrlEnableSet(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodAdcLockGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodAdcLockStepsSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodAdcMsWindowSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodAdcOffsCtrlEnableSet(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodAdcOffsWindowSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodAdcOvflThresholdSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodAdcTestModeSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodAdcTWindowSet(int) { return NURVO_E_NOT_SUPPORTED; }
// Both arguments are single bytes in the interface; they are dropped here like the other settings
// of this group.
NURVO_RESULT OrbMultiHal::DemodAdcSpiWrite(uint8_t, uint8_t) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodAdcUnlockStepsSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodAdcWorkThresholdSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodIqdBypassEnableSet(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodIqdNcoIncrSet(int) { return NURVO_E_NOT_SUPPORTED; }
// The coefficient array is not read, so its pointer and length are not examined and an invalid
// length gives the same code as a valid one.
NURVO_RESULT OrbMultiHal::DemodIqdLpfCoefsSet(const int*, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodIqdLpfScaleFactorSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodRpmIdleWinSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodRpmKvalSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodRpmMeasEnableSet(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodRpmPowerGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodRpmTempGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodRpmUpdateWinSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodSrcEnableSet(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DemodSrcRateFracSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DvbSpiDdsCtrlFunctionReg1Set(uint32_t) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DvbSpiDdsCtrlFunctionReg2Set(uint32_t) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DvbSpiDdsIoUpdate() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::DvbSpiDdsFreqTuningWord0Set(uint32_t) { return NURVO_E_NOT_SUPPORTED; }
// The named modulator settings from here on are refused, while ModRegRead, ModRegWrite and their
// masked forms reach the instance of the own port.
NURVO_RESULT OrbMultiHal::ModDdsPhaseIncrGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModDdsPhaseIncrSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModDualAttnGet(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModDualAttnSet(int, int) { return NURVO_E_NOT_SUPPORTED; }
// The array keeps its old content after this getter. A read, change and write-back sequence has to
// stop at the first refusal, or it would work on data that never came from the hardware.
NURVO_RESULT OrbMultiHal::ModFilterCoefsGet(int, int*, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModFilterCoefsSet(int, int*, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModIntPolModeGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModIntPolModeSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModIqMappingGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModIqMappingSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModIqMapTableGet(KyIqData*, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModIqMapTableSet(KyIqData*, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModModTypeGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModModTypeSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModMultiplierGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModMultiplierSet(int) { return NURVO_E_NOT_SUPPORTED; }
// The output is not muted by this call, so code that mutes before a change has to treat the code
// as a failure of that step.
NURVO_RESULT OrbMultiHal::ModMuteIQ(bool, bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModNcoPhaseIncrGet(uint64_t&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModNcoPhaseIncrSet(uint64_t) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModNlcCtrlGet(bool&, int&, int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModNlcCtrlSet(bool, int, int, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModNoiseTypeGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModNoiseTypeSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModNoiseRangeAndLevelGet(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModNoiseRangeAndLevelSet(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModOutputGainGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModOutputGainSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModOutputGlobalGainGet(uint32_t&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModOutputGlobalGainSet(uint32_t) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModOutputLevelGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModOutputLevelSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModOutputLevelForDacVgaGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModOutputLevelForDacVgaSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModOutputLevelOffsetGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModOutputLevelOffsetSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModPhaseNoiseControlGet(bool&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModPhaseNoiseControlSet(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModPhaseNoiseGainGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModPhaseNoiseGainSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModPowerEnable(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfAmpPowerGet(bool&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfAmpPowerSet(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfClkFreqSelGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfClkFreqSelSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfFilterSelGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfFilterSelSet(int) { return NURVO_E_NOT_SUPPORTED; }
// Each of these lock queries leaves its output untouched, so an initial value of 1 in the caller
// would look like a locked PLL if the result were ignored.
NURVO_RESULT OrbMultiHal::ModRfPllLockLikeWrenGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfPllLockLikeEgretGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfPllLockLikePloverGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfPllLockLikeFalconGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfPllLockLikeMerlinGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfPllLockLikeHeronGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfPllNDivGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfPllNDivSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfPllAbGet(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfPllAbSet(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfPllAbrGet(int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfPllAbrSet(int, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfPllIfmSet(int, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfPllIfmGet(int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRfSpectralInv(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRollOffFactorGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModRollOffFactorSet(int) { return NURVO_E_NOT_SUPPORTED; }
// Nothing is cleared, and ModSaturationCountGet is refused as well, so the pair stays consistent.
NURVO_RESULT OrbMultiHal::ModSaturationCountClear() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModSaturationCountGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModSingleAttnGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModSingleAttnSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModSpectralInv(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModSrcCtrGet(uint32_t&, uint32_t&, uint32_t&, uint32_t&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModSrcCtrSet(uint32_t, uint32_t, uint32_t, uint32_t) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModTestPatternGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModTestPatternSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModTestToneGet(bool&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModTestToneSet(bool, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModTripleAttnGet(int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModTripleAttnSet(int, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::ModUserLevelLikePlover(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwAdminStatusGet(int, bool&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwAdminStatusSet(int, bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwSpeedGet(int, bool&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwSpeedSet(int, bool, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwMacAddressGet(int, uint8_t*) { return NURVO_E_NOT_SUPPORTED; }
// No channel number is assigned. The variable keeps its earlier value, which must not be passed on
// to the other network calls as if it were an attached channel.
NURVO_RESULT OrbMultiHal::NwTxChannelAttach(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwTxFlagsClear(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwTxChannelDetach(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwTxFlagsGet(int, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
// Neither the parameter block nor the two byte arrays are read, and no pointer is kept, so the
// caller may release them directly afterwards.
NURVO_RESULT OrbMultiHal::NwTxIpParsSet(int, KyIpPars2*, uint8_t*, uint8_t*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwTxReset(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwTxTxControlSet(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwRxChannelAttach(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwRxFlagsClear(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwRxChannelDetach(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwRxFlagsGet(int, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwRxIpParsGet(int, KyIpPars2*) { return NURVO_E_NOT_SUPPORTED; }
// The statistics structure is not zeroed; a display that ignores the result would show old or
// undefined counters.
NURVO_RESULT OrbMultiHal::NwRxIpStatGet(int, KyIpStat*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwRxIpParsSet(int, KyIpPars2*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwRxModeSet(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwRxStatusGet(int, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwRxTsRateGet(int, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwRxReset(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwRxRxControlSet(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwRxSetupBuffers(int, int, int, int, int, int) { return NURVO_E_NOT_SUPPORTED; }
// The packet is not queued: ownership of the buffer stays with the caller, and there is no later
// completion to wait for.
NURVO_RESULT OrbMultiHal::NwTxNdisRawIpPcktWrite(uint8_t*, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbMultiHal::NwLoopbackEnable(bool) { return NURVO_E_NOT_SUPPORTED; }
