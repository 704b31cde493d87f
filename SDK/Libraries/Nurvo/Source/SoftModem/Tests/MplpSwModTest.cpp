// Software modulation of several streams: FIFO and layer rules, packet
// sizes and records, release by time value, output blocks, status, run-time
// changes, and stopping with writers blocked on full FIFOs.
#include "MplpSwModTestAccess.h"
#include "SoftModem/MplpSwMod.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// The type is a plain int so that tests can also pass values that are no valid data type, such as
// the 7 of the unknown type case.
KyPlpInpPars MplpInput(int fifo, int type)
{
    KyPlpInpPars in;
    in.Init(fifo, static_cast<KyPlpInpPars::InDataType>(type));
    return in;
}

} // namespace

// Output blocks collected from the modulation thread.
struct MplpSink
{
    // Guards the three vectors: Out appends on the modulation thread while a test polls Count on
    // its own. Code that reads them directly during a run has to take it too.
    std::mutex lock;
    std::vector<KyVirtualOutData::OutDataType> types;
    std::vector<int> buffers;
    std::vector<std::vector<unsigned char>> blocks;
    std::atomic<int> refusals{0};   // calls to refuse before accepting

    // Returning false refuses the block; nothing is recorded then, and the modulator has to offer
    // the same block again for the sequence to stay whole. The data is copied, so the sink does
    // not depend on the modulator's buffer afterwards.
    static bool Out(void* ctx, KyVirtualOutData* data)
    {
        auto& s = *static_cast<MplpSink*>(ctx);
        if (s.refusals.load() > 0)
        {
            s.refusals.fetch_sub(1);
            return false;
        }
        std::lock_guard<std::mutex> g(s.lock);
        s.types.push_back(data->m_DataType);
        if (data->m_DataType == KyVirtualOutData::IQ_INT16 || data->m_DataType == KyVirtualOutData::IQ_FLOAT32)
        {
            s.buffers.push_back(data->u.m_Iq.m_NumIqBuffers);
            const unsigned char* p = data->u.m_Iq.m_pIqBuffers[0];
            s.blocks.emplace_back(p, p + data->u.m_Iq.m_NumIqBytes);
        }
        else
        {
            s.buffers.push_back(1);
            const unsigned char* p = data->u.m_DvbS2L3.m_pData;
            s.blocks.emplace_back(p, p + data->u.m_DvbS2L3.m_NumBytes);
        }
        return true;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return blocks.size();
    }
};

namespace
{
// Polls a condition (the modulation thread works on its own time); false
// after about ten seconds.
bool MplpEventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 2000; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Payload-only packets of PID 0x100 with zeros as payload and a counter that runs from 0 to 15.
// Each call starts at 0, so writing the same packets twice makes the counter jump unless count is
// a multiple of 16.
std::vector<char> MplpTsPackets(int count)
{
    std::vector<char> ts(static_cast<size_t>(count) * 188, 0);
    for (int i = 0; i < count; ++i)
    {
        char* p = &ts[static_cast<size_t>(i) * 188];
        p[0] = 0x47;
        p[1] = 0x01;
        p[2] = 0x00;
        p[3] = static_cast<char>(0x10 | (i & 15));
    }
    return ts;
}

// An ALP packet of type 0 without additional header: 2 + payload bytes.
std::vector<char> MplpAlpPacket(int payload)
{
    std::vector<char> p(static_cast<size_t>(payload) + 2, 0x55);
    // The length has 11 bits, three here and eight in the next byte: 1,998 is 0x7CE and gives 0x07
    // and 0xCE, for a packet of 2,000 bytes. A payload over 2,047 does not fit.
    p[0] = static_cast<char>((payload >> 8) & 7);
    p[1] = static_cast<char>(payload & 0xFF);
    return p;
}

KyCaps MplpCaps(std::initializer_list<const char*> names)
{
    KyCaps caps;
    for (const char* n : names)
    {
        int index = -1;
        KyCapDefs::Instance()->GetCapIdx(n, index);
        if (index >= 0)
            caps |= KyCaps(index);
    }
    return caps;
}
} // namespace

// A modulator of the standards under test with a sink attached.
class MplpSwModTest : public ::testing::Test
{
protected:
    // The sink is declared after the modulator and so is destroyed before it. Stopping here ends
    // the calls to Out while the sink still exists. An injected fault is not tied to one modulator
    // and could otherwise reach the next test.
    void TearDown() override
    {
        mod.Stop();
        dvbmd_inject_fault(nullptr, 0, 0);
    }
    // Hierarchical DVB-T: two TS streams on FIFOs 0 and 1.
    void SetDvbT()
    {
        dvbt.Init();
        dvbt.m_Hierarchy = 0x1000000;
        ASSERT_LT(mod.SetModControl(NURVO_MOD_DVBT, &dvbt, -1), 4096u);
        ASSERT_EQ(NURVO_OK, mod.SetOutputFunc(&MplpSink::Out, &sink));
    }
    // ATSC 3.0 default set: one ALP stream on FIFO 0.
    void SetAtsc3()
    {
        atsc3.SetDefaultPars();
        ASSERT_LT(mod.SetModControl(NURVO_MOD_ATSC3, &atsc3, -1), 4096u);
        ASSERT_EQ(NURVO_OK, mod.SetOutputFunc(&MplpSink::Out, &sink));
    }

    MplpSwMod mod;
    MplpSink sink;
    KyDvbTPars dvbt;
    KyAtsc3Pars atsc3;
    KyDvbT2Pars dvbt2;
};

