/*
 * Receives HD-SDI frames over USB on a worker thread and tracks which frame number sits in which
 * of the 8 slots. Start checks the link, registers the ring with the driver, creates the slots and
 * launches the worker; Stop undoes this in an order that ends the worker first. The worker runs
 * reception passes, feeding filled blocks to the parser, whose events fill the current slot and
 * move on to the next. Callers and worker share atomics and events, while the lock only serialises
 * Start, Stop and SetRxMode and is not taken by the worker.
 */
#include "Matrix/HdChannelUsb.h"

#include "Device/IDevice.h"
#include "Hal/IKyHal.h"
#include "Hal/YulHal.h"
#include "Util/Utility.h"
#include "Xp/Xp.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <cstring>

int g_RxBufSize = 24;
int g_NumAsyncReads = 8;

namespace {

// Bits of the driver's state flags: Start refuses on the first two, and WaitFrame reports the
// third as a halted matrix.
constexpr int STATE_NOT_USB3 = 0x4;
constexpr int STATE_INSUF_BW = 0x10000;
constexpr int STATE_HALTED = 0x20000;
// Bits that GetFlags reports and ClearFlags accepts, the same in the current and the latched word.
constexpr int FLAG_OVERFLOW = 0x100;
constexpr int FLAG_SYNC_ERR = 0x200;
constexpr unsigned WAIT_FRAME_MS = 100;
constexpr unsigned RX_MODE_WAIT_MS = 1000;

// Acquire and release pair up with the other side of the shared buffer: once a filled flag is
// seen, the byte count and data written before it are visible too, and a cleared flag is not seen
// before our reads of the block are done.
uint32_t LoadShared(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void StoreShared(uint32_t* word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

void DeleteEvent(IXpEvent*& event)
{
    if (event != nullptr)
    {
        event->Close();
        delete event;
    }
    event = nullptr;
}

// Returns null both when no event can be created and when Init fails, so callers need to test for
// null only.
IXpEvent* NewEvent(bool manualReset)
{
    IXpEvent* event = Xp::Instance()->NewEvent();
    if (event != nullptr && NurvoFailed(event->Init(manualReset)))
    {
        delete event;
        event = nullptr;
    }
    return event;
}

} // namespace

//-----------------------------------------------------------------------------
// Receive ring

int HdUsbRxRing::NumBlocksFor(int totalMiB, int blockSize)
{
    if (blockSize <= 0 || totalMiB <= 0)
        return 0;
    // The subtraction is done in 64 bits, as 2048 MiB or more would overflow an int.
    const int64_t total = static_cast<int64_t>(totalMiB) * 1024 * 1024 - HEADER_SIZE;
    // Each block costs its size plus an 8-byte descriptor. With 24 MiB and blocks of 65536 bytes,
    // 25165804 / 65544 gives 383, rounded down to 376.
    return static_cast<int>(total / (static_cast<int64_t>(blockSize) + 8) / 8 * 8);
}

NURVO_RESULT HdUsbRxRing::Alloc(int blockSize)
{
    // A repeated Alloc starts from an empty ring, so every failure below leaves null pointers and
    // zero sizes.
    Free();
    // Whole 32-bit words are required here, matching the worker's check that a byte count is a
    // multiple of 4.
    if (blockSize <= 0 || blockSize % 4 != 0)
        return NURVO_E_DEV_DRIVER;
    const int blocks = NumBlocksFor(g_RxBufSize, blockSize);
    if (blocks < 8)
        return NURVO_E_DEV_DRIVER;
    const int64_t total = HEADER_SIZE + static_cast<int64_t>(blocks) * (blockSize + 8);
    // The total is kept in an int and written to a 32-bit header word, so a large g_RxBufSize must
    // be refused before the casts.
    if (total > 0x7FFFFFFF)
        return NURVO_E_DEV_DRIVER;
    m_pBuf = static_cast<uint8_t*>(Utility::MallocAligned(XpUtil::GetPageSize(), static_cast<int>(total)));
    if (m_pBuf == nullptr)
        return NURVO_E_OUT_OF_MEM;
    std::memset(m_pBuf, 0, static_cast<size_t>(total));
    m_TotalSize = static_cast<int>(total);
    m_NumBlocks = blocks;
    m_BlockSize = blockSize;
    // The blocks follow the descriptors directly; 20 + 8 * B keeps them aligned to 4 bytes.
    m_pData = m_pBuf + HEADER_SIZE + 8 * static_cast<size_t>(blocks);
    *Word(0) = static_cast<uint32_t>(m_TotalSize);
    *Word(2) = static_cast<uint32_t>(g_NumAsyncReads);
    *Word(3) = static_cast<uint32_t>(blocks);
    *Word(4) = 0xFFFFFFFFu;
    return NURVO_OK;
}

void HdUsbRxRing::Free()
{
    Utility::FreeAligned(m_pBuf);
    m_pBuf = nullptr;
    m_pData = nullptr;
    m_TotalSize = m_NumBlocks = m_BlockSize = 0;
}

// Must run before the driver is given a receive mode, otherwise it could wipe out a first-block
// index or filled flag that the driver has just published.
void HdUsbRxRing::Prepare()
{
    StoreShared(Word(1), 0);
    for (int block = 0; block < m_NumBlocks; block++)
    {
        StoreShared(Desc(block) + 1, 0);
        StoreShared(Desc(block), 0);
    }
    StoreShared(Word(4), 0xFFFFFFFFu);
}

bool HdUsbRxRing::Loss() const { return LoadShared(Word(1)) != 0; }

void HdUsbRxRing::ClearLoss() { StoreShared(Word(1), 0); }

// The initial 0xFFFFFFFF comes out as -1 through the cast, which is what the worker polls for.
int HdUsbRxRing::FirstBlock() const { return static_cast<int>(LoadShared(Word(4))); }

bool HdUsbRxRing::Filled(int block) const { return LoadShared(Desc(block)) != 0; }

uint32_t HdUsbRxRing::ByteCount(int block) const { return LoadShared(Desc(block) + 1); }

// Clears only the filled flag; after this the driver may overwrite the block, so neither its data
// nor its byte count may be read any more.
void HdUsbRxRing::HandBack(int block) { StoreShared(Desc(block), 0); }

void HdUsbRxRing::HandBackAll()
{
    for (int block = 0; block < m_NumBlocks; block++)
        HandBack(block);
}

//-----------------------------------------------------------------------------
// Channel

HdChannelUsb::HdChannelUsb(const MxFramePropsSdi& props) : HdChannel(false), m_Props(props)
{
    // A constructor cannot return an error, so a failed lock or event stays null and Start answers
    // NURVO_E_OUT_OF_MEM.
    m_pLock = Xp::Instance()->NewCritSec();
    if (m_pLock != nullptr && NurvoFailed(m_pLock->Init()))
    {
        delete m_pLock;
        m_pLock = nullptr;
    }
    // The frame event is manual-reset so that one completion can wake several waiters; the mode
    // event resets itself, since the lock admits one SetRxMode at a time.
    m_pFrameEvent = NewEvent(true);
    m_pRxModeEvent = NewEvent(false);
}

HdChannelUsb::~HdChannelUsb()
{
    // The worker uses the parser, the events and the HAL, so it has to end before any of them
    // goes. Overrides in a derived class are out of reach by now, so a class that overrides the
    // worker's hooks has to call Stop in its own destructor.
    Stop();
    m_pParser.reset();
    if (m_pLock != nullptr)
    {
        m_pLock->Close();
        delete m_pLock;
    }
    DeleteEvent(m_pFrameEvent);
    DeleteEvent(m_pRxModeEvent);
    Detach();
}

IYulHal* HdChannelUsb::YulHal() const { return dynamic_cast<IYulHal*>(m_pHal); }

NURVO_RESULT HdChannelUsb::Attach(IDevice* device, int port, int row, int delay, bool skipExclAccess)
{
    // Invalid frame properties are passed on as a ready-made NURVO_E_NO_VIDSTD for AttachPort to
    // deal with.
    const NURVO_RESULT result = AttachPort(device, KY_CATEGORY_USB, port, row, delay, skipExclAccess, false,
                                           m_Props.IsValid() ? NURVO_OK : NURVO_E_NO_VIDSTD);
    m_DropNext = false;
    return result;
}

NURVO_RESULT HdChannelUsb::Configure() { return NURVO_OK; }

NURVO_RESULT HdChannelUsb::SetIoConfig(KyIoConfig& config) { return SetPortIoConfig(config); }

NURVO_RESULT HdChannelUsb::DetectedVidStd(KyVideoStandard& vidStd)
{
    IYulHal* yul = YulHal();
    // Ports count from 1 in the channel and from 0 in the driver calls, hence m_Port - 1
    // throughout.
    return yul == nullptr ? NURVO_E_NOT_ATTACHED : yul->HdDetectedVidStd(m_Port - 1, vidStd);
}

int HdChannelUsb::GetBufNumFrames() { return HdUsb::NUM_SLOTS; }

NURVO_RESULT HdChannelUsb::GetCurFrame(int64_t& frame)
{
    // The counter runs one ahead of the last completed frame: after frames 0 to 4 of a start at 0
    // it reads 5.
    frame = m_FrameCounter.load();
    return NURVO_OK;
}

// Takes effect only without auto-advance, when OnFrameComplete picks its next slot from here.
// Frame 19 goes to slot 19 % 8 = 3.
NURVO_RESULT HdChannelUsb::SetNextFrame(int64_t frame)
{
    if (frame < 0)
        return NURVO_E_INVALID_FRAME;
    m_NextFrame = frame;
    m_NextSlot = static_cast<int>(frame % HdUsb::NUM_SLOTS);
    return NURVO_OK;
}

NURVO_RESULT HdChannelUsb::GetFlags(int& status, int& latched)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // The current bits drop again with the next completed frame, while the latched ones stay until
    // ClearFlags.
    status = (m_Overflow ? FLAG_OVERFLOW : 0) | (m_SyncErr ? FLAG_SYNC_ERR : 0);
    latched = (m_OverflowLatched ? FLAG_OVERFLOW : 0) | (m_SyncErrLatched ? FLAG_SYNC_ERR : 0);
    return NURVO_OK;
}

NURVO_RESULT HdChannelUsb::ClearFlags(int latched)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Clears the current bit along with the latched one, so a status read straight afterwards
    // shows neither.
    if ((latched & FLAG_OVERFLOW) != 0)
        m_Overflow = m_OverflowLatched = false;
    if ((latched & FLAG_SYNC_ERR) != 0)
        m_SyncErr = m_SyncErrLatched = false;
    return NURVO_OK;
}

