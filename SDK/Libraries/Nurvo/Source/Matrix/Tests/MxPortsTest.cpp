// Matrix port sets and the public matrix process on devices a test
// describes: a classic 3G card with quad links on ports 1 and 5, and
// block-based cards.
#include "Nurvo.h"

#include "Matrix/IMxProcess.h"
#include "Matrix/MxPortImpl.h"
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "StubDevice.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// These numbers go straight into KyCaps(int), which makes a set of one capability; Caps() joins
// such sets with the | operator.
constexpr int CAP_INPUT = 52, CAP_INTINPUT = 53, CAP_OUTPUT = 56, CAP_MATRIX2 = 69, CAP_QUADLINK = 71,
              CAP_12GSDI = 83, CAP_6GSDI = 85;

KyCaps Caps(std::initializer_list<int> list)
{
    KyCaps c;
    for (int i : list)
        c = c | KyCaps(i);
    return c;
}

// Every SD, HD and 3G standard capability and the quad-link 1080p ones.
KyCaps StdCaps()
{
    KyCaps c;
    // Both ends are included, so this adds 40 capabilities, 102 to 141.
    for (int cap = 102; cap <= 141; cap++)
        c = c | KyCaps(cap);
    return c;
}

// A device whose answers come from two maps that the test fills after construction. The map keys
// are zero-based ports, while port sets count from 1, so port 5 of a set is key 4 here.
class CapsDevice : public StubDevice
{
public:
    CapsDevice(bool bb, int64_t serial) : m_Bb(bb), m_Serial(serial) {}
    // The count is the number of map entries, so the keys must run from 0 without gaps for the
    // highest port to lie inside the device.
    int NumPorts() override { return static_cast<int>(m_Caps.size()); }
    KyCaps PortCaps(int port) override
    {
        // find() instead of operator[] keeps a query for an unknown port from inserting an entry,
        // which would raise NumPorts().
        auto f = m_Caps.find(port);
        return f != m_Caps.end() ? f->second : KyCaps();
    }
    bool IsBb20() override { return m_Bb; }
    int64_t Serial() override { return m_Serial; }
    bool HasSubPorts(int port) override { return m_Sub.count(port) != 0; }
    std::vector<int> GetSubPorts(int port) override
    {
        auto f = m_Sub.find(port);
        return f != m_Sub.end() ? f->second : std::vector<int>();
    }
    // Configured ports answer for group 1 alone. DeduceVidStdFromIoConfig is expected to take its
    // video standard from subValue, 1080p50 here.
    NURVO_RESULT GetIoConfig(int port, int group, int& value, int& subValue) override
    {
        if (group != 1 || m_Caps.count(port) == 0)
            return NURVO_E_NOT_SUPPORTED;
        value = 32;     // 3G-SDI
        subValue = NURVO_VIDSTD_1080P50;
        return NURVO_OK;
    }

    std::map<int, KyCaps> m_Caps;           // by zero-based port
    std::map<int, std::vector<int>> m_Sub;  // sub-ports by zero-based port
    bool m_Bb;
    int64_t m_Serial;
};

// The classic card of the tests: 8 ports, 1-4 inputs, 5-8 outputs, quad
// link on 1 and 5.
CapsDevice* ClassicCard(int64_t serial = 7)
{
    // The caller owns the first reference and gives it back with Release() at the end of the test.
    CapsDevice* d = new CapsDevice(false, serial);
    for (int p = 0; p < 8; p++)
    {
        // Keys 0 to 3 are ports 1 to 4 and get the input capability; keys 4 to 7 are ports 5 to 8
        // and get the output one. No port has both, which the refused output cases rely on.
        KyCaps c = StdCaps() | Caps({CAP_MATRIX2, p < 4 ? CAP_INPUT : CAP_OUTPUT});
        if (p == 0 || p == 4)
            c = c | KyCaps(CAP_QUADLINK);
        d->m_Caps[p] = c;
    }
    return d;
}

