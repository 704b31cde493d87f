// The internal channel, HDMI-output and frame-buffer wrappers and the
// network-device forwards of the internal device API, over test
// implementations that record what reaches them.
#include "Channels/InpChannel.h"
#include "Channels/OutpChannel.h"
#include "MemoryHal.h"
#include "NetDevice/ZepDevice.h"
#include "Programming/KyAvOutputInt.h"
#include "Programming/KyDeviceInt.h"
#include "Programming/KyFrameBufferInt.h"
#include "Programming/KyInpChannelInt.h"
#include "Programming/KyOutpChannelInt.h"
#include "Programming/NwOutpChannelInt.h"
#include "StubDevice.h"
#include "Util/Utility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A mutex that counts.
class CountingMutex : public IXpMutex
{
public:
    NURVO_RESULT Init() override { return NURVO_OK; }
    // Counts without blocking, so a test can compare the totals: a lock held at a given moment
    // shows as m_Locks == m_Unlocks + 1, and a lock that was never given back shows as unequal
    // totals at the end. A nested lock would show up as a larger gap instead of hanging the test.
    NURVO_RESULT Lock() override
    {
        ++m_Locks;
        return NURVO_OK;
    }
    NURVO_RESULT Unlock() override
    {
        ++m_Unlocks;
        return NURVO_OK;
    }
    NURVO_RESULT Close() override { return NURVO_OK; }
    int m_Locks = 0;
    int m_Unlocks = 0;
};

// What reached a test implementation: "Name arg arg ...".
using Log = std::vector<std::string>;

// The arguments are appended from left to right through std::to_string, so they must be numbers. A
// bool comes out as 1 or 0: Call("SetTestTone", true, 440) gives "SetTestTone 1 440". The expected
// strings in the tests rely on this exact spacing and number format.
template <class... A>
std::string Call(const char* name, A... args)
{
    std::string text = name;
    ((text += " " + std::to_string(args)), ...);
    return text;
}

// An output implementation that offers nothing beyond the required
// operations: every optional one answers NURVO_E_NOT_SUPPORTED.
class BareOutp : public OutpChannel
{
public:
    BareOutp() : OutpChannel(0) {}
    NURVO_RESULT InitOutpChannel(IDevice*) override { return NURVO_OK; }
    KyCaps Capabilities() override { return {}; }
    NURVO_RESULT IsChannelOperational() override { return NURVO_OK; }
    NURVO_RESULT LedControl(int) override { return NURVO_OK; }
    NURVO_RESULT Reset(int) override { return NURVO_OK; }
    NURVO_RESULT SetTxControl(int) override { return NURVO_OK; }
    NURVO_RESULT WaitUntilSend() override { return NURVO_OK; }
};

// An output with a FIFO that drains a fixed number of bytes per load read,
// and every optional operation recorded.
class RecordingOutp : public BareOutp
{
public:
    // The log is held by reference and must outlive this object. The tests declare the log before
    // the wrapper that holds the implementation, so the wrapper is destroyed first.
    explicit RecordingOutp(Log& log) : m_Log(log)
    {
        // One mutex serves as the write-access lock and as the test's view of it. Write below and
        // the tests read its counters through m_pMutex, while the base works with the same object
        // through m_pWriteAccessMutex.
        m_pMutex = new CountingMutex;
        m_pWriteAccessMutex = m_pMutex;
    }
    // Switches a member of the base, which changes what the wrapper accepts as a buffer: see the
    // two NURVO_E_INVALID_BUF cases in RefusalsAndFailures.
    void SetDirectWrite(bool on) { m_DirectWrite = on; }