NURVO_RESULT HdChannelUsb::RepeatFrame()
{
    // Only leaves a request: the next OnFrameComplete consumes it, discards that frame and
    // receives into the same slot again.
    m_DropNext = true;
    return NURVO_OK;
}

// While a callback is set, the worker hands it the raw blocks instead of parsing them, so no
// frames complete. The callback runs on the worker thread and must not call Stop, which would wait
// for that very thread. Both members are plain, so set them before Start.
NURVO_RESULT HdChannelUsb::SetBitstreamCallback(BitstreamCallback callback, void* context)
{
    m_pCallback = callback;
    m_pCallbackContext = context;
    return NURVO_OK;
}

NURVO_RESULT HdChannelUsb::AncWrite(KyFrameBufTrParsAnc2&, int) { return NURVO_E_NOT_IMPLEMENTED; }
NURVO_RESULT HdChannelUsb::GetLastDmaStats(KyDmaStats&) { return NURVO_E_NOT_IMPLEMENTED; }
NURVO_RESULT HdChannelUsb::ReadSection(KyFrameBufTrParsSect&, int) { return NURVO_E_NOT_IMPLEMENTED; }
NURVO_RESULT HdChannelUsb::ResetSdiFrontend() { return NURVO_E_NOT_IMPLEMENTED; }
NURVO_RESULT HdChannelUsb::WriteSection(KyFrameBufTrParsSect&, int) { return NURVO_E_NOT_IMPLEMENTED; }
NURVO_RESULT HdChannelUsb::WriteSdiLines(KyFrameBufTrParsRaw&, int) { return NURVO_E_NOT_IMPLEMENTED; }
NURVO_RESULT HdChannelUsb::WriteVideo(KyFrameBufTrParsVideo&, int) { return NURVO_E_NOT_IMPLEMENTED; }