// A block-based card: 12G on port 1 with sub-ports 9-11, 6G on port 5.
CapsDevice* BlockCard(int64_t serial = 9)
{
    CapsDevice* d = new CapsDevice(true, serial);
    for (int p = 0; p < 12; p++)
        d->m_Caps[p] = StdCaps() | Caps({CAP_MATRIX2, CAP_INPUT, CAP_OUTPUT});
    // Port 1 gets 12G and quad link but not 6G. The expansion case with 2160p25 on port 1 depends
    // on this gap to fall back to the quad link.
    d->m_Caps[0] = d->m_Caps[0] | Caps({CAP_12GSDI, CAP_QUADLINK});
    d->m_Caps[4] = d->m_Caps[4] | KyCaps(CAP_6GSDI);
    // The sub-port numbers come out unchanged as m_Port in the expanded set, so unlike the map
    // keys they are not zero-based. Ports 1 and 5 share the same three.
    d->m_Sub[0] = {9, 10, 11};
    d->m_Sub[4] = {9, 10, 11};
    return d;
}

// Builds a set directly on the implementation class, with the same pixel offset on every port and
// m_Param 0. The set takes a reference on the device for each port, so three ports raise its count
// by three.
MxPortImpl Set(IDevice* device, std::vector<int> ports, int vidStd, int linkStd, int offset = 0)
{
    MxPortImpl s;
    s.m_VidStd = KyVideoStandard{vidStd, 0};
    s.m_LinkStd = linkStd;
    for (int p : ports)
        s.AddPort(device, p, false, 0, offset);
    return s;
}

// Flattens a set into numbers so that one comparison covers order, count and kind: port 1 with its
// sub-ports gives {1, -9, -10, -11}.
std::vector<int> PortsOf(const MxPortImpl& s)
{
    std::vector<int> v;
    for (const PhysPort& p : s.m_PhysPorts)
        v.push_back(p.m_IsSubPort ? -p.m_Port : p.m_Port);
    return v;
}

// Every case starts from a set of one port. Where no expansion applies, the link standard and the
// single port must come back as they were given.
TEST(MxPortImpl, Expansion)
{
    CapsDevice* classic = ClassicCard();
    CapsDevice* bb = BlockCard();
    struct Case
    {
        const char* name;
        IDevice* device;
        int port, vidStd, linkStd;
        int wantLinkStd;
        std::vector<int> wantPorts;     // sub-ports negative
    };
    // For example, 2160p50 on classic port 1 turns link standard -1 into 0 and adds ports 2 to 4,
    // while on the block-based card the 12G capability gives link standard 3 and the three
    // sub-ports.
    const Case cases[] = {
        {"quad link on port 1", classic, 1, NURVO_VIDSTD_2160P50, -1, 0, {1, 2, 3, 4}},
        {"no quad link on port 2", classic, 2, NURVO_VIDSTD_2160P50, -1, -1, {2}},
        {"level B kept", classic, 5, NURVO_VIDSTD_2160P50, 1, 1, {5, 6, 7, 8}},
        {"1080p is not expanded", classic, 1, NURVO_VIDSTD_1080P50, -1, -1, {1}},
        {"12G for 50 frames", bb, 1, NURVO_VIDSTD_2160P50, -1, 3, {1, -9, -10, -11}},
        {"6G for 25 frames", bb, 5, NURVO_VIDSTD_2160P25, -1, 2, {5, -9, -10, -11}},
        {"quad link where 6G is missing", bb, 1, NURVO_VIDSTD_2160P25, -1, 0, {1, 2, 3, 4}},
        {"port outside the device", bb, 40, NURVO_VIDSTD_2160P50, -1, -1, {40}},
    };
    for (const Case& c : cases)
    {
        MxPortImpl s = Set(c.device, {c.port}, c.vidStd, c.linkStd);
        s.m_AttachFlag = true;
        // The result is a separate object that the caller must delete, also when nothing was
        // expanded.
        MxPortImpl* e = s.Expand();
        EXPECT_EQ(c.wantLinkStd, e->m_LinkStd) << c.name;
        EXPECT_EQ(c.wantPorts, PortsOf(*e)) << c.name;
        EXPECT_TRUE(e->m_AttachFlag) << c.name;
        // Starts at 1 because the first port keeps the parameter it was given; the added ones must
        // carry -1. A result of one port skips the loop.
        for (size_t i = 1; i < e->m_PhysPorts.size(); i++)
            EXPECT_EQ(-1, e->m_PhysPorts[i].m_Param) << c.name;
        delete e;
    }
    classic->Release();
    bb->Release();
}

