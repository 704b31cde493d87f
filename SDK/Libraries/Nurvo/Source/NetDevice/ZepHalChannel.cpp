// The channel side of the network-device layer: the stream of the port's
// channel through the Vtlp handlers, and its receive and transmit
// operations. Control goes to the channel ports over SOAP; a few values are
// cached while the stream is open so that repeated requests send nothing.
#include "NetDevice/ZepHal.h"

#include "NetDevice/ZepInpHandler.h"
#include "NetDevice/ZepOutpHandler.h"

#include "Device/DeviceCodes.h"

#include <new>

using namespace DeviceCodes;

namespace {

// The FIFO size and the playout delay go only to the host's handlers. The keep-alive, no-data and
// error-burst values are given to both ends, to the handler by Attach and to the device by
// SetConnectionParams, so one constant keeps the two in step.
const int StreamFifoSize = 8 * 1024 * 1024;
const int KeepAliveMs = 100;
const int InpNoDataMs = 200;
const int OutpNoDataParameter = 250;
const int MaxErrorBurst = 16;
const int PlayoutDelayMs = 100;

// RxControlSet tells the device only about these two values. Another value reaches the handler
// alone.
const int RxIdle = 0;
const int RxReceive = 1;
const int TxIdle = ZepOutpHandler::TxIdle;
const int TxHold = ZepOutpHandler::TxHold;
const int TxSend = ZepOutpHandler::TxSend;

// TxFlush adds at least this many bytes of padding behind the last data, and TxExitLoadGet reports
// the same number, so the two must stay tied to one constant.
const int ExitLoad = 204;

// The IP parameters that tell the device where the host's end is.
KyIpPars HostEnd(const unsigned char local[4], int port)
{
    // Copies the address and port that the handler's Attach filled in, so it makes sense only
    // after a successful Attach.
    KyIpPars pars;
    for (int i = 0; i < 4; i++)
        pars.m_Ip[i] = local[i];
    pars.m_Port = static_cast<unsigned short>(port);
    return pars;
}

} // namespace

//-----------------------------------------------------------------------------
// Stream opening and closing

NURVO_RESULT ZepHal::OpenPort(int port, bool openStream)
{
    // Ports count from 0 in the caller and from 1 in the configuration and in the stream handlers:
    // port 0 is asked for, and opened, as 1. The configured direction picks the way to open, and a
    // port that is neither input nor output is refused.
    KyIoConfig config;
    config.m_Port = port + 1;
    config.m_Group = GROUP_IODIR;
    const NURVO_RESULT result = IoConfigGet(&config, 1);
    if (NurvoFailed(result))
        return result;
    if (config.m_Value == VALUE_INPUT)
        return OpenInp(port + 1, openStream);
    // openStream has no effect here: an output port opens its stream in either case.
    if (config.m_Value == VALUE_OUTPUT)
        return OpenOutp(port + 1);
    return NURVO_E_NOT_SUPPORTED;
}

// Undoes an attach, whether or not a stream was set up. It takes the way the channel was attached,
// through the service or directly at the device, and ignores the results, because OpenInp calls it
// to clean up and returns its own earlier error.
void ZepHal::DetachInpChannel()
{
    if (m_InpAttached)
    {
        if (m_InpThroughService)
            m_pSvcClient->Detach(m_Serial, m_Port, m_ServiceAttachId);
        else
        {
            uint32_t ignored = 0;
            m_pInpRpc->Detach(m_InpHandle, ignored);
        }
    }
    // Cleared only now, because the branch above needs it to choose the side to detach from.
    m_InpThroughService = false;
    if (m_pInpHandler)
        m_pInpHandler->Detach();
    m_pInpHandler.reset();
    m_InpAttached = false;
    m_InpStreamOpen = false;
}