    NURVO_RESULT GetFifoSize(int& size) override
    {
        size = m_FifoSize;
        return NURVO_OK;
    }
    // Reading the load is what makes time pass in this FIFO: with the default drain, a load of
    // 3000 reads as 2000, then 1000, then 0, and stays there. A drain of 0 keeps a full FIFO full
    // for good, so a waiting writer can end only through its stop flag. The drain happens even
    // when m_LoadResult makes the read fail.
    NURVO_RESULT GetFifoLoad(int& load) override
    {
        ++m_LoadReads;
        m_Load = std::max(0, m_Load - m_DrainPerRead);
        load = m_Load;
        return m_LoadResult;
    }
    NURVO_RESULT GetTxControl(int& control) override
    {
        control = m_TxControl;
        return NURVO_OK;
    }
    NURVO_RESULT GetTsRate(int& rate) override
    {
        rate = m_TsRate;
        return NURVO_OK;
    }
    // The two expectations state the contract for the caller: hold the write-access lock, and
    // write no more than the room left after the last load read. With 2000 bytes loaded out of
    // 4096, a chunk may have at most 2096. The new bytes count towards the load, so the next load
    // read sees them.
    NURVO_RESULT Write(char* data, int length) override
    {
        EXPECT_EQ(m_pMutex->m_Locks, m_pMutex->m_Unlocks + 1) << "written without the write-access lock";
        EXPECT_LE(m_Load + length, m_FifoSize) << "FIFO overflow";
        m_Chunks.push_back(length);
        m_Written.insert(m_Written.end(), data, data + length);
        m_Load += length;
        return NURVO_OK;
    }
    // The packet is kept and logged before m_PacketResult is returned, so a packet that fails is
    // still counted in m_Packets. RefusalsWriteNothing uses this to see that a failed packet was
    // tried once.
    NURVO_RESULT WriteRawDvbIpPacket(unsigned char* data, int length) override
    {
        m_Packets.emplace_back(data, data + length);
        m_Log.push_back(Call("WriteRawDvbIpPacket", length));
        return m_PacketResult;
    }
    NURVO_RESULT WriteRawNdisIpPacket(unsigned char* data, int length) override
    {
        m_Packets.emplace_back(data, data + length);
        m_Log.push_back(Call("WriteRawNdisIpPacket", length));
        return m_PacketResult;
    }
    NURVO_RESULT NwEnableLoopBack(bool on) override
    {
        m_Log.push_back(Call("NwEnableLoopBack", on));
        return NURVO_OK;
    }
    // The register reads return fixed values, 77 here and 78 for the masked form, so a caller can
    // tell that the value came back through the output parameter and from which of the two
    // operations.
    NURVO_RESULT TxRegRead(unsigned int a, unsigned int& v) override
    {
        v = 77;
        m_Log.push_back(Call("TxRegRead", a));
        return NURVO_OK;
    }
    NURVO_RESULT TxRegReadMasked(unsigned int a, unsigned int m, unsigned int s, unsigned int& v) override
    {
        v = 78;
        m_Log.push_back(Call("TxRegReadMasked", a, m, s));
        return NURVO_OK;
    }
    NURVO_RESULT TxRegWrite(unsigned int a, unsigned int v) override { return Record(Call("TxRegWrite", a, v)); }
    NURVO_RESULT TxRegWriteMasked(unsigned int a, unsigned int m, unsigned int s, unsigned int v) override
    {
        return Record(Call("TxRegWriteMasked", a, m, s, v));
    }
    NURVO_RESULT ReadLoopBackData(char*, int n) override { return Record(Call("ReadLoopBackData", n)); }
    NURVO_RESULT SetLoopBackMode(int m) override { return Record(Call("SetLoopBackMode", m)); }
    NURVO_RESULT SetJitter(int a, int b) override { return Record(Call("SetJitter", a, b)); }
    NURVO_RESULT SetPacketRemoval(int a, int b, int c) override { return Record(Call("SetPacketRemoval", a, b, c)); }
    NURVO_RESULT SetTxControlForSyncStart(int c) override { return Record(Call("SetTxControlForSyncStart", c)); }
    NURVO_RESULT MeasurePowerLevel(double& l, unsigned int& r, int m) override
    {
        l = -3.5;
        r = 9;
        return Record(Call("MeasurePowerLevel", m));
    }
    // Built by hand because Call takes only numbers; std::to_string has no form for a C string.
    NURVO_RESULT SetExclAccess(char const* n, bool e) override
    {
        return Record(std::string("SetExclAccess ") + n + " " + std::to_string(e));
    }
    NURVO_RESULT GetStatistics(int s, int& v, bool c) override
    {
        v = 5;
        return Record(Call("GetStatistics", s, c));
    }
    NURVO_RESULT SetAttnControl(int m, int v) override { return Record(Call("SetAttnControl", m, v)); }
    // The star in the logged name tells this pointer overload from the integer one above, so a
    // wrapper that picked the wrong overload fails the comparison. Two elements are read, so the
    // caller's array must have at least two.
    NURVO_RESULT SetAttnControl(int m, int* v) override { return Record(Call("SetAttnControl*", m, v[0], v[1])); }
    NURVO_RESULT SetNlcControl(bool e, int a, int b, int c, int d) override
    {
        return Record(Call("SetNlcControl", e, a, b, c, d));
    }
    NURVO_RESULT SetRfFreqAndMode(long long f, int m) override { return Record(Call("SetRfFreqAndMode", f, m)); }
    // The applied delay differs from the requested one by 1, so a wrapper that simply gave the
    // request back would be noticed: 1000 must return as 1001.
    NURVO_RESULT SetSfnFixedDelay(long long d, long long& a) override
    {
        a = d + 1;
        return Record(Call("SetSfnFixedDelay", d));
    }
    NURVO_RESULT SetTestTone(bool e, int v) override { return Record(Call("SetTestTone", e, v)); }

    Log& m_Log;
    CountingMutex* m_pMutex;            // owned by the base
    int m_FifoSize = 4096;
    int m_Load = 0;
    int m_DrainPerRead = 1000;
    int m_LoadReads = 0;
    NURVO_RESULT m_LoadResult = NURVO_OK;
    // With 3 the writes in these tests go through; the tests set 1 to get NURVO_E_IDLE. A test
    // that changes it and then expects a successful write has to set it back first.
    int m_TxControl = 3;
    // The time-stamp step expected in the loop-back test is worked out from this same rate, so the
    // two numbers must be changed together.
    int m_TsRate = 38000000;
    NURVO_RESULT m_PacketResult = NURVO_OK;
    std::vector<int> m_Chunks;
    std::vector<char> m_Written;
    std::vector<std::vector<uint8_t>> m_Packets;

private:
    NURVO_RESULT Record(const std::string& call)
    {
        m_Log.push_back(call);
        return NURVO_OK;
    }
};

// Gives a wrapper an implementation as an attach would.
template <class Wrapper, class Impl>
class Attached : public Wrapper
{
public:
    // Declared without a general body, because the implementation pointer has a different name in
    // the output and input wrappers. Each pairing needs its own specialization below; using one
    // that has none fails at link time. The wrapper takes the implementation over, and the tests
    // never delete it themselves.
    void Adopt(Impl* impl);
};

template <>
void Attached<KyOutpChannelInt, OutpChannel>::Adopt(OutpChannel* impl)
{
    // The pointer is set before the detach lock count is enabled, so the count is never open while
    // there is no implementation behind it. The other two specializations keep the same order.
    m_pOutp = impl;
    Utility::EnableDetachLockCount(m_pDetachLockCount);
}
template <>
void Attached<NwOutpChannelInt, OutpChannel>::Adopt(OutpChannel* impl)
{
    m_pOutp = impl;
    Utility::EnableDetachLockCount(m_pDetachLockCount);
}
template <>
void Attached<KyInpChannelInt, InpChannel>::Adopt(InpChannel* impl)
{
    m_pInp = impl;
    Utility::EnableDetachLockCount(m_pDetachLockCount);
}

using OutpInt = Attached<KyOutpChannelInt, OutpChannel>;
using NwOutp = Attached<NwOutpChannelInt, OutpChannel>;
using InpInt = Attached<KyInpChannelInt, InpChannel>;

