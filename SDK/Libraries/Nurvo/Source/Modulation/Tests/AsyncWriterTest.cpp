// The asynchronous sample writer against a stand-in port: ring limits, whole
// pairs in large pieces, underflow flags and refused port writes.
#include "Modulation/AsyncWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <algorithm>
#include <vector>

namespace {

// Checks the asynchronous writer against a port that records what it receives. A test queues bytes
// with WriteSamps, and once Start has run, the writer passes them on through Write, where they
// land in m_Data. The tests set the port's load, transmit control or refusals, wait for the bytes
// to arrive, and then compare data, piece sizes and flags. State shared with a running writer is
// set and read under m_Lock.
class PortStandIn : public KyOutpChannel
{
public:
    NURVO_RESULT GetFifoSize(int& size) override
    {
        size = 4 << 20;
        return NURVO_OK;
    }
    NURVO_RESULT GetFifoLoad(int& load, int) override
    {
        std::lock_guard<std::mutex> g(m_Lock);
        load = m_Load;
        // Each load query opens a new turn. Write stamps its pieces with this count, so a test can
        // add up the bytes that went out between two queries.
        ++m_Turns;
        return NURVO_OK;
    }
    NURVO_RESULT GetTxControl(int& control) override
    {
        std::lock_guard<std::mutex> g(m_Lock);
        control = m_Tx;
        return NURVO_OK;
    }
    NURVO_RESULT Write(char* buffer, int numBytes, int) override
    {
        std::lock_guard<std::mutex> g(m_Lock);
        if (m_Refuse > 0)
        {
            // A refused call stores nothing and records no piece, so its bytes reach m_Data only
            // if the writer offers them again.
            --m_Refuse;
            m_Changed.notify_all();
            return NURVO_E_BUF_TOO_LARGE;
        }
        m_Data.insert(m_Data.end(), buffer, buffer + numBytes);
        m_Pieces.push_back({m_Turns, numBytes});
        m_Changed.notify_all();
        return NURVO_OK;
    }
    // Waits (bounded) until at least n bytes arrived.
    bool WaitFor(size_t n)
    {
        // wait_for releases m_Lock while it sleeps, so the writer can get into Write. The caller
        // must not hold the lock already, as std::mutex is not recursive.
        std::unique_lock<std::mutex> g(m_Lock);
        return m_Changed.wait_for(g, std::chrono::seconds(20), [&] { return m_Data.size() >= n; });
    }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    int m_Load = 0;
    int m_Tx = 3;
    int m_Refuse = 0;
    int m_Turns = 0;
    std::vector<uint8_t> m_Data;
    struct Piece
    {
        int turn;
        int bytes;
    };
    std::vector<Piece> m_Pieces;
};

// The product with 131 repeats every 256 bytes, and the XOR with i >> 11 changes it from one 2048
// byte block to the next. Byte 0 is 0 while byte 2048 is 1, so swapped neighbouring blocks show up
// in a comparison.
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i * 131) ^ (i >> 11));
    return v;
}

// Offers the data in chunks until all is taken.
void Produce(AsyncWriter& w, const std::vector<uint8_t>& data, int chunk)
{
    size_t pos = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pos < data.size() && std::chrono::steady_clock::now() < until)
    {
        const int n = static_cast<int>(std::min<size_t>(chunk, data.size() - pos));
        // A chunk that does not fit is refused whole, so pos stays put and the same bytes are
        // offered again.
        if (w.WriteSamps(data.data() + pos, n))
            pos += n;
        else
            std::this_thread::yield();
    }
    ASSERT_EQ(data.size(), pos);
}

} // namespace

TEST(AsyncWriter, RingKeepsFourBytesFree)
{
    PortStandIn port;
    AsyncWriter w(&port);
    const std::vector<uint8_t> big(AsyncWriter::RING_SIZE, 1);
    // Start is not called, so nothing drains the ring and the limits are exact. The refused write
    // must not store a part, hence the load of 0.
    EXPECT_FALSE(w.WriteSamps(big.data(), AsyncWriter::RING_SIZE - 3));
    EXPECT_EQ(0, w.Load());
    EXPECT_TRUE(w.WriteSamps(big.data(), AsyncWriter::RING_SIZE - 4));
    EXPECT_FALSE(w.WriteSamps(big.data(), 1));
    EXPECT_EQ(0, w.Room());
    EXPECT_FALSE(w.WriteSamps(nullptr, 4));
}