NURVO_RESULT ZepHal::OpenInp(int portNumber, bool openStream)
{
    // Without a stream the channel stays as it is, and the status, rate and mode queries ask the
    // device over SOAP instead of the handler.
    if (!openStream)
        return NURVO_OK;
    // A second open keeps the running stream and its cached values.
    if (m_InpStreamOpen)
        return NURVO_OK;
    m_pInpHandler.reset(new (std::nothrow) ZepInpHandler);
    if (!m_pInpHandler)
        return NURVO_E_OUT_OF_MEM;
    // Attach fills these in with the host's end of the connection. The device can be told about it
    // only afterwards, which fixes the order of the steps below. Each step runs only if the ones
    // before it succeeded, and the first error falls through to the clean-up.
    unsigned char local[4] = {};
    int localPort = 0;
    NURVO_RESULT result =
        m_pInpHandler->Attach(m_Ip, portNumber, StreamFifoSize, KeepAliveMs, InpNoDataMs,
                              MaxErrorBurst, PlayoutDelayMs, local, localPort);
    // Starts as an error and is set back to one before each later call, so that neither an
    // unanswered call nor the result of the previous one can pass for success.
    uint32_t device = NURVO_E_COMMUNICATION;
    if (!NurvoFailed(result))
        result = Mapped(m_pInpRpc->SetConnectionParams(static_cast<int>(m_InpHandle), KeepAliveMs,
                                                       InpNoDataMs, MaxErrorBurst, device),
                        device);
    if (!NurvoFailed(result))
    {
        device = NURVO_E_COMMUNICATION;
        result = Mapped(m_pInpRpc->SetIpPars(m_InpHandle, device, HostEnd(local, localPort)),
                        device);
    }
    // The handler starts only once the device has accepted both the connection parameters and the
    // host's address.
    if (!NurvoFailed(result))
        result = m_pInpHandler->Start();
    if (!NurvoFailed(result))
    {
        // Both ends are put into idle directly and not through RxControlSet, which refuses to work
        // until m_InpStreamOpen is set.
        m_CachedRxControl = RxIdle;
        result = m_pInpHandler->SetRxControl(RxIdle);
    }
    if (!NurvoFailed(result))
    {
        device = NURVO_E_COMMUNICATION;
        result = Mapped(m_pInpRpc->SetRxControl(m_InpHandle, RxIdle, device), device);
    }
    if (NurvoFailed(result))
    {
        // Gives up the channel as well as the handler, so after a failed open the port is no
        // longer attached.
        DetachInpChannel();
        return result;
    }
    // Set last: the receive operations take this flag as proof that m_pInpHandler exists and runs.
    m_InpStreamOpen = true;
    // -1 means not known. The first control or mode request after opening therefore matches no
    // cached value and is sent, even if it asks for idle again.
    m_CachedRxControl = -1;
    m_CachedRxMode = -1;
    return NURVO_OK;
}

// Works in the order of OpenInp: attach the handler, give the device the connection parameters and
// the host's end, then start. No transmit control is set here; the channel keeps its state until
// the first TxControlSet.
NURVO_RESULT ZepHal::OpenOutp(int portNumber)
{
    if (m_OutpStreamOpen)
        return NURVO_OK;
    m_pOutpHandler.reset(new (std::nothrow) ZepOutpHandler);
    if (!m_pOutpHandler)
        return NURVO_E_OUT_OF_MEM;
    unsigned char local[4] = {};
    int localPort = 0;
    NURVO_RESULT result =
        m_pOutpHandler->Attach(m_Ip, portNumber, StreamFifoSize, KeepAliveMs,
                               OutpNoDataParameter, MaxErrorBurst, PlayoutDelayMs, local, localPort);
    uint32_t device = NURVO_E_COMMUNICATION;
    if (!NurvoFailed(result))
        result = Mapped(m_pOutpRpc->SetConnectionParams(static_cast<int>(m_OutpHandle),
                                                        KeepAliveMs, OutpNoDataParameter,
                                                        MaxErrorBurst, device),
                        device);
    if (!NurvoFailed(result))
    {
        device = NURVO_E_COMMUNICATION;
        result = Mapped(m_pOutpRpc->SetIpPars(m_OutpHandle, device, HostEnd(local, localPort)),
                        device);
    }
    if (!NurvoFailed(result))
        result = m_pOutpHandler->Start();
    // The clean-up drops the device channel and the handler together, so no half-open output
    // remains. The result of the device's Detach is ignored in favour of the error that led here.
    if (NurvoFailed(result))
    {
        if (m_OutpAttached)
        {
            uint32_t ignored = 0;
            m_pOutpRpc->Detach(m_OutpHandle, ignored);
        }
        m_pOutpHandler->Detach();
        m_pOutpHandler.reset();
        m_OutpAttached = false;
        m_OutpStreamOpen = false;
        return result;
    }
    m_OutpStreamOpen = true;
    // All transmit caches start as not known, so the first request for each value goes to the
    // device.
    m_CachedTxControl = m_CachedTxMode = m_CachedStuffing = -1;
    m_CachedTsRate = m_CachedPolarity = -1;
    return NURVO_OK;
}