// The second term keeps the data from repeating every 256 bytes. Without it byte 4096 would equal
// byte 0, and a swapped or repeated 4096-byte chunk would go unnoticed; with it byte 0 is 0 and
// byte 4096 is 16, since 4096 / 251 = 16.
std::vector<char> Pattern(size_t size)
{
    std::vector<char> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 131 + i / 251);
    return data;
}

//-----------------------------------------------------------------------------
// Output forwards

struct Forward
{
    const char* m_Expected;             // what reaches the implementation
    // Takes the wrapper as a parameter, so that one case can run against several wrappers in
    // different states.
    std::function<NURVO_RESULT(KyOutpChannelInt&)> m_Call;
};

// Each case runs three times: on an implementation that records, on one without the optional
// operations, and on a wrapper with no implementation. This covers the forwarded arguments, the
// passing on of NURVO_E_NOT_SUPPORTED and the wrapper's own NURVO_E_NOT_ATTACHED.
TEST(KyOutpChannelIntTest, ForwardsReachTheImplementationUnchanged)
{
    // This array and the variable after it are captured by reference in the table, so they must
    // live as long as the table does.
    int attenuations[2] = {4, 6};
    long long applied = 0;
    // Cases with output parameters check them only on NURVO_OK, because the same lambda also runs
    // where the call is refused and no value is promised. Arguments mostly differ within a case,
    // so that a swapped pair changes the logged text, as in "SetNlcControl 1 2 3 4 5".
    const Forward forwards[] = {
        {"SetJitter 1 2", [](KyOutpChannelInt& c) { return c.SetJitter(1, 2); }},
        {"TxRegRead 16", [](KyOutpChannelInt& c) { unsigned v = 0; NURVO_RESULT r = c.TxRegRead(16, v); if (r == NURVO_OK) { EXPECT_EQ(77u, v); } return r; }},
        {"TxRegReadMasked 16 12 2", [](KyOutpChannelInt& c) { unsigned v = 0; NURVO_RESULT r = c.TxRegReadMasked(16, 12, 2, v); if (r == NURVO_OK) { EXPECT_EQ(78u, v); } return r; }},
        {"TxRegWrite 20 7", [](KyOutpChannelInt& c) { return c.TxRegWrite(20, 7); }},
        {"TxRegWriteMasked 20 28 2 3", [](KyOutpChannelInt& c) { return c.TxRegWriteMasked(20, 28, 2, 3); }},
        {"ReadLoopBackData 64", [](KyOutpChannelInt& c) { char b[64]; return c.ReadLoopBackData(b, 64); }},
        {"SetLoopBackMode 2", [](KyOutpChannelInt& c) { return c.SetLoopBackMode(2); }},
        {"SetNlcControl 1 2 3 4 5", [](KyOutpChannelInt& c) { return c.SetNlcControl(true, 2, 3, 4, 5); }},
        {"GetStatistics 3 1", [](KyOutpChannelInt& c) { int v = 0; NURVO_RESULT r = c.GetStatistics(3, v, true); if (r == NURVO_OK) { EXPECT_EQ(5, v); } return r; }},
        {"MeasurePowerLevel 1", [](KyOutpChannelInt& c) { double l = 0; unsigned r = 0; NURVO_RESULT x = c.MeasurePowerLevel(l, r, 1); if (x == NURVO_OK) { EXPECT_EQ(-3.5, l); EXPECT_EQ(9u, r); } return x; }},
        {"SetPacketRemoval 1 2 3", [](KyOutpChannelInt& c) { return c.SetPacketRemoval(1, 2, 3); }},
        {"SetTestTone 1 440", [](KyOutpChannelInt& c) { return c.SetTestTone(true, 440); }},
        {"SetRfFreqAndMode 474000000 3", [](KyOutpChannelInt& c) { return c.SetRfFreqAndMode(474000000LL, 3); }},
        {"SetExclAccess mod 1", [](KyOutpChannelInt& c) { return c.SetExclAccess("mod", true); }},
        {"SetAttnControl 1 20", [](KyOutpChannelInt& c) { return c.SetAttnControl(1, 20); }},
        {"SetAttnControl* 2 4 6", [&attenuations](KyOutpChannelInt& c) { return c.SetAttnControl(2, attenuations); }},
        {"SetSfnFixedDelay 1000", [&applied](KyOutpChannelInt& c) { NURVO_RESULT r = c.SetSfnFixedDelay(1000, applied); if (r == NURVO_OK) { EXPECT_EQ(1001, applied); } return r; }},
        {"SetTxControlForSyncStart 3", [](KyOutpChannelInt& c) { return c.SetTxControlForSyncStart(3); }},
    };
    Log log;
    OutpInt recording;
    recording.Adopt(new RecordingOutp(log));
    OutpInt bare;
    bare.Adopt(new BareOutp);
    OutpInt detached;
    for (const Forward& forward : forwards)
    {
        SCOPED_TRACE(forward.m_Expected);
        // The log is compared whole, so it must be empty before each case. The comparison then
        // also shows that one call to the wrapper makes exactly one call to the implementation.
        log.clear();
        EXPECT_EQ(NURVO_OK, forward.m_Call(recording));
        EXPECT_EQ(Log{forward.m_Expected}, log);
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, forward.m_Call(bare));
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, forward.m_Call(detached));
    }
}

//-----------------------------------------------------------------------------
// The write with a stop flag

class StopWriteTest : public ::testing::Test
{
protected:
    // m_pImpl is only a view for the test; after Adopt the channel holds the object. m_Log is
    // declared before m_Channel and so is destroyed after it, which the reference inside the
    // implementation needs.
    void SetUp() override
    {
        m_pImpl = new RecordingOutp(m_Log);
        m_Channel.Adopt(m_pImpl);
    }
    Log m_Log;
    RecordingOutp* m_pImpl = nullptr;
    OutpInt m_Channel;
};