HdUsbSlot* HdChannelUsb::NewSlot() { return new KyFrameBuf(m_Props); }

int64_t HdChannelUsb::EndTimeStamp(const HdUsbSlot&, int64_t now) { return now; }

HdUsbSlot* HdChannelUsb::CompleteSlot(int64_t frame) const
{
    if (frame < 0)
        return nullptr;
    HdUsbSlot* slot = m_Slots[frame % HdUsb::NUM_SLOTS].get();
    // Frames 3 and 11 share slot 3, so the stored number decides which of them is there.
    if (slot == nullptr || !slot->m_Complete.load() || slot->m_FrameNumber.load() != frame)
        return nullptr;
    return slot;
}

IAncCache* HdChannelUsb::GetAncCache(int64_t frame)
{
    if (frame < 0)
        return nullptr;
    // Neither the frame number nor completeness is checked here; HasAncData does both.
    KyFrameBuf* slot = dynamic_cast<KyFrameBuf*>(m_Slots[frame % HdUsb::NUM_SLOTS].get());
    return slot != nullptr ? &slot->m_AncCache : nullptr;
}

bool HdChannelUsb::HasAncData(int64_t frame) const
{
    const HdUsbSlot* slot = CompleteSlot(frame);
    return slot != nullptr && HdUsb::IsAncMode(slot->m_FrameMode);
}