// The highest FIFO index decides the number of FIFOs, so inputs on 0 and 3 make four, with type -1
// for the two in between. Inputs may share a FIFO if their types agree. Unused FIFOs are expected
// to have memory as well.
TEST_F(MplpSwModTest, FifosAndLayersFromTheInputs)
{
    struct
    {
        const char* name;
        std::vector<KyPlpInpPars> inputs;
        NURVO_RESULT result;
        std::vector<int> types;     // per FIFO on success
    } cases[] = {
        {"indices 0 and 3", {MplpInput(0, 0), MplpInput(3, 0)}, NURVO_OK, {0, -1, -1, 0}},
        {"two readers of one FIFO", {MplpInput(1, 3), MplpInput(1, 3)}, NURVO_OK, {-1, 3}},
        {"TS188 and ALP on one FIFO", {MplpInput(0, 0), MplpInput(0, 3)}, NURVO_E_INVALID_INP_TYPE, {}},
        {"unknown data type", {MplpInput(0, 7)}, NURVO_E_INVALID_INP_TYPE, {}},
        {"FIFO index 256", {MplpInput(256, 0)}, NURVO_E_INVALID_FIFO_IDX, {}},
        {"negative FIFO index", {MplpInput(-1, 0)}, NURVO_E_INVALID_FIFO_IDX, {}},
        {"no inputs", {}, NURVO_E_INVALID_FIFO_IDX, {}},
        {"256 inputs", std::vector<KyPlpInpPars>(256, MplpInput(0, 0)), NURVO_E_NUM_PLP, {}},
        {"255 inputs", std::vector<KyPlpInpPars>(255, MplpInput(0, 0)), NURVO_OK, {0}},
    };
    for (const auto& c : cases)
    {
        MplpSwMod m;
        MplpSwModTestAccess a(m);
        ASSERT_EQ(c.result, a.Create(c.inputs)) << c.name;
        if (c.result != NURVO_OK)
            continue;
        ASSERT_EQ(static_cast<int>(c.types.size()), m.NumFifos()) << c.name;
        for (int k = 0; k < m.NumFifos(); ++k)
        {
            EXPECT_EQ(c.types[static_cast<size_t>(k)], m.FifoType(k)) << c.name << " FIFO " << k;
            EXPECT_TRUE(a.FifoAllocated(k)) << c.name << " FIFO " << k;
        }
        // Readers are numbered per FIFO in input order.
        for (int i = 0; i < m.NumInputs(); ++i)
        {
            int before = 0;
            for (int j = 0; j < i; ++j)
                before += c.inputs[static_cast<size_t>(j)].m_FifoIdx == c.inputs[static_cast<size_t>(i)].m_FifoIdx;
            EXPECT_EQ(before, a.ReaderIdx(i)) << c.name;
        }
    }
}

// Write serves TS FIFOs and WritePacket the packet ones; the wrong call is refused by type, an
// index outside the FIFOs as an invalid index. Size limits are tested on both sides of the edge,
// 4,008 bytes for GSE and 5,810 for ISDB-S3.
TEST_F(MplpSwModTest, DataCallsFollowTheFifoType)
{
    MplpSwModTestAccess a(mod);
    char ts[188] = {0x47};
    // Not running: nowhere to write.
    EXPECT_EQ(NURVO_E_IDLE, mod.Write(0, ts, 188));
    EXPECT_EQ(NURVO_E_IDLE, mod.WritePacket(0, ts, 10, KyFraction(0, 1)));
    int size = 0;
    EXPECT_EQ(NURVO_E_INVALID_FIFO_IDX, mod.GetFifoSize(0, size));

    // Makes six FIFOs: TS on 0, GSE on 3, ALP on 4 and ISDB-S3 on 5, with 1 and 2 unused.
    ASSERT_EQ(NURVO_OK, a.Create({MplpInput(0, 0), MplpInput(3, 2), MplpInput(4, 3), MplpInput(5, 4)}));
    // Start is not called, so no modulation thread drains the FIFOs and the loads below can be
    // exact.
    a.SetRunning();
    std::vector<char> big(5810, 0x47);
    struct
    {
        const char* name;
        int fifo;
        bool packet;
        int bytes;
        NURVO_RESULT result;
        // The rows share the FIFOs and run in order, so loads carry over: the packet refused by
        // FIFO 0 still finds the 188 bytes of the first row. -1 means that GetFifoLoad must refuse
        // the index.
        int loadAfter;
    } cases[] = {
        {"TS to TS FIFO", 0, false, 188, NURVO_OK, 188},
        {"TS to unused FIFO", 1, false, 188, NURVO_E_INVALID_INP_TYPE, 0},
        {"TS to GSE FIFO", 3, false, 188, NURVO_E_INVALID_INP_TYPE, 0},
        {"TS past the FIFOs", 6, false, 188, NURVO_E_INVALID_FIFO_IDX, -1},
        {"packet to TS FIFO", 0, true, 188, NURVO_E_INVALID_INP_TYPE, 188},
        {"GSE of 4,009 bytes", 3, true, 4009, NURVO_E_INVALID_SIZE, 0},
        {"GSE of 0 bytes", 3, true, 0, NURVO_OK, 0},
        {"GSE of 4,008 bytes", 3, true, 4008, NURVO_OK, 4008 + 24},
        {"ISDB-S3 of 5,809 bytes", 5, true, 5809, NURVO_E_INVALID_SIZE, 0},
        {"ISDB-S3 of 5,810 bytes", 5, true, 5810, NURVO_OK, 5810 + 24},
        {"packet to unused FIFO", 2, true, 10, NURVO_E_INVALID_INP_TYPE, 0},
        {"packet past the FIFOs", -1, true, 10, NURVO_E_INVALID_FIFO_IDX, -1},
    };
    for (const auto& c : cases)
    {
        const NURVO_RESULT r = c.packet ? mod.WritePacket(c.fifo, big.data(), c.bytes, KyFraction(1, 2))
                                        : mod.Write(c.fifo, big.data(), c.bytes);
        EXPECT_EQ(c.result, r) << c.name;
        int load = -1;
        const NURVO_RESULT lr = mod.GetFifoLoad(c.fifo, load);
        if (c.loadAfter < 0)
        {
            EXPECT_EQ(NURVO_E_INVALID_FIFO_IDX, lr) << c.name;
        }
        else
        {
            // A stored packet carries a 24-byte header, so 4,008 bytes raise the load to 4,032.
            // The packet of 0 bytes is accepted but leaves the load at 0.
            EXPECT_EQ(c.loadAfter, load) << c.name;
        }
    }

    ASSERT_EQ(NURVO_OK, mod.GetFifoSize(0, size));
    // 2 MiB less the four bytes the ring keeps free: 2,097,152 - 4.
    EXPECT_EQ(2097148, size);
    int free = 0;
    ASSERT_EQ(NURVO_OK, mod.GetFifoFree(4, free));
    EXPECT_EQ(2097124, free) << "empty ALP FIFO: room less one header";
    ASSERT_EQ(NURVO_OK, mod.GetFifoFree(0, free));
    EXPECT_EQ(2097148 - 188, free);
    EXPECT_EQ(NURVO_E_INVALID_FIFO_IDX, mod.GetFifoFree(6, free));
    EXPECT_EQ(NURVO_E_INVALID_FIFO_IDX, mod.ClearFifo(6));
    ASSERT_EQ(NURVO_OK, mod.ClearFifo(0));
    int load = -1;
    ASSERT_EQ(NURVO_OK, mod.GetFifoLoad(0, load));
    EXPECT_EQ(0, load);
    ASSERT_EQ(NURVO_OK, mod.ClearFifo());
    ASSERT_EQ(NURVO_OK, mod.GetFifoLoad(5, load));
    EXPECT_EQ(0, load);
}