// Closes the stream first and then gives up the channel. Closing a port that has neither returns
// success, so a repeated call does no harm.
NURVO_RESULT ZepHal::CloseInp()
{
    if (m_InpStreamOpen)
    {
        // Has to come while m_InpStreamOpen is still set and the handler exists, since
        // RxControlSet needs both. Its result is ignored: closing goes on even if the device no
        // longer answers.
        RxControlSet(RxIdle);
        m_pInpHandler->Detach();
        m_pInpHandler.reset();
        m_InpStreamOpen = false;
    }
    if (!m_InpAttached)
        return NURVO_OK;
    // Cleared before the detach call, so the port counts as detached even when that call fails,
    // and the next CloseInp does not try again.
    m_InpAttached = false;
    if (m_InpThroughService)
    {
        // The flag is reset before the return, so that a later attach does not inherit the service
        // path from this one.
        m_InpThroughService = false;
        return m_pSvcClient->Detach(m_Serial, m_Port, m_ServiceAttachId);
    }
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pInpRpc->Detach(m_InpHandle, device), device);
}

// The counterpart of CloseInp, without a service path: an output is detached at the device itself.
NURVO_RESULT ZepHal::CloseOutp()
{
    if (m_OutpStreamOpen)
    {
        // Stops the transmission while the stream still counts as open; after the flag is cleared
        // TxControlSet would return an error at once.
        TxControlSet(TxIdle);
        m_pOutpHandler->Detach();
        m_pOutpHandler.reset();
        m_OutpStreamOpen = false;
    }
    if (!m_OutpAttached)
        return NURVO_OK;
    m_OutpAttached = false;
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pOutpRpc->Detach(m_OutpHandle, device), device);
}

//-----------------------------------------------------------------------------
// Receive operations; those of the stream need it open.

#define ZEP_INPUT_STREAM_OPEN                                                                     \
    if (!m_InpStreamOpen)                                                                         \
        return NURVO_E_EXCL_MANDATORY;

// All or nothing: on success count receives the full length asked for, and on failure it is left
// alone. count may be null.
NURVO_RESULT ZepHal::Read(char* buffer, int length, int* count)
{
    // The macro hides a return. Past it the handler pointer is valid, because OpenInp sets the
    // flag only after the handler has started, and closing clears the two together.
    ZEP_INPUT_STREAM_OPEN
    const NURVO_RESULT result =
        m_pInpHandler->Read(reinterpret_cast<unsigned char*>(buffer), length, -1);
    if (!NurvoFailed(result) && count != nullptr)
        *count = length;
    return result;
}

NURVO_RESULT ZepHal::RxFlagsGet(int& status, int& latched)
{
    ZEP_INPUT_STREAM_OPEN
    return m_pInpHandler->GetFlags(status, latched);
}

NURVO_RESULT ZepHal::RxClearFlags(int flags)
{
    ZEP_INPUT_STREAM_OPEN
    return m_pInpHandler->ClearFlags(flags);
}

NURVO_RESULT ZepHal::RxFifoLoadGet(int& load)
{
    ZEP_INPUT_STREAM_OPEN
    return m_pInpHandler->GetFifoLoad(load);
}

NURVO_RESULT ZepHal::RxFifoMaxSizeGet(int& size)
{
    ZEP_INPUT_STREAM_OPEN
    return m_pInpHandler->GetMaxFifoSize(size);
}

NURVO_RESULT ZepHal::RxViolCountGet(int& count)
{
    ZEP_INPUT_STREAM_OPEN
    return m_pInpHandler->GetStatistics(count);
}

// Answers from the cache where it can. Only before the first RxControlSet of a stream does the
// handler have to be asked.
NURVO_RESULT ZepHal::RxControlGet(int& control)
{
    ZEP_INPUT_STREAM_OPEN
    if (m_CachedRxControl != -1)
    {
        control = m_CachedRxControl;
        return NURVO_OK;
    }
    return m_pInpHandler->GetRxControl(control);
}