NURVO_RESULT HdChannelUsb::GetFrameStatus(int64_t frame, int& status, int& rxMode, int64_t& timestamp1,
                                          int64_t& timestamp2)
{
    if (frame < 0)
        return NURVO_E_INVALID_FRAME;
    const HdUsbSlot* slot = m_Slots[frame % HdUsb::NUM_SLOTS].get();
    // The slot already belongs to another frame, either because this one was overwritten or
    // because it has not been assigned yet.
    if (slot != nullptr && slot->m_FrameNumber.load() != frame)
        return NURVO_E_INVALID_FRAME;
    if (slot != nullptr && slot->m_Complete.load())
    {
        status = 0;
        rxMode = KyRxMode2NurvoRxMode(slot->m_FrameMode);
        timestamp1 = slot->m_StartTime;
        timestamp2 = slot->m_EndTime;
        return NURVO_OK;
    }
    // Status 1 means not complete; it is also given while stopped, when there are no slots. The
    // state flags are read only for the call's result, and their value is dropped.
    status = 1;
    timestamp1 = timestamp2 = 0;
    rxMode = m_RxMode.load();
    IYulHal* yul = YulHal();
    if (yul == nullptr)
        return NURVO_E_NOT_ATTACHED;
    int flags = 0;
    return yul->GetStateFlags(m_Port - 1, flags);
}

//-----------------------------------------------------------------------------
// Starting and stopping