// The FIFO is full and never drains, so the write can return only because of the flag. The one
// lock and one unlock show that the cancel happens with the write-access lock taken and that the
// lock is given back on this path too.
TEST_F(StopWriteTest, AStopFlagSetBeforehandCancelsUnderTheLock)
{
    std::atomic<bool> stop(true);
    m_pImpl->m_Load = 4096;
    m_pImpl->m_DrainPerRead = 0;
    std::vector<char> data = Pattern(100);
    EXPECT_EQ(NURVO_E_CANCELLED, m_Channel.Write(data.data(), 100, &stop));
    EXPECT_EQ(1, m_pImpl->m_pMutex->m_Locks);
    EXPECT_EQ(1, m_pImpl->m_pMutex->m_Unlocks);
    EXPECT_TRUE(m_pImpl->m_Written.empty());
}

// 25000 bytes do not fit into a FIFO of 4096, so at least seven chunks are needed, and the first
// load read finds 2000 bytes still waiting (3000 less the drain of 1000). Comparing the joined
// chunks with the source catches lost, repeated and reordered bytes.
TEST_F(StopWriteTest, DataGoIntoTheFifoChunkByChunkWithNothingLost)
{
    std::atomic<bool> stop(false);
    std::vector<char> data = Pattern(25000);
    m_pImpl->m_Load = 3000;
    ASSERT_EQ(NURVO_OK, m_Channel.Write(data.data(), static_cast<int>(data.size()), &stop));
    EXPECT_EQ(data, m_pImpl->m_Written);
    for (int chunk : m_pImpl->m_Chunks)
        EXPECT_LE(chunk, 4096);
    // A single lock for all chunks: the lock is held from the first chunk to the last, so another
    // writer cannot put its data in between.
    EXPECT_EQ(1, m_pImpl->m_pMutex->m_Locks);
    EXPECT_EQ(1, m_pImpl->m_pMutex->m_Unlocks);
}

TEST_F(StopWriteTest, ANearlyEmptyFifoTakesWhatFits)
{
    // A FIFO that never drains below 100 bytes: whole-FIFO chunks never fit,
    // so each chunk shrinks to the room there is.
    std::atomic<bool> stop(false);
    std::vector<char> data = Pattern(2500);
    class Floor : public RecordingOutp
    {
    public:
        using RecordingOutp::RecordingOutp;
        // Always reports 100 bytes, whatever has been written, so the room is 1000 - 100 = 900 on
        // every read.
        NURVO_RESULT GetFifoLoad(int& load) override
        {
            load = 100;
            return NURVO_OK;
        }
        // Replaces the recording write because that one adds up m_Load, which nothing here drains:
        // the second chunk would count as 900 + 900 = 1800 in a FIFO of 1000 and be reported as an
        // overflow.
        NURVO_RESULT Write(char* data, int length) override
        {
            m_Chunks.push_back(length);
            m_Written.insert(m_Written.end(), data, data + length);
            return NURVO_OK;
        }
    };
    Log log;
    OutpInt channel;
    Floor* floor = new Floor(log);
    floor->m_FifoSize = 1000;
    channel.Adopt(floor);
    ASSERT_EQ(NURVO_OK, channel.Write(data.data(), 2500, &stop));
    EXPECT_EQ(data, floor->m_Written);
    // Each chunk takes the 900 bytes of room until 2500 - 1800 = 700 are left, and the last chunk
    // is just that rest.
    EXPECT_EQ((std::vector<int>{900, 900, 700}), floor->m_Chunks);
}

// The write starts with a clear flag and a FIFO that stays full, so it is waiting when the other
// thread sets the flag after 20 ms. If the thread should win the race and set the flag early, the
// result is the same, so the test does not depend on timing.
TEST_F(StopWriteTest, StoppingFromAnotherThreadEndsAFullFifoWait)
{
    std::atomic<bool> stop(false);
    m_pImpl->m_Load = 4096;
    m_pImpl->m_DrainPerRead = 0;
    std::vector<char> data = Pattern(5000);
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop = true;
    });
    EXPECT_EQ(NURVO_E_CANCELLED, m_Channel.Write(data.data(), 5000, &stop));
    // The thread uses the local flag by reference and must end before the flag does; destroying a
    // thread that was not joined would also end the program.
    stopper.join();
    EXPECT_TRUE(m_pImpl->m_Written.empty());
    EXPECT_EQ(m_pImpl->m_pMutex->m_Locks, m_pImpl->m_pMutex->m_Unlocks);
}

TEST_F(StopWriteTest, RefusalsAndFailures)
{
    std::atomic<bool> stop(false);
    std::vector<char> data = Pattern(64);
    OutpInt detached;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, detached.Write(data.data(), 64, &stop));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Channel.Write(data.data(), -1, &stop));
    // With direct write on, the buffer itself is checked: first a length of 6 is refused, then a
    // start address moved by one byte. The switch goes off again because the later cases expect an
    // ordinary buffered write.
    m_pImpl->SetDirectWrite(true);
    EXPECT_EQ(NURVO_E_INVALID_BUF, m_Channel.Write(data.data(), 6, &stop));
    EXPECT_EQ(NURVO_E_INVALID_BUF, m_Channel.Write(data.data() + 1, 8, &stop));
    m_pImpl->SetDirectWrite(false);
    m_pImpl->m_TxControl = 1;
    EXPECT_EQ(NURVO_E_IDLE, m_Channel.Write(data.data(), 64, &stop));
    // The form without a stop flag must give the same refusal as the form with one.
    EXPECT_EQ(NURVO_E_IDLE, m_Channel.Write(data.data(), 64, nullptr));
    m_pImpl->m_TxControl = 3;
    // A load that cannot be read ends the write with that failure.
    m_pImpl->m_LoadResult = NURVO_E_DEV_DRIVER;
    // The failure comes after the lock was taken, so the equal lock counts below show that this
    // exit gives it back as well. Nothing may have been written, since the room in the FIFO was
    // never known.
    EXPECT_EQ(NURVO_E_DEV_DRIVER, m_Channel.Write(data.data(), 64, &stop));
    EXPECT_EQ(m_pImpl->m_pMutex->m_Locks, m_pImpl->m_pMutex->m_Unlocks);
    EXPECT_TRUE(m_pImpl->m_Written.empty());
    // Without a stop flag the public write does the work.
    m_pImpl->m_LoadResult = NURVO_OK;
    EXPECT_EQ(NURVO_OK, m_Channel.Write(data.data(), 64, nullptr));
    EXPECT_EQ(data, m_pImpl->m_Written);
    // An implementation without transmit control.
    OutpInt bare;
    bare.Adopt(new BareOutp);
    // The size is judged before the implementation is asked for its transmit control: a length of
    // -1 gets NURVO_E_INVALID_SIZE even here, while a valid length gets as far as the operation
    // that is not offered.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, bare.Write(data.data(), -1, &stop));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, bare.Write(data.data(), 64, &stop));
}