// The sets are validated as written, without Expand(), so the quad-link cases list their four
// ports themselves.
TEST(MxPortImpl, Validation)
{
    CapsDevice* classic = ClassicCard();
    CapsDevice* bb = BlockCard();
    CapsDevice* inputOnly = new CapsDevice(false, 3);
    inputOnly->m_Caps[0] = StdCaps() | Caps({CAP_MATRIX2, CAP_INPUT});
    CapsDevice* internalIn = new CapsDevice(false, 4);
    internalIn->m_Caps[0] = StdCaps() | Caps({CAP_MATRIX2, CAP_INTINPUT});
    // 1080p50 line: 2640 samples.
    struct Case
    {
        const char* name;
        IDevice* device;
        std::vector<int> ports;
        int vidStd, linkStd;
        bool input;
        int offset;
        NURVO_RESULT expected;
    };
    // Pixel offsets are measured against the line length: with 2640 samples, -2640 passes and
    // -2641 fails. Without a video standard there is no line length to compare with, so even 99999
    // passes.
    const Case cases[] = {
        {"1080i50 input", classic, {1}, NURVO_VIDSTD_1080I50, -1, true, 0, NURVO_OK},
        {"1080i50 on an input as output", classic, {1}, NURVO_VIDSTD_1080I50, -1, false, 0, NURVO_E_NOT_SUPPORTED},
        {"only INPUT for an output set", inputOnly, {1}, NURVO_VIDSTD_1080I50, -1, false, 0, NURVO_E_NOT_SUPPORTED},
        {"internal input", internalIn, {1}, NURVO_VIDSTD_625I50, -1, true, 0, NURVO_OK},
        {"quad link", classic, {1, 2, 3, 4}, NURVO_VIDSTD_2160P50, 0, true, 0, NURVO_OK},
        {"quad link output", classic, {5, 6, 7, 8}, NURVO_VIDSTD_2160P50, 1, false, 0, NURVO_OK},
        {"quad link with link standard 2", classic, {1, 2, 3, 4}, NURVO_VIDSTD_2160P50, 2, true, 0,
         NURVO_E_INVALID_LINKSTD},
        {"quad link of three ports", classic, {1, 2, 3}, NURVO_VIDSTD_2160P50, 0, true, 0, NURVO_E_INVALID_VIDSTD},
        {"1080i with a link standard, classic", classic, {1}, NURVO_VIDSTD_1080I50, 0, true, 0,
         NURVO_E_INVALID_LINKSTD},
        {"1080i with a link standard, block-based", bb, {2}, NURVO_VIDSTD_1080I50, 0, true, 0, NURVO_OK},
        {"12G single link without sub-ports, classic", classic, {1}, NURVO_VIDSTD_2160P50, 3, true, 0,
         NURVO_E_INVALID_VIDSTD},
        {"block-based single link: the plain rule", bb, {2}, NURVO_VIDSTD_2160P50, 3, true, 0, NURVO_OK},
        {"pixel offset of minus a line", classic, {1}, NURVO_VIDSTD_1080P50, -1, true, -2640, NURVO_OK},
        {"pixel offset one more", classic, {1}, NURVO_VIDSTD_1080P50, -1, true, -2641, NURVO_E_CONFIG},
        {"no standard", classic, {1}, -1, -1, true, 99999, NURVO_OK},
        {"unknown standard", classic, {1}, 20, -1, true, 0, NURVO_E_INVALID_VIDSTD},
    };
    for (const Case& c : cases)
    {
        MxPortImpl s = Set(c.device, c.ports, c.vidStd, c.linkStd, c.offset);
        EXPECT_EQ(c.expected, s.Validate(c.input)) << c.name;
    }
    // 12G on the block-based card, expanded to its sub-ports.
    MxPortImpl twelve = Set(bb, {1}, NURVO_VIDSTD_2160P50, -1);
    // Expansion changes link standard -1 to 3 and adds sub-ports 9 to 11. The table refuses the
    // same link standard on classic port 1, which has no sub-ports.
    MxPortImpl* e = twelve.Expand();
    EXPECT_EQ(NURVO_OK, e->Validate(true));
    delete e;
    for (CapsDevice* d : {classic, bb, inputOnly, internalIn})
        d->Release();
}