// Switches host and device in an order that depends on the direction of the change. The cache
// takes the new value only when all steps succeeded, so after a failure the same request is sent
// again.
NURVO_RESULT ZepHal::RxControlSet(int control)
{
    ZEP_INPUT_STREAM_OPEN
    if (control == m_CachedRxControl)
        return NURVO_OK;
    NURVO_RESULT result;
    uint32_t device = NURVO_E_COMMUNICATION;
    if (control == RxIdle)
    {
        // Going idle stops the source first: the device ends its sending before the handler stops
        // receiving.
        result = Mapped(m_pInpRpc->SetRxControl(m_InpHandle, RxIdle, device), device);
        if (NurvoFailed(result))
            return result;
        result = m_pInpHandler->SetRxControl(RxIdle);
    }
    else
    {
        // Starting runs the other way round, so the handler is already receiving when the device
        // begins to send.
        result = m_pInpHandler->SetRxControl(control);
        if (!NurvoFailed(result) && control == RxReceive)
            result = Mapped(m_pInpRpc->SetRxControl(m_InpHandle, RxReceive, device), device);
    }
    if (!NurvoFailed(result))
        m_CachedRxControl = control;
    return result;
}

// With an open stream the mode comes from the cache or the handler, already as a library code.
// Without one the device is asked, and its code has to be translated.
NURVO_RESULT ZepHal::RxModeTsGet(int& mode)
{
    if (m_InpStreamOpen)
    {
        if (m_CachedRxMode != -1)
        {
            mode = m_CachedRxMode;
            return NURVO_OK;
        }
        return m_pInpHandler->GetRxMode(mode);
    }
    uint32_t device = NURVO_E_COMMUNICATION;
    int code = 0;
    const NURVO_RESULT result = Mapped(m_pInpRpc->GetRxMode(m_InpHandle, device, code), device);
    if (NurvoFailed(result))
        return result;
    return ZepToKyRxMode(code, mode);
}

// The mode is changed on an idle channel with empty FIFOs, so that data of the old packet format
// does not mix with the new. The former control state is then put back.
NURVO_RESULT ZepHal::RxModeTsSet(int mode)
{
    ZEP_INPUT_STREAM_OPEN
    if (mode == m_CachedRxMode)
        return NURVO_OK;
    // An invalid mode changes nothing.
    int code = 0;
    NURVO_RESULT result = KyToZepRxMode(mode, code);
    if (NurvoFailed(result))
        return result;
    // Saved first, because both RxControlSet and ClearInpFifo below overwrite the cached value
    // with idle. If it was not known there is nothing to restore, and the channel stays idle after
    // the change.
    const int control = m_CachedRxControl;
    if (control != -1 && NurvoFailed(result = RxControlSet(RxIdle)))
        return result;
    if (NurvoFailed(result = ClearInpFifo()))
        return result;
    // The handler takes the library's mode, while the device further down gets the translated
    // code.
    if (NurvoFailed(result = m_pInpHandler->SetRxMode(mode)))
        return result;
    uint32_t device = NURVO_E_COMMUNICATION;
    result = Mapped(m_pInpRpc->SetRxMode(m_InpHandle, code, device), device);
    if (NurvoFailed(result))
        return result;
    if (control != -1 && NurvoFailed(result = RxControlSet(control)))
        return result;
    m_CachedRxMode = mode;
    return NURVO_OK;
}

// Fills six values in a fixed order: packet size, inversion count, clock detect, ASI lock, rate
// valid and ASI inversion. RxStatusGet uses the first three and RxAsiStatusGet the last three, so
// the order must match in all of them.
NURVO_RESULT ZepHal::InpStatus(int values[6])
{
    if (m_InpStreamOpen)
        return m_pInpHandler->GetStatus(values[0], values[1], values[2], values[3], values[4],
                                        values[5]);
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pInpRpc->GetStatus(m_InpHandle, device, values[0], values[1], values[2],
                                       values[3], values[4], values[5]),
                  device);
}

NURVO_RESULT ZepHal::RxStatusGet(int& packetSize, int& numInv, int& clkDet)
{
    // A local array takes the answer, so the caller's variables keep their values when the query
    // fails.
    int v[6] = {};
    const NURVO_RESULT result = InpStatus(v);
    if (!NurvoFailed(result))
        packetSize = v[0], numInv = v[1], clkDet = v[2];
    return result;
}