// The length must follow from the header bytes. A TS packet is carried without its sync byte, so
// one takes 1 + 187 = 188 bytes and sixteen take 1 + 16 x 187 = 2,993. With header deletion the
// first keeps 187 and the other fifteen take 184 each after a 2-byte header: 2,949 in all.
TEST_F(MplpSwModTest, AlpPacketLengths)
{
    MplpSwModTestAccess a(mod);
    auto packet = [](std::vector<unsigned char> head, int length) {
        head.resize(static_cast<size_t>(length), 0);
        return head;
    };
    struct
    {
        const char* name;
        std::vector<unsigned char> head;
        // Size of the whole packet, header included. With 0x08 in byte 2 as the upper length bits,
        // 2,048 is added to the 100 of byte 1, and with 3 header bytes the packet has 2,151.
        int length;
        bool ok;
    } cases[] = {
        {"one TS packet", {0xE2, 0x00}, 188, true},
        {"one TS packet, a byte short", {0xE2, 0x00}, 187, false},
        {"sixteen TS packets", {0xE0, 0x00}, 2993, true},
        {"TS packets with header deletion", {0xE1, 0x80}, 15 * 184 + 189, true},
        {"TS packets with additional header", {0xE1, 0x00}, 16 * 187 + 2, true},
        {"signalling, L 10", {0x80, 10}, 17, true},
        {"signalling, L 10, short form", {0x80, 10}, 12, true},
        {"signalling, L 10, other length", {0x80, 10}, 13, false},
        {"IPv4, L 100", {0x00, 100}, 102, true},
        {"IPv4, L 100, too long", {0x00, 100}, 103, false},
        {"type 6, L 100", {0xC0, 100}, 104, true},
        {"single with additional header", {0x08, 100, 0x00}, 103, true},
        {"single with length MSB", {0x08, 100, 0x08}, 100 + 2048 + 3, true},
        {"single with sub-stream id", {0x08, 100, 0x02}, 104, true},
        {"segment", {0x10, 100, 0x00}, 103, true},
        {"segment with sub-stream id", {0x10, 100, 0x02}, 104, true},
        {"segment with header extension", {0x10, 100, 0x01, 0x00, 7}, 100 + 3 + 7 + 3, true},
        {"header extension cut off", {0x10, 0, 0x01}, 4, false},
        {"concatenation of two", {0x18, 100, 0x02}, 100 + 3 + 3, true},
        {"concatenation of eight with id", {0x18, 100, 0x0F}, 100 + 3 + 12 + 1, true},
        {"additional header missing", {0x10, 0}, 2, false},
        {"one byte", {0x00}, 1, false},
        {"longer than any packet", {0x00, 0x00}, 65803, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.ok ? NURVO_OK : NURVO_E_INVALID_SIZE, a.CheckAlp(packet(c.head, c.length))) << c.name;
}

// Each reader keeps a schedule that starts at 0. A packet is released when the schedule lies
// before the kit's time, and the schedule then advances by the packet's time value.
TEST_F(MplpSwModTest, PacketsAreReleasedByTheirTimeValues)
{
    MplpSwModTestAccess a(mod);
    // Two streams read the one ALP FIFO.
    ASSERT_EQ(NURVO_OK, a.Create({MplpInput(0, 3), MplpInput(0, 3)}));
    a.SetRunning();
    auto pa = MplpAlpPacket(98), pb = MplpAlpPacket(48);
    ASSERT_EQ(NURVO_OK, mod.WritePacket(0, pa.data(), 100, KyFraction(1, 10)));
    ASSERT_EQ(NURVO_OK, mod.WritePacket(0, pb.data(), 50, KyFraction(1, 10)));
    unsigned char buf[200];

    // Nothing is due while the schedule is not before the kit's time.
    EXPECT_EQ(-1, a.ReadPacket(0, buf, 200, KyFraction(0, 1)));
    // 0 is before 1/100, so the first packet comes out and the schedule moves to 1/10.
    EXPECT_EQ(100, a.ReadPacket(0, buf, 200, KyFraction(1, 100)));
    EXPECT_EQ(0, std::memcmp(buf, pa.data(), 100));
    EXPECT_TRUE(a.Schedule(0) == KyFraction(1, 10));
    EXPECT_EQ(-1, a.ReadPacket(0, buf, 200, KyFraction(1, 100)));
    // Equal times are not enough: 1/10 is not before 1/10.
    EXPECT_EQ(-1, a.ReadPacket(0, buf, 200, KyFraction(1, 10)));
    EXPECT_EQ(50, a.ReadPacket(0, buf, 200, KyFraction(2, 10)));
    EXPECT_EQ(0, std::memcmp(buf, pb.data(), 50));

    // The second stream reads the same packets on its own; far behind the
    // kit's time its schedule jumps forward to the previous time.
    EXPECT_EQ(100, a.ReadPacket(1, buf, 200, KyFraction(1, 1)));
    EXPECT_EQ(50, a.ReadPacket(1, buf, 200, KyFraction(100, 1)));
    // Without the jump the schedule would stand at 2/10, and later packets would rush out until it
    // caught up.
    EXPECT_TRUE(a.Schedule(1) == KyFraction(1, 1));

    // Stream 0 has read everything: its own load is what counts, not the
    // other reader's.
    auto pc = MplpAlpPacket(28);
    ASSERT_EQ(NURVO_OK, mod.WritePacket(0, pc.data(), 30, KyFraction(0, 1)));
    EXPECT_EQ(30 + 24, a.ReaderLoad(0));
    // Ten of the 30 bytes fit. The packet still counts as read, so that the next read starts at a
    // header and not inside a payload.
    EXPECT_EQ(10, a.ReadPacket(0, buf, 10, KyFraction(3, 1))) << "cut to the buffer";
    EXPECT_EQ(0, a.ReaderLoad(0)) << "the rest of the payload skipped";
    EXPECT_EQ(30 + 24, a.ReaderLoad(1));
    EXPECT_EQ(-1, a.ReadPacket(0, buf, 200, KyFraction(4, 1)));

    // Time 0 releases packets as fast as they are asked for.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(NURVO_OK, mod.WritePacket(0, pc.data(), 30, KyFraction(0, 1)));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(30, a.ReadPacket(0, buf, 200, KyFraction(5, 1))) << i;

    // Streams that are not packet inputs, or out of range, read nothing.
    EXPECT_EQ(-1, a.ReadPacket(2, buf, 200, KyFraction(5, 1)));
    EXPECT_EQ(-1, a.ReadPacket(-1, buf, 200, KyFraction(5, 1)));
}

// Start must refuse an incomplete or contradictory set-up and leave the modulator stopped. The
// last case makes the kit itself fail at initialisation.
TEST_F(MplpSwModTest, StartChecksTheSetUp)
{
    struct
    {
        const char* name;
        // Gets the sink and the parameter records from the loop, so they outlive the lambda and
        // still exist when Start runs.
        std::function<void(MplpSwMod&, MplpSink&, KyDvbT2Pars&, KyDvbTPars&)> setup;
        NURVO_RESULT result;
    } cases[] = {
        {"no output function",
         [](MplpSwMod& m, MplpSink&, KyDvbT2Pars&, KyDvbTPars& t) {
             t.Init();
             m.SetModControl(NURVO_MOD_DVBT, &t, -1);
         },
         NURVO_E_INTERNAL},
        {"T2-MI output with an I/Q virtual output",
         [](MplpSwMod& m, MplpSink& s, KyDvbT2Pars& t2, KyDvbTPars&) {
             t2.Init();
             t2.m_T2Mi.m_Enabled = true;
             t2.m_VirtualOutput.m_Enabled = true;
             t2.m_VirtualOutput.m_DataType = KyVirtualOutData::IQ_INT16;
             m.SetModControl(NURVO_MOD_DVBT2, &t2, -1);
             m.SetOutputFunc(&MplpSink::Out, &s);
         },
         NURVO_E_INVALID_OUTP_TYPE},
        {"kit refuses the parameters",
         [](MplpSwMod& m, MplpSink& s, KyDvbT2Pars&, KyDvbTPars& t) {
             t.Init();
             m.SetModControl(NURVO_MOD_DVBT, &t, -1);
             m.SetOutputFunc(&MplpSink::Out, &s);
             // The same parameters and sink are used elsewhere without trouble; the injected fault
             // makes Start fail and so tests the way back from a kit error.
             dvbmd_inject_fault("modulate_init", 1, 0);
         },
         NURVO_E_INTERNAL},
    };
    for (const auto& c : cases)
    {
        MplpSwMod m;
        MplpSink s;
        KyDvbT2Pars t2;
        KyDvbTPars t;
        c.setup(m, s, t2, t);
        EXPECT_EQ(c.result, m.Start()) << c.name;
        EXPECT_FALSE(m.IsRunning()) << c.name;
        dvbmd_inject_fault(nullptr, 0, 0);
    }
}

// The capability depends on the parameters and not just on the modulation type: with T2-MI output
// TX_DVBT2 is not enough, while TX_T2MI alone is.
TEST_F(MplpSwModTest, StandardsNeedTheirCapability)
{
    KyDvbT2Pars t2;
    KyDvbT2Pars t2mi;
    t2mi.m_T2Mi.m_Enabled = true;
    KyAtsc3Pars a3;
    a3.SetDefaultPars();
    KyDvbTPars t;
    struct
    {
        const char* name;
        int modType;
        void* record;
        KyCaps caps;
        bool supported;
    } cases[] = {
        {"DVB-T2 on a DVB-T2 port", NURVO_MOD_DVBT2, &t2, MplpCaps({"TX_DVBT2"}), true},
        {"T2-MI output without TX_T2MI", NURVO_MOD_DVBT2, &t2mi, MplpCaps({"TX_DVBT2"}), false},
        {"T2-MI output with TX_T2MI", NURVO_MOD_DVBT2, &t2mi, MplpCaps({"TX_T2MI"}), true},
        {"ATSC 3.0", NURVO_MOD_ATSC3, &a3, MplpCaps({"TX_ATSC3", "CM"}), true},
        {"ATSC 3.0 on a DVB-T port", NURVO_MOD_ATSC3, &a3, MplpCaps({"TX_DVBT"}), false},
        {"DVB-T", NURVO_MOD_DVBT, &t, MplpCaps({"TX_DVBT"}), true},
    };
    for (const auto& c : cases)
    {
        MplpSwMod m;
        ASSERT_LT(m.SetModControl(c.modType, c.record, -1), 4096u) << c.name;
        EXPECT_EQ(c.supported, m.IsModTypeSupported(c.caps)) << c.name;
        int type = 0;
        void* rec = nullptr;
        EXPECT_EQ(NURVO_OK, m.GetModControl(type, rec));
        EXPECT_EQ(c.modType, type);
    }
}

// Follows the data from Write through the modulation thread to the sink. Both streams get input,
// and at least three blocks are awaited so that there are several joins between blocks to check.
TEST_F(MplpSwModTest, HierarchicalDvbTDeliversIqBlocks)
{
    SetDvbT();
    // Set before Start, because the thread may offer its first block at once.
    sink.refusals = 3;  // the first offers are refused and come again
    ASSERT_EQ(NURVO_OK, mod.Start());
    // Output and modulation settings are fixed while the thread uses them; a change needs Stop
    // first.
    EXPECT_EQ(NURVO_E_NOT_IDLE, mod.SetOutputFunc(&MplpSink::Out, &sink));
    EXPECT_EQ(NURVO_E_NOT_IDLE, mod.SetModControl(NURVO_MOD_DVBT, &dvbt, -1));
    EXPECT_EQ(NURVO_OK, mod.Start()) << "a second start is harmless";
    ASSERT_EQ(2, mod.NumFifos());
    EXPECT_EQ(2, mod.NumInputs());
    EXPECT_EQ(188, mod.KitPacketSize());
    // 376,000 bytes, well under the FIFO's 2,097,148, so neither Write has to wait for the thread.
    auto ts = MplpTsPackets(2000);
    ASSERT_EQ(NURVO_OK, mod.Write(0, ts.data(), static_cast<int>(ts.size())));
    ASSERT_EQ(NURVO_OK, mod.Write(1, ts.data(), static_cast<int>(ts.size())));
    ASSERT_TRUE(MplpEventually([&] { return sink.Count() >= 3; }));
    ASSERT_EQ(NURVO_OK, mod.Stop());
    EXPECT_FALSE(mod.IsRunning());
    std::lock_guard<std::mutex> g(sink.lock);
    long long item = 0;
    for (size_t b = 0; b < sink.blocks.size(); ++b)
    {
        EXPECT_EQ(KyVirtualOutData::IQ_INT16, sink.types[b]);
        EXPECT_EQ(1, sink.buffers[b]);
        const auto& block = sink.blocks[b];
        ASSERT_EQ(static_cast<size_t>(RV_STREAM_FRAME_ITEMS) * 4, block.size());
        // The kit's placeholder: item k holds bytes (k + j) & 0xFF; no block
        // was lost to the refusals.
        for (int k = 0; k < RV_STREAM_FRAME_ITEMS; k += 1023)
            for (int j = 0; j < 4; ++j)
                ASSERT_EQ(static_cast<unsigned char>((item + k + j) & 0xFF), block[static_cast<size_t>(4 * k + j)]);
        item += RV_STREAM_FRAME_ITEMS;
    }
    // Stopped: the FIFOs are gone.
    int load = 0;
    EXPECT_EQ(NURVO_E_INVALID_FIFO_IDX, mod.GetFifoLoad(0, load));
    EXPECT_EQ(NURVO_E_IDLE, mod.Write(0, ts.data(), 188));
}

// A thread blocked in Write or WritePacket must return with NURVO_E_CANCELLED when another thread
// calls Stop. Each case first picks a FIFO that nothing drains, then waits until the writer is
// stuck.
TEST_F(MplpSwModTest, StopReleasesBlockedWriters)
{
    struct
    {
        const char* name;
        bool packets;
    } cases[] = {
        {"TS writer, its stream never read", false},
        {"packet writer, packets never due", true},
    };
    for (const auto& c : cases)
    {
        MplpSwMod m;
        MplpSink s;
        KyDvbTPars t;
        KyAtsc3Pars a3;
        t.Init();
        t.m_Hierarchy = 0x1000000;
        a3.SetDefaultPars();
        if (c.packets)
            ASSERT_LT(m.SetModControl(NURVO_MOD_ATSC3, &a3, -1), 4096u);
        else
            ASSERT_LT(m.SetModControl(NURVO_MOD_DVBT, &t, -1), 4096u);
        m.SetOutputFunc(&MplpSink::Out, &s);
        ASSERT_EQ(NURVO_OK, m.Start()) << c.name;
        // DVB-T: the thread waits for stream 0, so FIFO 1 fills. ATSC 3.0:
        // a first packet is due only after a thousand seconds.
        const int fifo = c.packets ? 0 : 1;
        std::atomic<NURVO_RESULT> result{0};
        std::thread writer([&] {
            // 16,000 packets are 3,008,000 bytes, more than the FIFO's 2,097,148, so the first
            // Write already blocks. The packet writer gets there after about a thousand packets of
            // 2,000 + 24 bytes.
            auto ts = MplpTsPackets(16000);
            auto alp = MplpAlpPacket(1998);
            NURVO_RESULT r = NURVO_OK;
            for (int i = 0; i < 2000 && r == NURVO_OK; ++i)
                r = c.packets ? m.WritePacket(fifo, alp.data(), 2000, KyFraction(1000, 1))
                              : m.Write(fifo, ts.data(), static_cast<int>(ts.size()));
            result = r;
        });
        // Less room than the next write needs: the writer waits.
        const bool blocked = MplpEventually([&] {
            int free = 0;
            return m.GetFifoFree(fifo, free) == NURVO_OK && free < 2000;
        });
        // Stop has to come before the join, as the blocked writer does not return by itself. The
        // asserts wait until after the join: leaving the function with a joinable std::thread
        // would end the program.
        const NURVO_RESULT stopped = m.Stop();
        writer.join();
        ASSERT_TRUE(blocked) << c.name << ": writer ended with " << result.load();
        ASSERT_EQ(NURVO_OK, stopped) << c.name;
        EXPECT_EQ(NURVO_E_CANCELLED, result.load()) << c.name;
        EXPECT_FALSE(m.IsRunning());
    }
}

// Without a running modulator the status call reports NURVO_E_IDLE; with one, the record type has
// to fit its standard. DVB-T fits none of the three records tried here, so each call is refused.
TEST_F(MplpSwModTest, StatusNeedsARunningModulatorOfItsStandard)
{
    KyDvbT2ModStatus t2{}, t2b{};
    KyDvbC2ModStatus c2{};
    KyDvbS2ModStatus s2{};
    EXPECT_EQ(NURVO_E_IDLE, mod.GetModStatus(&t2));
    SetDvbT();
    ASSERT_EQ(NURVO_OK, mod.Start());
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, mod.GetModStatus(&t2));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, mod.GetModStatus(&t2, &t2b));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, mod.GetModStatus(&c2));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, mod.GetModStatus(&s2));
    EXPECT_EQ(NURVO_E_IDLE, MplpSwMod().SetTimeInfo(KyTimeOfDay(1, 2)));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, mod.SetTimeInfo(KyTimeOfDay(1, 2)));
}