TEST(MxPortImpl, MasterOffsetsCopiesAndReferences)
{
    CapsDevice* classic = ClassicCard();
    // A different object with the same serial number as classic, so SamePorts must match it
    // although the pointers differ.
    CapsDevice* twin = ClassicCard(7);
    CapsDevice* other = ClassicCard(8);
    // Taken before any set exists, so the differences below count just the references that the
    // sets hold.
    const int64_t before = classic->RefCount();
    {
        // Port 1 stands second on purpose: it must be found as master although port 3 comes first.
        // The set without port 1 below falls back to its first entry, 3, not to its lowest number.
        MxPortImpl s = Set(classic, {3, 1, 2}, NURVO_VIDSTD_1080I50, -1, 12);
        int port = 0;
        EXPECT_EQ(1, s.MasterPort(port).m_Port);
        EXPECT_EQ(1, port);
        EXPECT_TRUE(s.IsMaster(1));
        EXPECT_FALSE(s.IsMaster(3));
        EXPECT_FALSE(s.IsMaster(0));
        MxPortImpl none = Set(classic, {3, 2, 4}, NURVO_VIDSTD_1080I50, -1);
        EXPECT_EQ(3, none.MasterPort(port).m_Port);
        MxPortImpl empty;
        EXPECT_EQ(-1, empty.MasterPort(port).m_Port);
        EXPECT_EQ(-1, port);
        // The offset is looked up by port number, not by position. Port 6 is not in the set and
        // gives 0, the same answer as a port without an offset.
        EXPECT_EQ(12, s.GetPixelOffset(2));
        EXPECT_EQ(0, s.GetPixelOffset(6));

        // Same ports: by serial number and port.
        EXPECT_TRUE(s.SamePorts(Set(twin, {3, 1, 2}, -1, -1)));
        EXPECT_FALSE(s.SamePorts(Set(other, {3, 1, 2}, -1, -1)));
        EXPECT_FALSE(s.SamePorts(Set(classic, {3, 1}, -1, -1)));

        // Three references from s and three from none; the temporary sets compared above have
        // already returned theirs.
        EXPECT_EQ(before + 6, classic->RefCount());
        MxPortImpl copy(s);
        MxPortImpl& same = copy;
        // Source and target are one object, so an assignment that released the old ports before
        // copying would lose them. Three ports and a count of 9 show that nothing was lost or
        // taken twice.
        copy = same;
        EXPECT_EQ(3u, copy.m_PhysPorts.size());
        EXPECT_EQ(before + 9, classic->RefCount());
        // Gives back three references and takes three new ones on the same device, so the total
        // stays at 9.
        copy = none;
        EXPECT_EQ(before + 9, classic->RefCount());
        copy.Reset();
        EXPECT_EQ(before + 6, classic->RefCount());
        EXPECT_EQ(-1, copy.m_VidStd.m_VidStd);

        KyVideoStandard std;
        MxPortImpl one = Set(classic, {2}, -1, -1);
        EXPECT_EQ(NURVO_OK, one.DeduceVidStdFromIoConfig(std));
        EXPECT_EQ(NURVO_VIDSTD_1080P50, std.m_VidStd);
        // Three ports are refused, and std, still holding 1080p50 from the call before, must be
        // set back to -1.
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, s.DeduceVidStdFromIoConfig(std));
        EXPECT_EQ(-1, std.m_VidStd);
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, empty.DeduceVidStdFromIoConfig(std));
    }
    // The block above has ended, so the destructors of all sets must have returned their
    // references.
    EXPECT_EQ(before, classic->RefCount());
    classic->Release();
    twin->Release();
    other->Release();
}