NURVO_RESULT ZepHal::RxAsiStatusGet(int& asiLock, int& rateOk, int& asiInv)
{
    int v[6] = {};
    const NURVO_RESULT result = InpStatus(v);
    if (!NurvoFailed(result))
        asiLock = v[3], rateOk = v[4], asiInv = v[5];
    return result;
}

NURVO_RESULT ZepHal::RxTsRateBpsGet(int& rate)
{
    if (m_InpStreamOpen)
        return m_pInpHandler->GetTsRateBps(rate);
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pInpRpc->GetTsRateBps(m_InpHandle, device, rate), device);
}

NURVO_RESULT ZepHal::RxPolarityControl(int polarity)
{
    // The values 0, 2 and 3 are accepted; 1 is not. Polarity is not cached, so each valid call
    // goes to the device.
    ZEP_INPUT_STREAM_OPEN
    if (polarity != 0 && polarity != 2 && polarity != 3)
        return NURVO_E_DEV_DRIVER;
    if (polarity == 3 && m_TypeNumber == NoRxPolarity3Model && m_FirmwareVersion <= 12)
        return NURVO_E_NOT_SUPPORTED;
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pInpRpc->PolarityControl(m_InpHandle, polarity, device), device);
}

NURVO_RESULT ZepHal::RxReset(int mode)
{
    ZEP_INPUT_STREAM_OPEN
    // An invalid mode changes nothing.
    if (mode != 0 && mode != 1)
        return NURVO_E_DEV_DRIVER;
    // Reception stops before the FIFO is emptied, since data still arriving would fill it again.
    NURVO_RESULT result = RxControlSet(RxIdle);
    if (!NurvoFailed(result))
        result = m_pInpHandler->ClearFifo();
    // Mode 1 clears every flag, as -1 has all bits set. Mode 0 clears only the flag with value 2.
    if (!NurvoFailed(result))
        result = m_pInpHandler->ClearFlags(mode == 1 ? -1 : 2);
    if (NurvoFailed(result))
        return result;
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pInpRpc->Reset(m_InpHandle, mode != 0 ? 1 : 0, device), device);
}

// Empties both FIFOs and leaves the channel idle. A caller that wants reception to go on must save
// the control state beforehand and set it again, as RxModeTsSet does.
NURVO_RESULT ZepHal::ClearInpFifo()
{
    ZEP_INPUT_STREAM_OPEN
    NURVO_RESULT result = RxControlSet(RxIdle);
    if (NurvoFailed(result))
        return result;
    uint32_t device = NURVO_E_COMMUNICATION;
    result = Mapped(m_pInpRpc->ClearFifo(m_InpHandle, device), device);
    if (NurvoFailed(result))
        return result;
    // The host's FIFO comes after the device's, so that what the device still had sent is dropped
    // too.
    if (NurvoFailed(result = m_pInpHandler->ClearFifo()))
        return result;
    // 0x82 clears two latched flags, 0x80 and 0x02, and leaves the others for the caller to see.
    return m_pInpHandler->ClearFlags(0x82);
}

#undef ZEP_INPUT_STREAM_OPEN

//-----------------------------------------------------------------------------
// Transmit operations; they need the output stream open.

#define ZEP_OUTPUT_STREAM_OPEN                                                                    \
    if (!m_OutpStreamOpen)                                                                        \
        return NURVO_E_NOT_ATTACHED;

