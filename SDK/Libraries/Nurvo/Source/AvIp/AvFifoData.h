// The data interfaces of the AV-over-IP FIFOs: what every stream kind shares
// (frame pool, statistics, the transmit ring writer and the receive record
// reader). A kind derives from TxDataInterface or RxDataInterface.
#ifndef NURVO_AVIP_AVFIFODATA_H
#define NURVO_AVIP_AVFIFODATA_H

#include "Nurvo.h"
#include "Proxies/KyPalPipe_Nw.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace AvFifo {

// Writes the record prefix and the Ethernet, IP and UDP headers for a UDP
// payload of the given length; headerSize is set even without a buffer.
typedef std::function<void(int& headerSize, unsigned char* buffer, int udpPayload, int portIndex)> HeaderBuilder;

// Divides both members by 100, 50, 10, 5, 3 and 2, in that order, as often
// as each goes, until either member is 1.
void ReduceRate(uint64_t& num, uint64_t& den);

// Pool buffers: capacity + 4 bytes, the capacity as a 32-bit number in front.
namespace FrameBuffer {
int Capacity(const Frame& frame);
// A default frame with a buffer of len bytes (none for len <= 0).
void Allocate(Frame& frame, int len);
void Free(Frame& frame);
} // namespace FrameBuffer

// A pool of frame buffers with a limit on the frames in circulation. The
// pool owns every buffer it made: those still out when it ends go with it.
class FramePool
{
public:
    ~FramePool();
    // fullText is thrown (after counting into full) when the limit is
    // reached; exact gives a buffer of exactly len bytes.
    Frame Get(int len, std::atomic<int>& full, const char* fullText, bool exact = false);
    void Return(const Frame& frame);
    // A frame that leaves circulation: its buffer is freed.
    void Forget(Frame& frame);
    // Frees the buffers of the free frames.
    void Clear();
    void SetLimit(int limit);
    int Limit() const;
    int FreeCount();
    int Allocated();

private:
    // Frees a buffer of the pool (lock held).
    void Release(Frame& frame);

    std::mutex m_Mutex;
    std::deque<Frame> m_Free;
    std::set<unsigned char*> m_Buffers;
    int m_Allocated = 0;
    int m_Limit = 4;
};

//-----------------------------------------------------------------------------

// The transmit ring shared with the device (the pipe's, or memory of a test).
class TxRing
{
public:
    virtual ~TxRing() = default;
    virtual unsigned char* Base() = 0;
    virtual int Size() const = 0;
    // The host's position and the free bytes.
    virtual unsigned char* WritePointer(int& free) = 0;
    // Commits bytes written at the position.
    virtual void Seek(int bytes) = 0;
    // The SSRC of the stream.
    virtual uint32_t Id() const = 0;
};

class TxDataInterface
{
public:
    static constexpr int MaxIpPayload = 1460;
    static constexpr int MaxRecord = 1600;
    static constexpr int64_t TxLatencyNs = 14800;

    virtual ~TxDataInterface() = default;
    virtual int GetSharedBufSize() const { return m_SharedBufSize; }
    virtual void SetSharedBufSize(int size) { m_SharedBufSize = size; }
    virtual void GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const = 0;
    virtual void Init() = 0;
    // False when the ring has too little room (the write thread retries).
    virtual bool TransferFrame(const Frame& frame) = 0;

    Frame GetEmptyFrame(int len) { return m_Pool.Get(len, m_Stats[5], "Fifo FULL"); }
    void ReturnToMemPool(const Frame& frame) { m_Pool.Return(frame); }
    // The pool limit plus the free frames minus the allocated ones.
    int GetEmptyFramesCount();
    void ForgetFrame(Frame& frame) { m_Pool.Forget(frame); }
    void ClearFifo() { m_Pool.Clear(); }
    void SetMaxSize(int frames) { m_Pool.SetLimit(frames); }
    TxStatistics GetStatistics() const;
    void ClearStatistics();
    void CountDmaWait() { ++m_Stats[4]; }
    void Start(TxRing* ring, HeaderBuilder builder, int payloadType, KyAf* af);

protected:
    TxDataInterface(int sharedBufSize, int poolLimit = 40);

    // One frame's writing into the ring: position, free and to-end counts
    // read once, records committed in batches.
    class RingWriter
    {
    public:
        RingWriter(TxDataInterface& owner, int commitEvery);
        int Free() const { return m_Free; }
        // Where the next record is built (in place, or the scratch buffer
        // near the ring's end).
        unsigned char* Record();
        // The record of length bytes (headers included) is complete.
        void Put(unsigned char* record, int length);
        void Commit();