TEST(KyMxPort, PublicSetsAndSelfAssignment)
{
    KyMxPort port(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1);
    ASSERT_NE(nullptr, port.m_pImpl);
    EXPECT_EQ(NURVO_E_INVALID_VIDSTD, port.SetVideoStandard(KyVideoStandard{20, 0}, -1));
    EXPECT_EQ(NURVO_E_INVALID_LINKSTD, port.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_2160P50, 0}, 4));
    // Both refused calls must leave the earlier standard in place.
    EXPECT_EQ(NURVO_VIDSTD_1080I50, port.m_pImpl->m_VidStd.m_VidStd);
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, port.AddPhysicalPort(nullptr, 1, 0, 0));
    KyDevice detached;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, port.AddPhysicalPort(&detached, 1, 0, 0));
    EXPECT_TRUE(port.m_pImpl->m_PhysPorts.empty());

    CapsDevice* classic = ClassicCard();
    port.m_pImpl->AddPort(classic, 1, false, 5, 0);
    KyMxPort& alias = port;
    // The implementation object is owned through a pointer, so deleting it before copying would
    // destroy the source as well.
    port = alias;
    ASSERT_NE(nullptr, port.m_pImpl);
    ASSERT_EQ(1u, port.m_pImpl->m_PhysPorts.size());
    EXPECT_EQ(5, port.m_pImpl->m_PhysPorts[0].m_Param);
    KyMxPort copy(port);
    // A copy gets its own implementation object, so changing one port does not change the other.
    EXPECT_NE(port.m_pImpl, copy.m_pImpl);
    EXPECT_EQ(1u, copy.m_pImpl->m_PhysPorts.size());
    KyMxPort empty;
    copy = empty;
    // A default-constructed port has no implementation object, and assigning it leaves the target
    // with a null pointer too.
    EXPECT_EQ(nullptr, copy.m_pImpl);
    classic->Release();
}

void NoOp(KyMxData*, void*) {}

// Adds ports directly to the implementation, bypassing AddPhysicalPort, which needs an attached
// KyDevice. This is what lets a CapsDevice be used here.
KyMxPort PortOn(IDevice* device, std::vector<int> ports, int vidStd, int linkStd = -1)
{
    KyMxPort p(KyVideoStandard{vidStd, 0}, linkStd);
    for (int n : ports)
        p.m_pImpl->AddPort(device, n, false, 0, 0);
    return p;
}

// The facade's checks, in the order the calls make them; the classic
// engine on the emulated classic matrix card.
class KyMxProcessFacade : public EmulationFixture
{
};