// Status values come from the kit and move when it gets input, so the test reads them before the
// first write and polls afterwards.
TEST_F(MplpSwModTest, DvbT2StatusFollowsTheKit)
{
    dvbt2.Init();
    ASSERT_LT(mod.SetModControl(NURVO_MOD_DVBT2, &dvbt2, -1), 4096u);
    mod.SetOutputFunc(&MplpSink::Out, &sink);
    ASSERT_EQ(NURVO_OK, mod.Start());
    KyDvbT2ModStatus st{};
    // The cast picks the overload, since a bare nullptr would fit several record types.
    EXPECT_EQ(NURVO_E_INVALID_ARG, mod.GetModStatus(static_cast<KyDvbT2ModStatus*>(nullptr)));
    ASSERT_EQ(NURVO_OK, mod.GetModStatus(&st));
    EXPECT_EQ(0, st.m_Status[0]);
    auto ts = MplpTsPackets(4000);
    ASSERT_EQ(NURVO_OK, mod.Write(0, ts.data(), static_cast<int>(ts.size())));
    // The kit's figures: frames made and bytes taken.
    ASSERT_TRUE(MplpEventually([&] { return mod.GetModStatus(&st) == NURVO_OK && st.m_Status[0] > 0; }));
    EXPECT_GT(st.m_Status[1], 0);
    EXPECT_EQ(0, st.m_NoProgress);
    KyDvbT2ModStatus a{}, b{};
    ASSERT_EQ(NURVO_OK, mod.GetModStatus(&a, &b));
    EXPECT_GE(a.m_Status[1], st.m_Status[1]);
}