//-----------------------------------------------------------------------------
// Network loop-back

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t value = 0;
    // Copied instead of read through a cast pointer, because a position inside a byte vector need
    // not be aligned for a 32-bit value. The bytes are taken in the order of the host.
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

TEST(NwOutpChannelIntTest, LoopBackPacketsCarryHeaderTimeStampAndData)
{
    Log log;
    RecordingOutp* impl = new RecordingOutp(log);
    NwOutp channel;
    channel.Adopt(impl);
    // The division is cut to a whole number: 568512000000 / 38000000 is about 14960.8, so the step
    // is 14960. The three packets carry 0, 14960 and 29920.
    const uint32_t step = static_cast<uint32_t>(568512000000ull / 38000000);
    std::vector<char> data = Pattern(3000);
    ASSERT_EQ(NURVO_OK, channel.NwWriteLoopBackDvb(data.data(), 3000));
    ASSERT_EQ(3u, impl->m_Packets.size());
    // 3000 bytes are split into full payloads of 1400 and a rest of 200. With the 32-byte header
    // in front, the packets are 1432, 1432 and 232 bytes long, as the log shows further down.
    const int payloads[3] = {1400, 1400, 200};
    size_t offset = 0;
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const std::vector<uint8_t>& packet = impl->m_Packets[i];
        ASSERT_EQ(static_cast<size_t>(32 + payloads[i]), packet.size());
        // Starts as zeros and is compared whole, so the header bytes not set below are required to
        // be zero too.
        std::vector<uint8_t> header(32, 0);
        const uint32_t tag = 0x4F5242A0u;
        const uint32_t stamp = static_cast<uint32_t>(i) * step;
        std::memcpy(&header[0], &tag, 4);
        header[4] = 32;
        header[7] = 1;
        std::memcpy(&header[8], &stamp, 4);
        // The payload length is stored low byte first and does not count the header: 1400 is
        // 0x0578, giving 0x78 and 0x05; 200 gives 0xC8 and 0.
        header[16] = static_cast<uint8_t>(payloads[i] & 0xFF);
        header[17] = static_cast<uint8_t>(payloads[i] >> 8);
        EXPECT_EQ(header, std::vector<uint8_t>(packet.begin(), packet.begin() + 32));
        EXPECT_TRUE(std::equal(packet.begin() + 32, packet.end(), reinterpret_cast<uint8_t*>(data.data()) + offset));
        offset += static_cast<size_t>(payloads[i]);
    }
    EXPECT_EQ((Log{"WriteRawDvbIpPacket 1432", "WriteRawDvbIpPacket 1432", "WriteRawDvbIpPacket 232"}), log);

    // The next call goes on from t + 3 step, through the NDIS path.
    log.clear();
    ASSERT_EQ(NURVO_OK, channel.NwWriteLoopBackNdis(data.data(), 10));
    EXPECT_EQ(Log{"WriteRawNdisIpPacket 42"}, log);
    // Both paths share one running time stamp. The NDIS packet carries 3 * 14960 = 44880, and
    // afterwards the channel stands at 59840, one step further for the single packet sent.
    EXPECT_EQ(3 * step, Le32(impl->m_Packets[3], 8));
    EXPECT_EQ(4 * step, channel.LoopBackTimeStamp());
}

TEST(NwOutpChannelIntTest, RefusalsWriteNothing)
{
    Log log;
    RecordingOutp* impl = new RecordingOutp(log);
    NwOutp channel;
    channel.Adopt(impl);
    std::vector<char> data = Pattern(100);
    for (int rate : {0, -5})
    {
        // The time-stamp step is a division by the rate, so a rate of zero or below gives no
        // usable step and both paths refuse before any packet is made.
        impl->m_TsRate = rate;
        EXPECT_EQ(NURVO_E_NO_TSRATE, channel.NwWriteLoopBackDvb(data.data(), 100)) << rate;
        EXPECT_EQ(NURVO_E_NO_TSRATE, channel.NwWriteLoopBackNdis(data.data(), 100)) << rate;
    }
    impl->m_TsRate = 1000000;
    impl->m_TxControl = 1;
    EXPECT_EQ(NURVO_E_IDLE, channel.NwWriteLoopBackDvb(data.data(), 100));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, channel.NwWriteLoopBackNdis(data.data(), -1));
    EXPECT_TRUE(impl->m_Packets.empty());
    EXPECT_EQ(0u, channel.LoopBackTimeStamp());
    // The first failed packet ends the write; its time stamp is not spent.
    impl->m_PacketResult = NURVO_E_COMMUNICATION;
    EXPECT_EQ(NURVO_E_COMMUNICATION, channel.NwWriteLoopBackNdis(data.data(), 100));
    // One packet of 132 bytes was handed over and refused. The time stamp remains 0, so a later
    // write would start with the stamp this packet failed to deliver.
    EXPECT_EQ(1u, impl->m_Packets.size());
    EXPECT_EQ(0u, channel.LoopBackTimeStamp());

    NwOutp detached;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, detached.NwWriteLoopBackDvb(data.data(), 100));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, detached.NwEnableLoopBack(true));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, detached.NwWriteDvb(data.data(), 100));
}