// One process object passes through its states in order: no engine, an engine made by the first
// attach, rows attached, and reset. Many expected results depend on what the earlier calls left
// behind, so the lines cannot be reordered freely.
TEST_F(KyMxProcessFacade, Checks)
{
    KyDevice orb7;
    ASSERT_EQ(NURVO_OK, orb7.AttachToSerial(Orb7Serial));
    IDevice* classic = orb7.m_pDevice;
    CapsDevice* bb = BlockCard();
    {
        KyMxProcess p;
        KyMxRowConfig config;
        int frames = 0;
        double ms = 0;
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, p.Stop());
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, p.SetRowConfig(0, config));
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, p.SetNumPhases(1));
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, p.AddMatrixCbFunc(NoOp, nullptr));
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, p.GetMinEndToEndDelay(frames, ms));
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, p.Start());
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, p.Reset());
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, p.SetClockControl(KY_MXCLOCK_DEFAULT, nullptr, 1));
        EXPECT_FALSE(p.IsStarted());
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, p.AttachRowToInput(0, KyMxPort(), false));

        // A bad row still leaves the engine behind.
        EXPECT_EQ(NURVO_E_INVALID_ROW, p.AttachRowToInput(16, PortOn(classic, {2}, NURVO_VIDSTD_1080I50), false));
        EXPECT_EQ(NURVO_E_INVALID_ROW, p.AttachRowToInput(-1, PortOn(classic, {2}, NURVO_VIDSTD_1080I50), false));
        // The proof that an engine exists: the same call returned NURVO_E_NOT_ATTACHED above.
        EXPECT_EQ(NURVO_E_NOT_STARTED, p.Stop());
        EXPECT_EQ(NURVO_E_INVALID_DELAY, p.AttachRowToOutput(1, PortOn(classic, {6}, NURVO_VIDSTD_1080I50), 11));
        EXPECT_EQ(NURVO_E_INVALID_DELAY, p.AttachRowToOutput(1, PortOn(classic, {6}, NURVO_VIDSTD_1080I50), -1));
        // The engine's family is already fixed as classic, although no row has been attached
        // successfully yet.
        EXPECT_EQ(NURVO_E_ATTACHED, p.AttachRowToInput(0, PortOn(bb, {2}, NURVO_VIDSTD_1080I50), false));

        // The classic engine expands and validates: 2160p50 on port 1 is a
        // quad link of inputs; as an output it is refused.
        KyMxPort fourK = PortOn(classic, {1}, NURVO_VIDSTD_2160P50);
        EXPECT_EQ(NURVO_OK, p.AttachRowToInput(0, fourK, true));
        EXPECT_TRUE(fourK.m_pImpl->m_AttachFlag);
        // The process reports its own code here, where Validate(false) on such a set gives
        // NURVO_E_NOT_SUPPORTED.
        EXPECT_EQ(NURVO_E_NO_KY_OUTPUT, p.AttachRowToOutput(2, fourK, 1));
        EXPECT_EQ(NURVO_OK, p.AttachRowToOutput(1, PortOn(classic, {6}, NURVO_VIDSTD_1080I50), 1));

        EXPECT_EQ(NURVO_E_INVALID_ROW, p.SetRowConfig(16, config));
        EXPECT_EQ(NURVO_OK, p.SetRowConfig(0, config));
        EXPECT_EQ(NURVO_E_INVALID_ARG, p.SetNumPhases(0));
        EXPECT_EQ(NURVO_E_INVALID_ARG, p.SetNumPhases(9));
        EXPECT_EQ(NURVO_OK, p.SetNumPhases(8));
        // Back to one phase, because the delays checked below include the phase count: 1 + 3 + 2 +
        // 1 = 7, but 14 with eight phases.
        EXPECT_EQ(NURVO_OK, p.SetNumPhases(1));

        // Scheduling: the I/O threads real time and at least as high as the
        // other real-time groups.
        KyMxThreadScheduling s;
        EXPECT_EQ(NURVO_OK, p.SetThreadScheduling(s));
        s.m_IoThreads.m_Policy = 0;
        EXPECT_EQ(NURVO_E_INVALID_ARG, p.SetThreadScheduling(s));
        s.m_IoThreads = KyMxSchedulingArgs{{}, 1, 20};
        s.m_ProcThreads = KyMxSchedulingArgs{{}, 1, 30};
        EXPECT_EQ(NURVO_E_INVALID_ARG, p.SetThreadScheduling(s));
        // Priority 30 is still above the I/O threads' 20, but with policy 0 the group is no longer
        // real time and drops out of the comparison.
        s.m_ProcThreads.m_Policy = 0;
        EXPECT_EQ(NURVO_OK, p.SetThreadScheduling(s));
        s.m_CbThreads = KyMxSchedulingArgs{{}, 2, 21};
        EXPECT_EQ(NURVO_E_INVALID_ARG, p.SetThreadScheduling(s));

        // Classic delays: phases + 3 (input) + 2 (output) + 1; default one
        // more; in milliseconds of the first row's 50 Hz.
        EXPECT_EQ(NURVO_OK, p.GetMinEndToEndDelay(frames, ms));
        EXPECT_EQ(7, frames);
        // Row 0 runs 2160p50, so a frame lasts 20 ms and seven take 140 ms. Row 1 is 1080i50 with
        // 40 ms frames and does not count here.
        EXPECT_NEAR(7 * 1000.0 / 50, ms, 1e-9);
        EXPECT_EQ(NURVO_OK, p.GetDefEndToEndDelay(frames, ms));
        EXPECT_EQ(8, frames);
        // One frame is below the minimum of 7; 9 is above the default of 8 and is accepted.
        EXPECT_EQ(NURVO_E_INVALID_DELAY, p.SetEndToEndDelay(1));
        EXPECT_EQ(NURVO_OK, p.SetEndToEndDelay(9));

        EXPECT_EQ(NURVO_E_INVALID_ARG, p.AddMatrixCbFunc(nullptr, nullptr));
        // The refused null callback took no slot, so 32 registrations still fit. The same function
        // and context may be added repeatedly, each time using a slot.
        for (int i = 0; i < 32; i++)
            ASSERT_EQ(NURVO_OK, p.AddMatrixCbFunc(NoOp, nullptr));
        EXPECT_EQ(NURVO_E_OUT_OF_RESOURCES, p.AddMatrixCbFunc(NoOp, nullptr));
        EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, p.SetClockControl(KY_MXCLOCK_DEFAULT, nullptr, 1));
        EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, p.NewClockSample(0, 0));
        EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, p.SetVidBufFreeCb(nullptr));
        EXPECT_EQ(NURVO_OK, p.PrintProfilingInfo());

        // After a reset the next attach may make the other family (the
        // raw-SDI engine: this card's ports have no memoryless SDI function).
        EXPECT_EQ(NURVO_OK, p.Reset());
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, p.SetNumPhases(1));
        // The mirror image of the earlier family check: now the block-based card is accepted and
        // the classic one is refused.
        EXPECT_EQ(NURVO_OK, p.AttachRowToInput(3, PortOn(bb, {2}, NURVO_VIDSTD_1080I50), false));
        EXPECT_EQ(NURVO_E_ATTACHED, p.AttachRowToInput(4, PortOn(classic, {2}, NURVO_VIDSTD_1080I50), false));
    }
    {
        // A set mixing the families.
        KyMxProcess p;
        KyMxPort mixed = PortOn(classic, {1}, NURVO_VIDSTD_1080I50);
        mixed.m_pImpl->AddPort(bb, 2, false, 0, 0);
        EXPECT_EQ(NURVO_E_INVALID_PORT, p.AttachRowToInput(0, mixed, false));
        // A port with a standard but no physical ports is an invalid port, unlike the
        // default-constructed one above, which counts as not attached.
        EXPECT_EQ(NURVO_E_INVALID_PORT, p.AttachRowToInput(0, PortOn(classic, {}, NURVO_VIDSTD_1080I50), false));
        EXPECT_EQ(NURVO_OK, p.AttachRowToInput(0, PortOn(classic, {2}, NURVO_VIDSTD_1080I50), false));
        // The same mixed set now gets a different error: once an engine exists, the check against
        // its family comes before the check for mixing.
        EXPECT_EQ(NURVO_E_ATTACHED, p.AttachRowToInput(1, mixed, false));
    }
    bb->Release();
    // The classic pointer was borrowed from orb7, so the detach comes after both processes and
    // their port sets are gone.
    orb7.Detach();
}

} // namespace