// SetTimeInfo may return before the kit has the time, so the test polls the kit's call count
// instead of checking it once.
TEST_F(MplpSwModTest, Atsc3TimeReachesTheKit)
{
    SetAtsc3();
    ASSERT_EQ(NURVO_OK, mod.Start());
    const long long before = dvbmd_call_count("set_time_info");
    ASSERT_EQ(NURVO_OK, mod.SetTimeInfo(KyTimeOfDay(1234, 5678)));
    ASSERT_TRUE(MplpEventually([&] { return dvbmd_call_count("set_time_info") > before; }));
}

// First checks how the channel model is converted for the kit at Start, then how a change reaches
// it during a run. A converted path has its delay in samples, its gain as a linear factor, its
// phase in radians and its Doppler per sample.
TEST_F(MplpSwModTest, ChannelSimulationOfTheKit)
{
    SetDvbT();
    KyCmPars cm;
    cm.m_NoiseEnable = true;
    cm.m_Snr = 20.0;
    cm.m_PathsEnable = true;
    KyCmPath path{};
    path.m_Kind = 1;
    path.m_Attenuation = 6.0;
    path.m_Delay = 1.0;
    path.m_Phase = 90.0;
    path.m_Frequency = 100.0;
    cm.m_Paths.push_back(path);
    KyCmPath later{};
    later.m_Delay = 3.0;    // 2 us after the first once the model aligns them
    cm.m_Paths.push_back(later);
    ASSERT_EQ(NURVO_OK, mod.SetChannelModelling(true, cm, 0));
    const long long snrCalls = dvbmd_call_count("set_snr");
    ASSERT_EQ(NURVO_OK, mod.Start());
    EXPECT_GT(dvbmd_call_count("set_snr"), snrCalls);
    MplpSwModTestAccess a(mod);
    const double r = static_cast<double>(mod.Model().ComputeSampleRateHw());
    int on = 0;
    float snr = 0.0f;
    RvSimPath paths[4] = {};
    ASSERT_EQ(2, dvbmd_get_sim(a.Kit(), 0, &on, &snr, paths, 4));
    // The noise adds its own power: the kit's SNR is over signal plus noise
    // and the signal is attenuated by the difference.
    const double e = 10.0 * std::log10(std::pow(10.0, 2.0) + 1.0);
    EXPECT_EQ(1, on);
    EXPECT_NEAR(e, snr, 1e-4);
    EXPECT_EQ(1, paths[0].kind);
    EXPECT_EQ(0, paths[0].delay);
    // The path delays of 1 and 3 us become 0 and 2 us; the 0.5 rounds to the nearest sample.
    EXPECT_EQ(static_cast<int>(1e-6 * 2.0 * r + 0.5), paths[1].delay);
    EXPECT_EQ(0, paths[1].kind);
    EXPECT_NEAR(std::pow(10.0, -(e - 20.0) / 20.0), paths[1].gain, 1e-6);
    // The path's own 6 dB add to the 0.043 dB: a factor of about 0.499, against 0.995 for the path
    // without attenuation.
    EXPECT_NEAR(std::pow(10.0, -(e - 20.0 + 6.0) / 20.0), paths[0].gain, 1e-6);
    EXPECT_NEAR(M_PI / 2, paths[0].phase, 1e-6);
    EXPECT_NEAR(100.0 / r, paths[0].doppler, 1e-9);
    EXPECT_EQ(0.0f, paths[0].frequency);

    // Running: a slot can only be changed while it stays enabled.
    KyCmPars other;
    EXPECT_EQ(NURVO_E_NOT_IDLE, mod.SetChannelModelling(false, cm, 0));
    EXPECT_EQ(NURVO_E_NOT_IDLE, mod.SetChannelModelling(true, other, 1));
    EXPECT_EQ(NURVO_OK, mod.SetChannelModelling(false, other, 1));
    const long long pathCalls = dvbmd_call_count("set_paths");
    cm.m_Snr = 30.0;
    EXPECT_EQ(NURVO_OK, mod.SetChannelModelling(true, cm, 0));
    // The thread applies it on its next pass, which the input drives.
    auto ts = MplpTsPackets(20);
    ASSERT_TRUE(MplpEventually([&] {
        mod.Write(0, ts.data(), static_cast<int>(ts.size()));
        mod.Write(1, ts.data(), static_cast<int>(ts.size()));
        return dvbmd_call_count("set_paths") > pathCalls;
    }));
    // Once the thread has modulated again it is done with the change.
    const long long modulateCalls = dvbmd_call_count("modulate");
    ASSERT_TRUE(MplpEventually([&] {
        mod.Write(0, ts.data(), static_cast<int>(ts.size()));
        mod.Write(1, ts.data(), static_cast<int>(ts.size()));
        return dvbmd_call_count("modulate") > modulateCalls;
    }));
    ASSERT_EQ(2, dvbmd_get_sim(a.Kit(), 0, &on, &snr, paths, 4));
    EXPECT_NEAR(10.0 * std::log10(std::pow(10.0, 3.0) + 1.0), snr, 1e-4);
}