// In the normal case the data goes straight to the handler. After an underflow the stream is built
// up again first. As in Read, count is the whole length on success and may be null.
NURVO_RESULT ZepHal::Write(char* buffer, int length, int* count)
{
    ZEP_OUTPUT_STREAM_OPEN
    const unsigned char* data = reinterpret_cast<const unsigned char*>(buffer);
    NURVO_RESULT result;
    if (m_pOutpHandler->GetUnderflowSeen())
    {
        // The device's output ran empty: start again from a clear FIFO,
        // holding while the data goes out. The bytes of the last write that
        // wait for a full datagram come first.
        unsigned char staged[Vtlp::PayloadSize];
        // Taken out before the FIFO is cleared and written back ahead of the new data, so the byte
        // order of the stream is kept.
        const int numStaged = m_pOutpHandler->TakeStaged(staged);
        // Saved because ClearOutpFifo leaves the cached control at idle. If the channel was
        // sending, the sequence is idle, clear, hold, staged bytes, new data, send.
        const int control = m_CachedTxControl;
        result = ClearOutpFifo();
        if (!NurvoFailed(result) && control != -1)
            result = TxControlSet(TxHold);
        if (!NurvoFailed(result) && numStaged > 0)
            result = m_pOutpHandler->Write(staged, numStaged, -1);
        if (!NurvoFailed(result))
            result = m_pOutpHandler->Write(data, length, -1);
        // The former state is restored even if a write failed. The first error is the one
        // returned; an error of the restoring counts only when all went well before it.
        if (control != -1)
        {
            const NURVO_RESULT restored = TxControlSet(control);
            if (!NurvoFailed(result))
                result = restored;
        }
    }
    else
        result = m_pOutpHandler->Write(data, length, -1);
    if (!NurvoFailed(result) && count != nullptr)
        *count = length;
    return result;
}

// Pushes out the bytes that wait for a full datagram by filling it up with null packets. If
// nothing is staged but data went out since the last flush, a datagram of padding alone follows
// it.
NURVO_RESULT ZepHal::TxFlush()
{
    ZEP_OUTPUT_STREAM_OPEN
    unsigned char block[2 * Vtlp::PayloadSize];
    const bool dataSent = m_pOutpHandler->TakeDataSent();
    const int numStaged = m_pOutpHandler->TakeStaged(block);
    if (numStaged == 0 && !dataSent)
        return NURVO_OK;
    // The total is one or two whole payloads, so no rest stays behind. With 100 bytes missing from
    // a full payload the padding would be under 204, so a second payload is added and the padding
    // grows to one payload plus 100 bytes.
    int length = Vtlp::PayloadSize;
    if (length - numStaged < ExitLoad)
        length += Vtlp::PayloadSize;
    ZepOutpHandler::PadWithNullPackets(block, numStaged, length);
    const NURVO_RESULT result = Write(reinterpret_cast<char*>(block), length, nullptr);
    // The stream ends with this padding: nothing after it needs more.
    m_pOutpHandler->TakeDataSent();
    return result;
}

NURVO_RESULT ZepHal::TxFlagsGet(int& status, int& latched)
{
    ZEP_OUTPUT_STREAM_OPEN
    return m_pOutpHandler->GetFlags(status, latched);
}

NURVO_RESULT ZepHal::TxClearFlags(int flags)
{
    ZEP_OUTPUT_STREAM_OPEN
    return m_pOutpHandler->ClearFlags(flags);
}

NURVO_RESULT ZepHal::TxFifoSizeGet(int& size)
{
    ZEP_OUTPUT_STREAM_OPEN
    return m_pOutpHandler->GetFifoSize(size);
}

NURVO_RESULT ZepHal::TxFifoSizeSet(int size)
{
    ZEP_OUTPUT_STREAM_OPEN
    return m_pOutpHandler->SetFifoSize(size);
}

NURVO_RESULT ZepHal::TxFifoSizeMaxGet(int& size)
{
    ZEP_OUTPUT_STREAM_OPEN
    return m_pOutpHandler->GetMaxFifoSize(size);
}

NURVO_RESULT ZepHal::TxFifoLoadGet(int& load)
{
    // After an underflow the output has run empty, so the load is 0 without asking the handler.
    ZEP_OUTPUT_STREAM_OPEN
    if (m_pOutpHandler->GetUnderflowSeen())
    {
        load = 0;
        return NURVO_OK;
    }
    return m_pOutpHandler->GetFifoLoad(load);
}

NURVO_RESULT ZepHal::TxControlGet(int& control)
{
    ZEP_OUTPUT_STREAM_OPEN
    if (m_CachedTxControl != -1)
    {
        control = m_CachedTxControl;
        return NURVO_OK;
    }
    return m_pOutpHandler->GetTxControl(control);
}