TEST(NwOutpChannelIntTest, DetachSwitchesLoopBackOffFirst)
{
    Log log;
    NwOutp channel;
    channel.Adopt(new RecordingOutp(log));
    ASSERT_EQ(NURVO_OK, channel.NwEnableLoopBack(true));
    EXPECT_TRUE(channel.LoopBackEnabled());
    ASSERT_EQ(NURVO_OK, channel.Detach(0));
    // The log is checked instead of the implementation, which may be gone after the detach. The
    // second entry comes from Detach itself, because loop-back was still on at that point.
    EXPECT_EQ((Log{"NwEnableLoopBack 1", "NwEnableLoopBack 0"}), log);

    NwOutp bare;
    bare.Adopt(new BareOutp);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, bare.NwEnableLoopBack(true));
    // The enabled state follows the result of the call: a request that the implementation refuses
    // leaves it off.
    EXPECT_FALSE(bare.LoopBackEnabled());
}

//-----------------------------------------------------------------------------
// Input forwards

class RecordingInp : public InpChannel
{
public:
    explicit RecordingInp(Log& log) : InpChannel(0), m_Log(log) {}
    NURVO_RESULT InitInpChannel(IDevice*, bool) override { return NURVO_OK; }
    bool Exclusive() override { return false; }
    NURVO_RESULT IsChannelOperational() override { return NURVO_OK; }
    NURVO_RESULT LedControl(int) override { return NURVO_OK; }
    NURVO_RESULT Reset(int) override { return NURVO_OK; }
    NURVO_RESULT SetRxControl(int) override { return NURVO_OK; }
    // Returns 5 and the masked form returns 6, so the table below can tell which of the two reads
    // supplied the value.
    NURVO_RESULT RxRegRead(unsigned int a, unsigned int& v) override
    {
        v = 5;
        return Record(Call("RxRegRead", a));
    }
    NURVO_RESULT RxRegReadMasked(unsigned int a, unsigned int m, unsigned int s, unsigned int& v) override
    {
        v = 6;
        return Record(Call("RxRegReadMasked", a, m, s));
    }
    NURVO_RESULT RxRegWrite(unsigned int a, unsigned int v) override { return Record(Call("RxRegWrite", a, v)); }
    NURVO_RESULT RxRegWriteMasked(unsigned int a, unsigned int m, unsigned int s, unsigned int v) override
    {
        return Record(Call("RxRegWriteMasked", a, m, s, v));
    }
    NURVO_RESULT SetLoopBackMode(int m) override { return Record(Call("SetLoopBackMode", m)); }
    NURVO_RESULT WriteLoopBackData(char*, int n) override { return Record(Call("WriteLoopBackData", n)); }

private:
    NURVO_RESULT Record(const std::string& call)
    {
        m_Log.push_back(call);
        return NURVO_OK;
    }
    Log& m_Log;
};

// Overrides none of the register and loop-back operations, so what the wrapper returns for them is
// the answer of the base, NURVO_E_NOT_SUPPORTED.
class BareInp : public InpChannel
{
public:
    BareInp() : InpChannel(0) {}
    NURVO_RESULT InitInpChannel(IDevice*, bool) override { return NURVO_OK; }
    bool Exclusive() override { return false; }
    NURVO_RESULT IsChannelOperational() override { return NURVO_OK; }
    NURVO_RESULT LedControl(int) override { return NURVO_OK; }
    NURVO_RESULT Reset(int) override { return NURVO_OK; }
    NURVO_RESULT SetRxControl(int) override { return NURVO_OK; }
};

TEST(KyInpChannelIntTest, ForwardsReachTheImplementationUnchanged)
{
    const std::pair<const char*, std::function<NURVO_RESULT(KyInpChannelInt&)>> forwards[] = {
        {"RxRegRead 8", [](KyInpChannelInt& c) { unsigned v = 0; NURVO_RESULT r = c.RxRegRead(8, v); if (r == NURVO_OK) { EXPECT_EQ(5u, v); } return r; }},
        {"RxRegReadMasked 8 240 4", [](KyInpChannelInt& c) { unsigned v = 0; NURVO_RESULT r = c.RxRegReadMasked(8, 240, 4, v); if (r == NURVO_OK) { EXPECT_EQ(6u, v); } return r; }},
        {"RxRegWrite 8 1", [](KyInpChannelInt& c) { return c.RxRegWrite(8, 1); }},
        {"RxRegWriteMasked 8 240 4 3", [](KyInpChannelInt& c) { return c.RxRegWriteMasked(8, 240, 4, 3); }},
        {"SetLoopBackMode 1", [](KyInpChannelInt& c) { return c.SetLoopBackMode(1); }},
        {"WriteLoopBackData 188", [](KyInpChannelInt& c) { char b[188] = {}; return c.WriteLoopBackData(b, 188); }},
    };
    Log log;
    InpInt recording;
    recording.Adopt(new RecordingInp(log));
    InpInt bare;
    bare.Adopt(new BareInp);
    InpInt detached;
    for (const auto& forward : forwards)
    {
        SCOPED_TRACE(forward.first);
        log.clear();
        EXPECT_EQ(NURVO_OK, forward.second(recording));
        EXPECT_EQ(Log{forward.first}, log);
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, forward.second(bare));
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, forward.second(detached));
    }
}

//-----------------------------------------------------------------------------
// Network-attached devices