TEST(AsyncWriter, WholePairsInLargePiecesInOrder)
{
    PortStandIn port;
    AsyncWriter w(&port);
    ASSERT_EQ(NURVO_OK, w.Start());
    // Neither the total of 3145734 bytes nor the chunk of 65534 is a multiple of 4, so chunk ends
    // fall inside pairs and the writer has to regroup them.
    const std::vector<uint8_t> data = Pattern(3 * 1048576 + 6);
    Produce(w, data, 65534);
    // All but a last piece under 256 KiB reaches the port.
    ASSERT_TRUE(port.WaitFor(data.size() - AsyncWriter::MIN_PIECE));
    w.Stop();
    std::lock_guard<std::mutex> g(port.m_Lock);
    // std::equal with three iterators reads as many bytes of data as the port holds, so the port
    // must not hold more.
    ASSERT_LE(port.m_Data.size(), data.size());
    EXPECT_TRUE(std::equal(port.m_Data.begin(), port.m_Data.end(), data.begin()));
    int turn = -1, turnBytes = 0;
    std::vector<int> perTurn;
    for (const auto& p : port.m_Pieces)
    {
        EXPECT_EQ(0, p.bytes % 4);
        // The minimum applies to the sum of a turn, which may span several Write calls. The start
        // value -1 keeps an empty turn from being recorded before the first piece.
        if (p.turn != turn && turn != -1)
            perTurn.push_back(turnBytes), turnBytes = 0;
        turn = p.turn;
        turnBytes += p.bytes;
    }
    perTurn.push_back(turnBytes);
    for (int bytes : perTurn)
        EXPECT_GE(bytes, AsyncWriter::MIN_PIECE);
}

TEST(AsyncWriter, UnderflowFlagsFollowThePortLoad)
{
    struct Step
    {
        int load, tx;
        int status, latched;
    };
    // Underflow needs both a load below 100000 and transmit control 3. The row order matters: the
    // first row latches the flag, and the others show that it stays once the condition is gone.
    const Step steps[] = {
        {99999, 3, AsyncWriter::FLAG_UNDERFLOW, AsyncWriter::FLAG_UNDERFLOW},
        {100000, 3, 0, AsyncWriter::FLAG_UNDERFLOW},
        {99999, 2, 0, AsyncWriter::FLAG_UNDERFLOW},
    };
    PortStandIn port;
    AsyncWriter w(&port);
    ASSERT_EQ(NURVO_OK, w.Start());
    const std::vector<uint8_t> piece = Pattern(AsyncWriter::MIN_PIECE);
    size_t expected = 0;
    for (const Step& s : steps)
    {
        {
            std::lock_guard<std::mutex> g(port.m_Lock);
            port.m_Load = s.load;
            port.m_Tx = s.tx;
        }
        ASSERT_TRUE(w.WriteSamps(piece.data(), static_cast<int>(piece.size())));
        expected += piece.size();
        ASSERT_TRUE(port.WaitFor(expected));
        int status = -1, latched = -1;
        // Status while holding: 0 even with the current flag set.
        w.MplpGetFlags(status, latched);
        EXPECT_EQ(s.status, status) << s.load << " tx " << s.tx;
        EXPECT_EQ(s.latched, latched) << s.load << " tx " << s.tx;
    }
    w.MplpClearFlags(AsyncWriter::FLAG_UNDERFLOW);
    int status = -1, latched = -1;
    w.MplpGetFlags(status, latched);
    EXPECT_EQ(0, latched);
}

TEST(AsyncWriter, RefusedPortWriteKeepsTheSamplesAndIsFlagged)
{
    PortStandIn port;
    port.m_Refuse = 2;
    port.m_Load = 200000; // no underflow
    AsyncWriter w(&port);
    ASSERT_EQ(NURVO_OK, w.Start());
    const std::vector<uint8_t> data = Pattern(AsyncWriter::MIN_PIECE + 4000);
    // The 4000 bytes beyond MIN_PIECE are too few for a turn of their own, so they arrive only if
    // they are sent along with the rest.
    ASSERT_TRUE(w.WriteSamps(data.data(), static_cast<int>(data.size())));
    ASSERT_TRUE(port.WaitFor(data.size()));
    // The writer clears the current flag after the port took the data: wait
    // (bounded) for that turn to end.
    int status = -1, latched = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do
    {
        w.MplpGetFlags(status, latched);
        if (status == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
    // The error stays latched after the successful retry, while the current status falls back to
    // 0.
    EXPECT_EQ(AsyncWriter::FLAG_WRITE_ERROR, latched);
    EXPECT_EQ(0, status) << "the last write went through";
    w.Stop();
    std::lock_guard<std::mutex> g(port.m_Lock);
    // Equality rules out loss as well as duplication across the refused attempts.
    EXPECT_EQ(data, port.m_Data);
}