// Changes the state on both ends, in an order that depends on the new state, and handles a pending
// underflow on the way. The new value is cached only at the end, so a failed change can be
// requested again.
NURVO_RESULT ZepHal::TxControlSet(int control)
{
    ZEP_OUTPUT_STREAM_OPEN
    if (control == m_CachedTxControl)
        return NURVO_OK;
    int code = 0;
    NURVO_RESULT result;
    if (m_pOutpHandler->GetUnderflowSeen())
    {
        if (control == TxIdle)
            m_pOutpHandler->SetTxControl(TxIdle);
        else
        {
            // ClearOutpFifo calls back into this method, but with TxIdle, which takes the branch
            // above and not this one, so the recursion ends there. It also resets the underflow
            // mark.
            ClearOutpFifo();
            if (control != TxSend)
                m_pOutpHandler->SetTxControl(control);
        }
    }
    else if (control != TxSend && NurvoFailed(result = m_pOutpHandler->SetTxControl(control)))
        return result;
    if (NurvoFailed(result = KyToZepTxControl(control, code)))
        return result;
    uint32_t device = NURVO_E_COMMUNICATION;
    result = Mapped(m_pOutpRpc->SetTxControl(m_OutpHandle, code, device), device);
    if (NurvoFailed(result))
        return result;
    // Now the device is in its send state, and the handler may let the data go.
    if (control == TxSend && NurvoFailed(result = m_pOutpHandler->SetTxControl(TxSend)))
        return result;
    m_CachedTxControl = control;
    return NURVO_OK;
}

// Does not need an open stream. Both values must be cached to answer without the device, and an
// answer from the device is not put in the cache.
NURVO_RESULT ZepHal::TxModeTsGet(int& mode, int& stuffing)
{
    if (m_CachedTxMode != -1 && m_CachedStuffing != -1)
    {
        mode = m_CachedTxMode;
        stuffing = m_CachedStuffing;
        return NURVO_OK;
    }
    uint32_t device = NURVO_E_COMMUNICATION;
    int code = 0, stuff = 0;
    NURVO_RESULT result =
        Mapped(m_pOutpRpc->GetTxMode(m_OutpHandle, device, code, stuff), device);
    if (NurvoFailed(result))
        return result;
    // The answer is checked before either result is written, so a stuffing value other than 0 or 1
    // leaves the caller's variables unchanged.
    if (stuff != 0 && stuff != 1)
        return NURVO_E_DEV_DRIVER;
    if (NurvoFailed(result = ZepToKyTxMode(code, mode)))
        return result;
    stuffing = stuff;
    return NURVO_OK;
}

NURVO_RESULT ZepHal::TxModeTsSet(int mode, int stuffing)
{
    ZEP_OUTPUT_STREAM_OPEN
    if (mode == m_CachedTxMode && stuffing == m_CachedStuffing)
        return NURVO_OK;
    // An invalid mode or stuffing changes nothing.
    int code = 0;
    NURVO_RESULT result = KyToZepTxMode(mode, code);
    if (NurvoFailed(result))
        return result;
    // This model cannot do the 0x40 flag with firmware up to 12. The test stands before the
    // transmission is stopped, so a refused mode does not disturb a running stream.
    if ((mode & 0x40) && m_TypeNumber == NoTxFlag40Model && m_FirmwareVersion <= 12)
        return NURVO_E_NOT_SUPPORTED;
    if (stuffing != 0 && stuffing != 1)
        return NURVO_E_DEV_DRIVER;
    // Saved because the steps below set the control to idle. With no known state there is nothing
    // to restore, and the channel stays idle.
    const int control = m_CachedTxControl;
    if (control != -1 && NurvoFailed(result = TxControlSet(TxIdle)))
        return result;
    if (NurvoFailed(result = ClearOutpFifo()))
        return result;
    uint32_t device = NURVO_E_COMMUNICATION;
    result = Mapped(m_pOutpRpc->SetTxMode(m_OutpHandle, code, stuffing != 0, device), device);
    if (NurvoFailed(result))
        return result;
    if (control != -1 && NurvoFailed(result = TxControlSet(control)))
        return result;
    m_CachedTxMode = mode;
    m_CachedStuffing = stuffing;
    return NURVO_OK;
}