// With MISO the kit simulates a channel for each transmitter although there is one output, so a
// second slot is filled in even when the caller set up slot 0 alone.
TEST_F(MplpSwModTest, DvbT2MisoSimulatesTwoTransmitters)
{
    dvbt2.Init();
    dvbt2.m_Miso = 3;
    KyCmPars cm;
    cm.m_NoiseEnable = true;
    cm.m_Snr = 20.0;
    ASSERT_LT(mod.SetModControl(NURVO_MOD_DVBT2, &dvbt2, -1), 4096u);
    ASSERT_EQ(NURVO_OK, mod.SetChannelModelling(true, cm, 0));
    mod.SetOutputFunc(&MplpSink::Out, &sink);
    ASSERT_EQ(NURVO_OK, mod.Start());
    EXPECT_EQ(1, mod.NumOutputs());
    EXPECT_EQ(2, mod.NumSimOutputs());
    MplpSwModTestAccess a(mod);
    int on = 0;
    float snr = 0.0f;
    RvSimPath paths[2] = {};
    // Slot 0's SNR is 3 dB lower; slot 1 was enabled with a neutral model.
    ASSERT_EQ(1, dvbmd_get_sim(a.Kit(), 0, &on, &snr, paths, 2));
    EXPECT_EQ(1, on);
    // 20 - 3 = 17 dB, and with the noise's own power 10 x log10(50.12 + 1) = 17.09 dB.
    EXPECT_NEAR(10.0 * std::log10(std::pow(10.0, 1.7) + 1.0), snr, 1e-4);
    ASSERT_EQ(1, dvbmd_get_sim(a.Kit(), 1, &on, &snr, paths, 2));
    EXPECT_EQ(0, on);
    EXPECT_FLOAT_EQ(1.0f, paths[0].gain);
    EXPECT_TRUE(mod.Model().m_ModPars.m_CmEnable[1]);
    // SetModControl is refused while running, so the second part needs a stopped modulator.
    ASSERT_EQ(NURVO_OK, mod.Stop());

    // With an additional component the simulation is refused.
    dvbt2.m_NumOtherComps = 1;
    dvbt2.m_OtherComp.Init();
    ASSERT_LT(mod.SetModControl(NURVO_MOD_DVBT2, &dvbt2, -1), 4096u);
    // The parameters are accepted when set; the conflict with the channel simulation enabled above
    // is found at Start.
    EXPECT_EQ(NURVO_E_MULTI_COMPS, mod.Start());
    EXPECT_FALSE(mod.IsRunning());
}