class ZepTestDevice : public StubDevice, public IZepDeviceInt
{
public:
    NURVO_RESULT ExecuteTest(uint32_t c, uint32_t a, uint32_t f, uint32_t& code) override
    {
        code = 42;
        m_Log.push_back(Call("ExecuteTest", c, a, f));
        return NURVO_OK;
    }
    NURVO_RESULT GetApplication(uint32_t& application) override
    {
        application = 3;
        m_Log.push_back("GetApplication");
        return NURVO_OK;
    }
    NURVO_RESULT SetApplication(uint32_t a, uint32_t f) override
    {
        m_Log.push_back(Call("SetApplication", a, f));
        return NURVO_OK;
    }
    // Records length and flags but not the image pointer. The flags are chosen by the wrapper,
    // since its callers pass only an image, a length and a progress variable.
    NURVO_RESULT UploadFirmware(unsigned char*, int length, int flags, int& progress) override
    {
        progress = 100;
        m_Log.push_back(Call("UploadFirmware", length, flags));
        return NURVO_OK;
    }
    Log m_Log;
};

TEST(KyDeviceIntNetworkTest, ForwardsToTheNetworkDeviceInterface)
{
    KyDeviceInt device;
    ZepTestDevice* zep = new ZepTestDevice;
    // Set directly instead of through an attach, so the test has to release the device by hand. It
    // keeps zep as a second pointer to read the log, which must happen before the release.
    device.m_pDevice = zep;
    uint32_t code = 0;
    uint32_t application = 0;
    int progress = 0;
    unsigned char image[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(NURVO_OK, device.ExecuteTest(7, 8, 9, code));
    EXPECT_EQ(42u, code);
    EXPECT_EQ(NURVO_OK, device.GetApplication(application));
    EXPECT_EQ(3u, application);
    EXPECT_EQ(NURVO_OK, device.SetApplication(2, 1));
    EXPECT_EQ(NURVO_OK, device.UploadFirmware(image, 5, progress));
    EXPECT_EQ(100, progress);
    // The length decides the flags that are passed on: 5 bytes are logged as "5 0", and a length
    // of 0 as "0 1".
    EXPECT_EQ(NURVO_OK, device.UploadFirmware(image, 0, progress));
    EXPECT_EQ((Log{"ExecuteTest 7 8 9", "GetApplication", "SetApplication 2 1", "UploadFirmware 5 0",
                   "UploadFirmware 0 1"}),
              zep->m_Log);
    device.m_pDevice->Release();

    // A device without the network interface must answer NURVO_E_NOT_SUPPORTED, which is a
    // different case from having no device at all, tested last with a null pointer.
    device.m_pDevice = new StubDevice;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.GetApplication(application));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.UploadFirmware(image, 5, progress));
    device.m_pDevice->Release();
    device.m_pDevice = nullptr;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, device.ExecuteTest(7, 8, 9, code));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, device.UploadFirmware(image, 5, progress));
}

//-----------------------------------------------------------------------------
// HDMI output

// The transmitter of a test card: what its clones were asked to do.
struct HdmiState
{
    // Kept apart from the HAL and shared by all its clones, so a test can still read the calls and
    // EDID blocks after an output has detached and its clone is gone.
    Log m_Log;
    uint8_t m_Edid[2][128] = {};
    NURVO_RESULT m_AccessResult = NURVO_OK;
};

class HdmiHal : public MemoryHal
{
public:
    explicit HdmiHal(std::shared_ptr<HdmiState> state) : m_State(std::move(state)) {}
    // The caller becomes the owner of the new object. It shares the state of the original, so
    // calls made on the clone land in the same log. The logged port counts from zero: an attach to
    // port 1 gives "Clone 0".
    NURVO_RESULT Clone(IKyHal*& clone, int port, bool) override
    {
        m_State->m_Log.push_back(Call("Clone", port));
        clone = new HdmiHal(m_State);
        return NURVO_OK;
    }
    NURVO_RESULT ExclusiveAccess(int command, int port) override
    {
        m_State->m_Log.push_back(Call("ExclusiveAccess", command, port));
        // Only command 1, which the output sends on attach, can be made to fail through
        // m_AccessResult. Command 2, sent on detach, succeeds regardless.
        return command == 1 ? m_State->m_AccessResult : NURVO_OK;
    }
    NURVO_RESULT HdmiTxGetEdidData(int block, uint8_t* data) override
    {
        // Only blocks 0 and 1 have storage. The check comes before the copy, so a wrong block
        // number leaves the caller's buffer and the stored data untouched.
        if (block < 0 || block > 1)
            return NURVO_E_INVALID_ARG;
        std::memcpy(data, m_State->m_Edid[block], 128);
        return NURVO_OK;
    }
    NURVO_RESULT HdmiTxSetEdidData(int block, uint8_t* data, int) override
    {
        if (block < 0 || block > 1)
            return NURVO_E_INVALID_ARG;
        std::memcpy(m_State->m_Edid[block], data, 128);
        return NURVO_OK;
    }
    NURVO_RESULT HdmiTxForceMonitorDetected(bool force) override
    {
        m_State->m_Log.push_back(Call("HdmiTxForceMonitorDetected", force));
        return NURVO_OK;
    }
    NURVO_RESULT HdmiTxReleaseForcedStates(uint32_t states) override
    {
        m_State->m_Log.push_back(Call("HdmiTxReleaseForcedStates", states));
        return NURVO_OK;
    }

private:
    std::shared_ptr<HdmiState> m_State;
};

// Port 1 an HDMI output, port 2 an SDI output.
class HdmiDevice : public StubDevice
{
public:
    explicit HdmiDevice(std::shared_ptr<HdmiState> state) : m_Hal(std::move(state)) {}
    // Points to a member of the device, so it is valid only while the device lives and must not be
    // deleted by the caller.
    IKyHal* GetKyHal() override { return &m_Hal; }
    int NumPorts() override { return 2; }
    KyCaps PortCaps(int port) override
    {
        // The port counts from zero here, one less than the number given to AttachToPort, so 0 is
        // the port that the tests attach to as 1.
        return port == 0 ? KyCaps(56) | KyCaps(91) : KyCaps(56) | KyCaps(99);
    }
    NURVO_RESULT CheckFirmwareStatus() override { return NURVO_OK; }

private:
    HdmiHal m_Hal;
};

class KyAvOutputIntTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Device.m_pDevice = new HdmiDevice(m_State); }
    void TearDown() override
    {
        // Outputs are local to the test bodies and are therefore destroyed before this release.
        // The pointer is cleared so that m_Device does not keep the address of a device it no
        // longer has.
        m_Device.m_pDevice->Release();
        m_Device.m_pDevice = nullptr;
    }
    std::shared_ptr<HdmiState> m_State = std::make_shared<HdmiState>();
    KyDevice m_Device;
};

TEST_F(KyAvOutputIntTest, EdidAndMonitorDetectReachTheTransmitter)
{
    KyAvOutputInt output;
    uint8_t block[128];
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, output.GetHdmiEdidData(0, block));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, output.SetHdmiEdidData(0, block, 0));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, output.ForceHdmiMonitorDetected(true));

    ASSERT_EQ(NURVO_OK, output.AttachToPort(&m_Device, 1, true, true));
    for (int i = 0; i < 128; ++i)
        block[i] = static_cast<uint8_t>(i ^ 0x5A);
    ASSERT_EQ(NURVO_OK, output.SetHdmiEdidData(1, block, 0));
    uint8_t back[128] = {};
    ASSERT_EQ(NURVO_OK, output.GetHdmiEdidData(1, back));
    EXPECT_EQ(0, std::memcmp(block, back, 128));
    EXPECT_EQ(NURVO_E_INVALID_ARG, output.GetHdmiEdidData(2, back));
    ASSERT_EQ(NURVO_OK, output.ForceHdmiMonitorDetected(true));
    ASSERT_EQ(NURVO_OK, output.Detach());
    // The order matters: forced states are released while exclusive access is still held, and only
    // then is the access given back. The other way round, the release would come from a user
    // without the right to make it.
    EXPECT_EQ((Log{"Clone 0", "ExclusiveAccess 1 -1", "HdmiTxForceMonitorDetected 1",
                   "HdmiTxReleaseForcedStates 0", "ExclusiveAccess 2 -1"}),
              m_State->m_Log);
}

TEST_F(KyAvOutputIntTest, TheReleaseFlagDecidesWhatDetachReleases)
{
    // Forced states kept: exclusive access is still given back.
    {
        // There is no call to Detach in this block. Leaving the scope must do the same work, which
        // the last log entry, "ExclusiveAccess 2 -1", shows.
        KyAvOutputInt output;
        ASSERT_EQ(NURVO_OK, output.AttachToPort(&m_Device, 1, true, false));
        EXPECT_EQ(NURVO_OK, output.ForceHdmiMonitorDetected(true));
    }
    EXPECT_EQ((Log{"Clone 0", "ExclusiveAccess 1 -1", "HdmiTxForceMonitorDetected 1", "ExclusiveAccess 2 -1"}),
              m_State->m_Log);

    // Without exclusive access: reading works, forcing and releasing do not,
    // and an attach that asks to release forced states is undone.
    m_State->m_Log.clear();
    KyAvOutputInt output;
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, output.AttachToPort(&m_Device, 1, false, true));
    uint8_t block[128];
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, output.GetHdmiEdidData(0, block));
    ASSERT_EQ(NURVO_OK, output.AttachToPort(&m_Device, 1, false, false));
    EXPECT_EQ(NURVO_OK, output.GetHdmiEdidData(0, block));
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, output.ForceHdmiMonitorDetected(true));
    ASSERT_EQ(NURVO_OK, output.Detach());
    // The first clone belongs to the attach that was undone, the second to the one that worked. No
    // access command appears, because exclusive access was neither asked for nor given back, and
    // the refused force never reached the transmitter.
    EXPECT_EQ((Log{"Clone 0", "Clone 0"}), m_State->m_Log);

    // A port without HDMI, a port another user holds.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, output.AttachToPort(&m_Device, 2, true, true));
    // The device reports two ports, so 3 is out of range, which is told apart from port 2, which
    // exists but is no HDMI output.
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, output.AttachToPort(&m_Device, 3, true, true));
    m_State->m_AccessResult = NURVO_E_IN_USE;
    EXPECT_EQ(NURVO_E_IN_USE, output.AttachToPort(&m_Device, 1, true, true));
    // A failed attach leaves the output unattached, so there is nothing to detach.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, output.Detach());
}

//-----------------------------------------------------------------------------
// Frame buffer

TEST(KyFrameBufferIntTest, EachMemberMakesTheImplementationAndForwards)
{
    KyFrameBufferInt buffer;
    KyFrameBufTrParsSect pars(SECTION_LINES);
    alignas(32) unsigned char data[64];
    // Most values differ so that the three checks below can tell the positions apart: the first
    // argument must arrive as the frame, the sixth as the number of lines and the last as the
    // scaling.
    pars.SetCommon(5, data, 64, 128, 2, 3, -1, 0, 1);
    EXPECT_EQ(5, pars.m_Frame);
    EXPECT_EQ(3, pars.m_NumLines);
    EXPECT_EQ(1, pars.m_Scaling);
    // Nothing is attached: the implementation answers for itself.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, buffer.ReadSection(pars));
    // With nothing attached, writing answers with a different code than reading, so the two
    // results also show that the calls do not end in the same operation.
    EXPECT_EQ(NURVO_E_INVALID_VIDSTD, buffer.WriteSection(pars));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, buffer.SetBitstreamCallback(nullptr, nullptr));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, buffer.Start(true, 0, 1, 2));
}

} // namespace