NURVO_RESULT HdChannelUsb::Start(int64_t startFrame, bool autoAdvance, bool multiLink, int, unsigned, unsigned,
                                 bool)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (multiLink)
        return NURVO_E_NOT_SUPPORTED;
    if (startFrame < 0)
        return NURVO_E_INVALID_FRAME;
    if (m_pLock == nullptr || m_pFrameEvent == nullptr || m_pRxModeEvent == nullptr)
        return NURVO_E_OUT_OF_MEM;
    CritSecAutoLock guard(m_pLock);
    if (m_Started)
        return NURVO_E_STARTED;
    IYulHal* yul = YulHal();
    if (yul == nullptr)
        return NURVO_E_DEVICE;
    int deviceFlags = 0, portFlags = 0;
    // Port -1 asks for the flags of the device as a whole, where the USB 3 bit is looked up; the
    // bandwidth bit belongs to the port.
    NURVO_RESULT result = yul->GetStateFlags(-1, deviceFlags);
    if (!NurvoFailed(result))
        result = yul->GetStateFlags(m_Port - 1, portFlags);
    if (NurvoFailed(result))
        return result;
    if ((deviceFlags & STATE_NOT_USB3) != 0)
        return NURVO_E_NOT_USB3;
    if ((portFlags & STATE_INSUF_BW) != 0)
        return NURVO_E_INSUF_BW;

    m_FrameCounter = startFrame;
    m_AutoAdvance = autoAdvance;
    const int slot = static_cast<int>(startFrame % HdUsb::NUM_SLOTS);
    m_CurSlot = m_NextSlot = m_LastSlot = slot;
    m_NextFrame = startFrame;
    // Drops a request that an earlier run left pending, so the worker begins with nothing to
    // acknowledge.
    m_ReqRxMode = m_RxMode.load();
    // Stop leaves this event set; without the reset the first SetRxMode would return at once with
    // an old frame number.
    m_pRxModeEvent->Reset();
    m_LastSequence = -1;
    m_FrameAtHeader = startFrame;
    m_Overflow = false;
    m_SyncErr = false;

    int blockSize = 0;
    result = yul->GetDataBufSize(blockSize);
    if (NurvoFailed(result))
        return result;
    result = m_Ring.Alloc(blockSize);
    if (NurvoFailed(result))
        return result;
    result = m_pHal->SharedBufAlloc(0, 0, 0, m_Ring.TotalSize(), m_Ring.Buffer());
    // Remembered separately, because a later step may overwrite result and the cleanup may free
    // only a registration that was made.
    const bool registered = !NurvoFailed(result);
    for (auto& entry : m_Slots)
        entry.reset(NewSlot());
    // The first slot gets its number here; later ones are numbered by OnFrameComplete as they
    // become current.
    m_Slots[slot]->m_FrameNumber = startFrame;
    m_pParser.reset(new HdUsbStreamParser(m_Props, *this));
    if (registered)
    {
        // Manual-reset, because the signal is polled at several places in the worker: a pass that
        // ends on it must leave it set for ProcLoop to see as well.
        m_pStopEvent = NewEvent(true);
        result = m_pStopEvent == nullptr ? NURVO_E_OUT_OF_MEM : NURVO_OK;
    }
    if (!NurvoFailed(result))
    {
        m_pThread = Xp::Instance()->NewThread();
        result = m_pThread == nullptr ? NURVO_E_OUT_OF_MEM : m_pThread->Create(&HdChannelUsb::ProcThreadEntry, this);
        if (NurvoFailed(result) && m_pThread != nullptr)
        {
            // A failed Create is handled as if the thread might be running, so it is told to stop
            // and waited for before its data is deleted.
            m_pStopEvent->Set();
            m_pThread->WaitFinished();
            m_pThread->Close();
        }
    }
    if (NurvoFailed(result))
    {
        delete m_pThread;
        m_pThread = nullptr;
        DeleteEvent(m_pStopEvent);
        // The driver has to let go of the buffer before its memory is freed.
        if (registered)
            m_pHal->SharedBufFree(0, 0);
        m_Ring.Free();
        DeleteSlots();
        return result;
    }
    m_pThread->SetPriority(THREAD_PRIO_HIGHEST);
    m_Started = true;
    return NURVO_OK;
}

void HdChannelUsb::DeleteSlots()
{
    for (auto& entry : m_Slots)
        entry.reset();
}

NURVO_RESULT HdChannelUsb::Stop()
{
    if (m_pLock == nullptr)
        return NURVO_E_NOT_STARTED;
    CritSecAutoLock guard(m_pLock);
    if (!m_Started)
        return NURVO_E_NOT_STARTED;
    // The order matters: the worker ends first, then the driver gives up the buffer, and only then
    // are the ring and slots freed. Waiting with the lock held cannot deadlock, as the worker does
    // not take it.
    m_pStopEvent->Set();
    m_pThread->WaitFinished();
    m_pThread->Close();
    m_pHal->SharedBufFree(0, 0);
    delete m_pThread;
    m_pThread = nullptr;
    DeleteEvent(m_pStopEvent);
    m_Ring.Free();
    DeleteSlots();
    m_pRxModeEvent->Set();
    m_Started = false;
    return NURVO_OK;
}