// The kit takes 188 bytes a packet, so the modulator must drop the last 16 of each 204. Two signs
// show it: the bytes the kit has taken and the bytes it skipped.
TEST_F(MplpSwModTest, PacketsOf204BytesAreCutFor188ByteKit)
{
    dvbt2.Init();
    ASSERT_FALSE(dvbt2.m_PlpInputs.empty());
    dvbt2.m_PlpInputs[0].m_DataType = KyPlpInpPars::TS204;
    ASSERT_LT(mod.SetModControl(NURVO_MOD_DVBT2, &dvbt2, -1), 4096u);
    mod.SetOutputFunc(&MplpSink::Out, &sink);
    ASSERT_EQ(NURVO_OK, mod.Start());
    ASSERT_EQ(188, mod.KitPacketSize());
    ASSERT_EQ(MplpSwMod::FIFO_TS204, mod.FifoType(0));
    // 204-byte packets whose last 16 bytes would break the kit's sync.
    const int count = 400;
    // 0xEE fills everything but the packet starts: a kit fed with the full 204 bytes would meet
    // 0xEE where it expects the next 0x47.
    std::vector<char> ts(static_cast<size_t>(count) * 204, static_cast<char>(0xEE));
    for (int i = 0; i < count; ++i)
        ts[static_cast<size_t>(i) * 204] = 0x47;
    ASSERT_EQ(NURVO_OK, mod.Write(0, ts.data(), static_cast<int>(ts.size())));
    KyDvbT2ModStatus st{};
    // 81,600 bytes go in and 75,200 have to arrive; equality also shows that no packet is left
    // behind.
    ASSERT_TRUE(MplpEventually(
        [&] { return mod.GetModStatus(&st) == NURVO_OK && st.m_Status[1] == 188LL * count; }))
        << "taken " << st.m_Status[1];
    MplpSwModTestAccess a(mod);
    EXPECT_EQ(0, dvbmd_get_skipped_bytes(a.Kit(), 0, 1.0));
}