    private:
        TxDataInterface& m_Owner;
        int m_CommitEvery;
        int m_Offset = 0;
        int m_Free = 0;
        int m_Pending = 0;
        int m_Records = 0;
    };

    // Whether a frame that needs that many ring bytes can be written now:
    // true to go on; false when the ring must drain first. A frame that
    // could never fit is refused: counted, given back, thrown.
    bool RoomFor(const Frame& frame, int needed, int free);
    // Refuses a frame of the wrong size: counted, given back, thrown.
    [[noreturn]] void RefuseFrame(const Frame& frame);
    void FrameSent(const Frame& frame);
    // The RTP header (12 bytes) at p.
    void PutRtpHeader(unsigned char* p, bool marker, int payloadType, uint32_t timestamp);
    // Marks a built record with its transmit time.
    static void SetTxTime(unsigned char* record, const KyTimeOfDay& tod);
    static void Put16(unsigned char* p, unsigned value);
    static void Put32(unsigned char* p, uint32_t value);

    std::atomic<int> m_Stats[6] = {};
    uint32_t m_SeqCounter = 0;
    int m_SharedBufSize;
    FramePool m_Pool;
    HeaderBuilder m_BuildHeaders;
    TxRing* m_pPipe = nullptr;
    std::vector<unsigned char> m_Scratch;
    unsigned char* m_pRing = nullptr;
    int m_RingSize = 0;
    int m_PayloadType = 0;
    KyAf* m_pAf = nullptr;
    int64_t m_LatencyNs = TxLatencyNs;
};

//-----------------------------------------------------------------------------

// One received packet inside its ring record.
struct RxPacket
{
    const unsigned char* m_pUdp = nullptr;      // the UDP header
    int m_UdpLength = 0;                        // its length field
    const unsigned char* m_pPayload = nullptr;  // behind the UDP header
    int m_PayloadLength = 0;                    // bytes of the frame there
    KyTimeOfDay m_Arrival;
};

class RxDataInterface
{
public:
    virtual ~RxDataInterface();
    // A frame without data: nothing complete yet.
    virtual Frame ParseData(const unsigned char* record, int length) = 0;
    virtual int GetSharedBufSize() const { return m_SharedBufSize; }
    virtual void SetSharedBufSize(int size) { m_SharedBufSize = size; }
    virtual void GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const = 0;

    Frame GetEmptyFrame(int len, bool exact = false) { return m_Pool.Get(len, m_Stats[6], "Fifo overflow", exact); }
    void ReturnToMemPool(const Frame& frame) { m_Pool.Return(frame); }
    // Frees the free frames and the frame under construction.
    void ClearFifo();
    void SetMaxSize(int frames) { m_Pool.SetLimit(frames); }
    RxStatistics GetStatistics() const;
    void ClearStatistics();
    void CountResync() { ++m_Stats[7]; }

    // The packet of a ring record. A record whose frame length or UDP
    // header does not lie inside it is counted invalid (false).
    bool Packet(const unsigned char* record, int length, RxPacket& packet);

protected:
    explicit RxDataInterface(int sharedBufSize) : m_SharedBufSize(sharedBufSize) {}
    // Gives the frame under construction back to the pool.
    void DropFrame();
    static unsigned Get16(const unsigned char* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }
    static uint32_t Get32(const unsigned char* p)
    {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    }

    enum Counter
    {
        FRAMES = 0,
        MISSING = 1,
        FRAME_ERRORS = 2,
        SEQ_GAPS = 3,
        INVALID = 4,
        OVERFLOWS = 6,
        RESYNCS = 7,
    };
    std::atomic<int> m_Stats[8] = {};
    FramePool m_Pool;
    Frame m_Frame;                  // under construction
    int m_SharedBufSize;
};

//-----------------------------------------------------------------------------

// One walk of a receive ring by the receive thread: the complete records
// from the host's position, each handed to the process function, those that
// wrap at the ring's end through the 2048-byte scratch buffer. A record that
// does not start with 0xEE 0xEE and a length of 2 or more (at most the
// ring's size) ends the walk with m_Resync (nothing is to be committed then);
// a record longer than what is available waits for the next walk.
struct RxRingWalk
{
    int m_Committed = 0;            // bytes of the records processed
    bool m_Resync = false;          // a record did not start as one
};
constexpr int RxScratchSize = 2048;
RxRingWalk WalkRxRing(const unsigned char* base, int size, const unsigned char* at, int available,
                      unsigned char* scratch, const std::function<void(const unsigned char*, int)>& process);

} // namespace AvFifo

#endif // NURVO_AVIP_AVFIFODATA_H