// While stopped, the mode is stored at once and frame becomes -1. While running, the worker
// applies it and frame receives the number from which it holds. Asking for the mode already
// requested returns without touching frame.
NURVO_RESULT HdChannelUsb::SetRxMode(int rxMode, int64_t& frame)
{
    if (m_pLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    CritSecAutoLock guard(m_pLock);
    if (!m_Started)
    {
        m_RxMode = rxMode;
        m_ReqRxMode = rxMode;
        frame = -1;
        return NURVO_OK;
    }
    if (rxMode == m_ReqRxMode.load())
        return NURVO_OK;
    m_ReqRxMode = rxMode;
    // Bounded: a worker that never reaches the request leaves it pending.
    const NURVO_RESULT result = m_pRxModeEvent->WaitTimeout(RX_MODE_WAIT_MS);
    if (NurvoFailed(result))
        return NURVO_E_TIMEOUT;
    frame = m_RxModeFrame.load();
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Waiting

NURVO_RESULT HdChannelUsb::WaitFrame(int64_t& firstFrame, int64_t& lastFrame)
{
    IYulHal* yul = YulHal();
    if (yul == nullptr)
        return NURVO_E_NOT_ATTACHED;
    int flags = 0;
    NURVO_RESULT result = yul->GetStateFlags(m_Port - 1, flags);
    if (NurvoFailed(result))
        return result;
    if ((flags & STATE_HALTED) != 0)
        return NURVO_E_MATRIX_HALTED;
    // Resetting first makes this wait for a new completion instead of returning for an old one.
    m_pFrameEvent->Reset();
    result = m_pFrameEvent->WaitTimeout(WAIT_FRAME_MS);
    if (NurvoFailed(result))
        return result;
    lastFrame = m_FrameCounter.load() - 1;
    // One of the 8 slots is always being filled, leaving at most 7 finished frames. With the
    // counter at 20, last is 19 and first is 13; early on, the lower end is held at 0.
    firstFrame = std::max<int64_t>(lastFrame - HdUsb::NUM_SLOTS + 2, 0);
    return NURVO_OK;
}

NURVO_RESULT HdChannelUsb::WaitFrame(int64_t& bufIndex, int64_t& timestamp1, int64_t& timestamp2,
                                     int64_t& frame, int& status)
{
    // Reset comes before the counter is tested, here and in the loop, so a frame that completes in
    // between leaves the event set and the wait returns immediately.
    m_pFrameEvent->Reset();
    // A frame of -1 skips the wait and reports the latest state. The 100 ms limit applies to each
    // wait, so the call as a whole can take longer.
    while (frame != -1 && m_FrameCounter.load() < frame)
    {
        const NURVO_RESULT result = m_pFrameEvent->WaitTimeout(WAIT_FRAME_MS);
        if (NurvoFailed(result))
            return result;
        m_pFrameEvent->Reset();
    }
    const int last = m_LastSlot.load();
    bufIndex = last;
    const HdUsbSlot* slot = m_Slots[last].get();
    timestamp1 = slot != nullptr ? slot->m_StartTime : 0;
    timestamp2 = slot != nullptr ? slot->m_EndTime : 0;
    frame = m_FrameCounter.load();
    status = 2;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Worker

void HdChannelUsb::ProcThreadEntry(void* arg) { static_cast<HdChannelUsb*>(arg)->ProcLoop(); }

bool HdChannelUsb::StopRequested() { return m_pStopEvent->WaitTimeout(0) == NURVO_OK; }

void HdChannelUsb::AcknowledgeMode(int64_t frame)
{
    m_RxMode = m_ReqRxMode.load();
    m_RxModeFrame = frame;
    // Set last, so that the woken SetRxMode finds the frame number already stored.
    m_pRxModeEvent->Set();
}

void HdChannelUsb::ProcLoop()
{
    IYulHal* yul = YulHal();
    while (!StopRequested())
    {
        int flags = 0;
        if (NurvoFailed(yul->GetStateFlags(m_Port - 1, flags)) || flags != 0)
        {
            // The default of 50 rounds of 10 ms retries after about half a second. Mode requests
            // are still answered in each round, so SetRxMode does not run into its 1000 ms limit
            // while there is no signal to parse.
            const int rounds = BackOffRounds();
            for (int round = 0; round < rounds; round++)
            {
                if (m_ReqRxMode.load() != m_RxMode.load())
                    AcknowledgeMode(m_FrameCounter.load());
                if (m_pStopEvent->WaitTimeout(10) == NURVO_OK)
                    return;
            }
            continue;
        }
        ProcLoopData();
    }
}

// Turns the 8-bit sequence number in the driver's reply into a frame number by its distance from
// the last header, modulo 256. With a last sequence of 254 and a reply of 1, (1 - 254) & 0xFF is
// 3, so the mode holds from three frames after that header. Before the first header of a pass, the
// counter is used.
int64_t HdChannelUsb::ModeFrameFromReply(int reply)
{
    if (m_LastSequence < 0)
        return m_FrameCounter.load();
    return m_FrameAtHeader + (((reply & 0xFF) - m_LastSequence) & 0xFF);
}

void HdChannelUsb::RaiseOverflow()
{
    m_OverflowCount++;
    m_Overflow = true;
    m_OverflowLatched = true;
}

void HdChannelUsb::RaiseSyncError()
{
    m_SyncErrCount++;
    m_SyncErr = true;
    m_SyncErrLatched = true;
}

// One reception pass, from a cleared ring until a stop, a loss or a syntax error; ProcLoop then
// checks the state flags and begins another. Each way out sends driver mode 0 first, because the
// next pass rewrites the descriptors.
void HdChannelUsb::ProcLoopData()
{
    IYulHal* yul = YulHal();
    const int port = m_Port - 1;
    OnPass();
    m_Ring.Prepare();
    m_LastSequence = -1;
    if (m_ReqRxMode.load() != m_RxMode.load())
        AcknowledgeMode(m_FrameCounter.load());
    int driverMode = 0, reply = 0;
    NurvoRxMode2KyRxMode(m_RxMode.load(), driverMode);
    yul->SetRxMode(port, driverMode, reply);

    // The driver publishes where it starts; mode requests are answered
    // meanwhile, as no frame of the old mode can come.
    int block = -1;
    while ((block = m_Ring.FirstBlock()) == -1)
    {
        if (m_ReqRxMode.load() != m_RxMode.load())
        {
            AcknowledgeMode(m_FrameCounter.load());
            NurvoRxMode2KyRxMode(m_RxMode.load(), driverMode);
            yul->SetRxMode(port, driverMode, reply);
        }
        if (m_pStopEvent->WaitTimeout(1) == NURVO_OK)
        {
            yul->SetRxMode(port, 0, reply);
            return;
        }
    }
    m_pParser->Reset();
    const int numBlocks = m_Ring.NumBlocks();
    // The index comes from shared memory and selects a descriptor, so a value outside the ring is
    // treated as a loss before it is used.
    bool lost = block < 0 || block >= numBlocks;
    while (!lost && !StopRequested())
    {
        if (m_Ring.Loss())
        {
            lost = true;
            break;
        }
        // A change in mid-stream does not interrupt the pass: frames already under way keep
        // coming, and the driver's reply tells where the new mode begins.
        if (m_ReqRxMode.load() != m_RxMode.load())
        {
            const int requested = m_ReqRxMode.load();
            NurvoRxMode2KyRxMode(requested, driverMode);
            reply = 0;
            const NURVO_RESULT result = yul->SetRxMode(port, driverMode, reply);
            // Stored even if the driver call failed, or the request would be repeated on every
            // turn of the loop and the caller left waiting.
            m_RxMode = requested;
            m_RxModeFrame = NurvoFailed(result) ? m_FrameCounter.load() : ModeFrameFromReply(reply);
            m_pRxModeEvent->Set();
        }
        if (!m_Ring.Filled(block))
        {
            if (m_pStopEvent->WaitTimeout(1) == NURVO_OK)
                break;
            continue;
        }
        const uint32_t count = m_Ring.ByteCount(block);
        // Checked before the data is touched, since a larger count would make the parser read past
        // the block.
        if (count > static_cast<uint32_t>(m_Ring.BlockSize()) || count % 4 != 0)
        {
            lost = true;
            break;
        }
        bool parsed = true;
        // An empty block is skipped but still handed back below, which keeps our position in step
        // with the driver's.
        if (count > 0)
        {
            if (m_pCallback != nullptr)
                m_pCallback(const_cast<unsigned char*>(m_Ring.Block(block)), static_cast<int>(count),
                            m_pCallbackContext);
            else
                parsed = m_pParser->Parse(m_Ring.Block(block), static_cast<int>(count));
        }
        // Only now may the driver refill the block. This also happens after a parse error, before
        // the pass is left.
        m_Ring.HandBack(block);
        block = (block + 1) % numBlocks;
        if (!parsed)
        {
            RaiseSyncError();
            break;
        }
    }
    if (lost)
    {
        RaiseOverflow();
        // A null pointer with length 0 tells the callback that the stream was interrupted.
        if (m_pCallback != nullptr)
            m_pCallback(nullptr, 0, m_pCallbackContext);
        m_Ring.HandBackAll();
    }
    yul->SetRxMode(port, 0, reply);
}

//-----------------------------------------------------------------------------
// Parser events

bool HdChannelUsb::OnHeader(int sequence, int mode)
{
    HdUsbSlot* slot = CurrentSlot();
    if (slot == nullptr)
        return false;
    // Withdrawn first, so that readers no longer find the slot while its buffers are prepared for
    // the new mode.
    slot->m_Complete = false;
    slot->m_Sequence = static_cast<uint8_t>(sequence);
    slot->m_FrameMode = mode;
    // Sequence and counter are noted as a pair; ModeFrameFromReply measures from them.
    m_LastSequence = sequence;
    m_FrameAtHeader = m_FrameCounter.load();
    return slot->Prepare(m_Props, mode);
}

// The parser writes straight into the current slot; without one it gets null and a capacity of 0.
uint8_t* HdChannelUsb::Payload(int64_t& capacity)
{
    HdUsbSlot* slot = CurrentSlot();
    capacity = slot != nullptr ? slot->m_PayloadCapacity : 0;
    return slot != nullptr ? slot->m_pPayload : nullptr;
}

bool HdChannelUsb::OnAncSegments(int line, bool vanc, const uint16_t* symbols, int count)
{
    // HD segments are received and discarded.
    KyFrameBuf* slot = dynamic_cast<KyFrameBuf*>(CurrentSlot());
    if (slot != nullptr && m_Props.IsSd())
        HdUsb::StoreSdPackets(m_Props, *slot, line, vanc, symbols, count);
    return true;
}

void HdChannelUsb::OnFrameComplete()
{
    // A whole frame ends the current error condition; the latched flags and the counts remain.
    m_Overflow = false;
    m_SyncErr = false;
    uint64_t now = 0;
    m_pHal->GetRefClkCnt(now);
    const int64_t stamp = static_cast<int64_t>(now);
    const int current = m_CurSlot.load();
    HdUsbSlot* slot = m_Slots[current].get();
    const int64_t end = EndTimeStamp(*slot, stamp);
    slot->m_EndTime = end;
    int next = current;
    // A dropped frame leaves the counter and the slot as they are, and the slot is simply filled
    // again. The exchange makes one RepeatFrame drop one frame only.
    if (m_DropNext.exchange(false))
        slot->m_FrameNumber = m_FrameCounter.load();
    else
    {
        const int64_t counter = m_FrameCounter.load() + 1;
        // The slot is marked complete before the counter moves, so a waiter that sees the new
        // count also finds the frame readable. Its time stamps and mode are plain fields and must
        // be written before this.
        slot->m_Complete = true;
        m_LastSlot = current;
        int64_t number = counter;
        // With the counter going from 7 to 8, auto-advance takes slot 0, numbers it 8 and so gives
        // up frame 0. Otherwise the slot and number of the last SetNextFrame are used, and used
        // again until it is called anew.
        if (m_AutoAdvance)
            next = static_cast<int>(counter % HdUsb::NUM_SLOTS);
        else
        {
            next = m_NextSlot.load();
            number = m_NextFrame.load();
        }
        HdUsbSlot* nextSlot = m_Slots[next].get();
        nextSlot->m_Complete = false;
        nextSlot->m_FrameNumber = number;
        m_FrameCounter = counter;
    }
    HdUsbSlot* nextSlot = m_Slots[next].get();
    // The next frame starts at the instant this one ended, so the stamps leave no gap; after a
    // drop, the same slot gets a new start time.
    nextSlot->m_StartTime = end;
    nextSlot->m_Complete = false;
    m_CurSlot = next;
    // Signalled last, when slot, number and counter are all in place. A dropped frame signals too,
    // which is why the second WaitFrame tests the counter again.
    m_pFrameEvent->Set();
}