// With m_DoMux set, a re-multiplexer takes the data from the FIFO and gathers whole frames. What
// it holds has left the FIFO but is not yet modulated, so GetFifoLoad and GetFifoFree have to
// include it.
TEST_F(MplpSwModTest, IsdbTmmStreamsPassTheReMultiplexer)
{
    KyIsdbTmmPars tmm;
    tmm.Init();
    tmm.m_NumTss = 1;
    ASSERT_EQ(NURVO_OK, tmm.SetSegmentFormat(0, 13));
    KyIsdbtPars& ts = tmm.m_Tss[0];
    ts.m_DoMux = true;
    ts.m_FilledOut = true;
    ts.m_BType = 0;
    ts.m_Mode = 3;
    ts.m_Guard = 2;
    ts.m_PartialRx = 0;
    ts.m_Emergency = 0;
    ts.m_IipPid = 0x1FF0;
    ts.m_LayerOther = 1;
    ts.m_LayerPars[0] = {13, 3, 2, 2, 0};
    tmm.m_TsInputs[0].m_DataType = KyPlpInpPars::TS188;
    ASSERT_LT(mod.SetModControl(NURVO_MOD_ISDBTMM, &tmm, -1), 4096u);
    mod.SetOutputFunc(&MplpSink::Out, &sink);
    const NURVO_RESULT started = mod.Start();
    ASSERT_EQ(NURVO_OK, started);
    // Fewer packets than a frame: all held by the re-multiplexer, counted
    // in the FIFO's load and taken from its room.
    auto packets = MplpTsPackets(10);
    ASSERT_EQ(NURVO_OK, mod.Write(0, packets.data(), static_cast<int>(packets.size())));
    int load = 0, free = 0;
    ASSERT_EQ(NURVO_OK, mod.GetFifoLoad(0, load));
    ASSERT_EQ(NURVO_OK, mod.GetFifoFree(0, free));
    MplpSwModTestAccess a(mod);
    const int held = a.Mux(0).m_FrameFill + a.Mux(0).m_PartialLen;
    EXPECT_GT(held, 0);
    // Held bytes count as 204-byte packets, one more than the whole 188-byte packets held: 1,880
    // bytes would give 11 x 204 = 2,244.
    EXPECT_EQ((held / 188 + 1) * 204, load) << "nothing in the FIFO itself yet";
    EXPECT_EQ(2097148 - (held / 188 + 1) * 204, free);
    // Both start at -1, so a call that leaves them untouched fails the checks for 0.
    int status = -1, latched = -1;
    ASSERT_EQ(NURVO_OK, mod.GetFlags(status, latched));
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, latched);
    EXPECT_EQ(NURVO_OK, mod.ClearFlags(0xFF));
}