NURVO_RESULT ZepHal::TxPolaritySet(int polarity)
{
    ZEP_OUTPUT_STREAM_OPEN
    if (polarity == m_CachedPolarity)
        return NURVO_OK;
    if (polarity != 0 && polarity != 1)
        return NURVO_E_DEV_DRIVER;
    uint32_t device = NURVO_E_COMMUNICATION;
    const NURVO_RESULT result =
        Mapped(m_pOutpRpc->SetTxPolarity(m_OutpHandle, polarity != 0, device), device);
    if (!NurvoFailed(result))
        m_CachedPolarity = polarity;
    return result;
}

// Can be asked with the stream closed, but the answer is cached only while it is open.
NURVO_RESULT ZepHal::TxTsBitrateGet(int& rate)
{
    if (m_CachedTsRate != -1)
    {
        rate = m_CachedTsRate;
        return NURVO_OK;
    }
    uint32_t device = NURVO_E_COMMUNICATION;
    const NURVO_RESULT result = Mapped(m_pOutpRpc->GetTsRateBps(m_OutpHandle, device, rate), device);
    if (!NurvoFailed(result) && m_OutpStreamOpen)
        m_CachedTsRate = rate;
    return result;
}

// The device learns the rate first and then the handler. The cache follows only when both have
// accepted it.
NURVO_RESULT ZepHal::TxTsBitrateSet(int rate)
{
    ZEP_OUTPUT_STREAM_OPEN
    if (rate == m_CachedTsRate)
        return NURVO_OK;
    uint32_t device = NURVO_E_COMMUNICATION;
    NURVO_RESULT result = Mapped(m_pOutpRpc->SetTsRateBps(m_OutpHandle, rate, device), device);
    if (NurvoFailed(result))
        return result;
    if (NurvoFailed(result = m_pOutpHandler->SetTsRateBps(rate)))
        return result;
    m_CachedTsRate = rate;
    return NURVO_OK;
}

NURVO_RESULT ZepHal::TxReset(int mode)
{
    ZEP_OUTPUT_STREAM_OPEN
    // An invalid mode changes nothing.
    if (mode != 0 && mode != 1)
        return NURVO_E_DEV_DRIVER;
    NURVO_RESULT result = TxControlSet(TxIdle);
    if (!NurvoFailed(result))
        result = m_pOutpHandler->ClearFifo();
    // As in RxReset, mode 1 clears every flag and mode 0 only the flag with value 2.
    if (!NurvoFailed(result))
        result = m_pOutpHandler->ClearFlags(mode == 1 ? -1 : 2);
    if (!NurvoFailed(result))
    {
        uint32_t device = NURVO_E_COMMUNICATION;
        result = Mapped(m_pOutpRpc->Reset(m_OutpHandle, mode != 0 ? 1 : 0, device), device);
    }
    // Done even when a step failed, so that the next Write does not start another recovery because
    // of an underflow from before the reset.
    m_pOutpHandler->ResetUnderflowSeen();
    return result;
}

// Stops the transmission, empties the device's FIFO and then the host's, and leaves the channel
// idle. Callers save and restore the control state themselves.
NURVO_RESULT ZepHal::ClearOutpFifo()
{
    ZEP_OUTPUT_STREAM_OPEN
    NURVO_RESULT result = TxControlSet(TxIdle);
    if (!NurvoFailed(result))
    {
        uint32_t device = NURVO_E_COMMUNICATION;
        result = Mapped(m_pOutpRpc->ClearFifo(m_OutpHandle, device), device);
    }
    if (!NurvoFailed(result))
        result = m_pOutpHandler->ClearFifo();
    // 0x86 covers the flags 0x80, 0x04 and 0x02; other latched flags stay.
    if (!NurvoFailed(result))
        result = m_pOutpHandler->ClearFlags(0x86);
    // Dropped whatever the result, so that Write and TxControlSet go back to their normal path
    // after one attempt.
    m_pOutpHandler->ResetUnderflowSeen();
    return result;
}

#undef ZEP_OUTPUT_STREAM_OPEN

NURVO_RESULT ZepHal::TxExitLoadGet(int& load)
{
    load = ExitLoad;
    return NURVO_OK;
}

// Only mode 0, no loop-back, is accepted. The device is not asked.
NURVO_RESULT ZepHal::TxLoopBackModeSet(int mode)
{
    return mode == 0 ? NURVO_OK : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT ZepHal::RxLoopBackModeSet(int mode)
{
    return mode == 0 ? NURVO_OK : NURVO_E_NOT_SUPPORTED;
}
