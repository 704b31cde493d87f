// TS over IP:
// - BM_IpRecordBuild: the classic IP output's record builder (headers, IPv4
//   and UDP checksums, RTP, row/column FEC) in its ring, with a consumer
//   that takes every record at once: records built per CPU second and the
//   TS bits they carry per CPU second (one core). Arguments: FEC off,
//   row-only (10 columns), 10 x 10. 1 GbE carries about 89,000 datagrams
//   of 7 packets a second.
// - BM_NicLoop and BM_GstLoop: 32 MB of TS at 1 Gb/s from the host network-
//   card output to the input over a veth pair between two namespaces, and
//   the same file through GStreamer (filesrc ! rtpmp2tpay ! udpsink
//   sync=false, the file's caps named, to udpsrc ! rtpmp2tdepay !
//   fakesink) on the same pair: the rate reached, the share received and
//   the CPU time per GB. Skipped where namespaces or GStreamer are missing.
#include "Channels/IpOutpChannel.h"
#include "Channels/NicInpChannel.h"
#include "Channels/NicOutpChannel.h"
#include "Device/NicDevice.h"
#include "Hal/NicHal.h"
#include "Util/Utility.h"
#include "NetNamespace.h"
#include "PeerProgram.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// CLOCK_THREAD_CPUTIME_ID counts the calling thread alone: time it sleeps and work done by other
// threads are left out.
double ThreadCpu()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Sums the CPU time of all threads of the process, so BM_NicLoop gets its writer, its reader and
// whatever threads the channels run in one figure.
double ProcessCpu()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// RUSAGE_CHILDREN covers children that have ended and been waited for. A difference of two
// readings therefore shows a program's cost once that program has been reaped, not while it runs.
double ChildrenCpu()
{
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Byte k of packet i is (7 * i + k) mod 256 after the sync byte, so byte 3 of packet 2 holds 17.
// The header fields follow the same pattern and carry no meaningful PID or counter.
std::vector<char> TsPackets(size_t count)
{
    std::vector<char> data(count * 188);
    for (size_t i = 0; i < count; ++i)
    {
        char* p = &data[i * 188];
        p[0] = 0x47;
        for (int k = 1; k < 188; ++k)
            p[k] = static_cast<char>(i * 7 + static_cast<size_t>(k));
    }
    return data;
}

//-----------------------------------------------------------------------------
// Record building

// The classic output without a card: the ring is plain memory that a
// consumer empties at every wait, the link is up and the own address fixed.
class IpRecordBench : public IpOutpChannel
{
public:
    // 0x02 in the first octet marks a locally administered unicast MAC address, so the source
    // address is well formed without a card to ask.
    IpRecordBench() : IpOutpChannel(2, nullptr) { m_Mac[0] = 0x02; }
    ~IpRecordBench() override { FreeRing(false); }
    int64_t Records() const { return m_Records; }

protected:
    NURVO_RESULT ReadLink(int) const override { return NURVO_OK; }
    NURVO_RESULT PrepareSource(bool, const uint8_t*, int, const uint8_t*, uint8_t* ip, uint8_t* mask, uint8_t*,
                               unsigned& ifIndex, IXpSocket**, uint16_t* srcPort) const override
    {
        const uint8_t own[4] = {10, 78, 2, 1}, net[4] = {255, 255, 255, 0};
        std::memcpy(ip, own, 4);
        std::memcpy(mask, net, 4);
        ifIndex = 1;
        if (srcPort != nullptr)
            *srcPort = 40000;
        return NURVO_OK;
    }
    NURVO_RESULT HandOverPars(bool) override { return NURVO_OK; }
    // The block holds RingHeader bytes followed by the ring itself, page-aligned. Just the header
    // is cleared, since it holds the positions that WaitForFifoSpace compares and copies; the
    // record area starts with undefined content. m_RingSize changes only when the allocation
    // worked.
    NURVO_RESULT AllocateRing(int size) override
    {
        m_pShared = static_cast<uint8_t*>(Utility::MallocAligned(4096, size + RingHeader));
        if (m_pShared == nullptr)
            return NURVO_E_OUT_OF_MEM;
        std::memset(m_pShared, 0, RingHeader);
        m_RingSize = size;
        return NURVO_OK;
    }
    NURVO_RESULT ApplyTxControl(int) override { return NURVO_OK; }
    // Copies the 32-bit word at offset 4 of the shared header over the one at offset 0, which
    // makes the consumer catch up with the producer. It returns at once, so the measured time
    // holds no waiting.
    NURVO_RESULT WaitForFifoSpace() override
    {
        // Every published record is taken.
        std::memcpy(m_pShared, m_pShared + 4, 4);
        return NURVO_OK;
    }
    // Counts each commit, published or not, before the base class does the real work.
    void CommitRecord(int padded, bool publish) override
    {
        ++m_Records;
        IpOutpChannel::CommitRecord(padded, publish);
    }

private:
    int64_t m_Records = 0;
};

void BM_IpRecordBuild(benchmark::State& state)
{
    IpRecordBench channel;
    KyIpPars2 pars;
    const uint8_t group[4] = {239, 1, 2, 3};
    std::memcpy(pars.m_Ip, group, 4);
    pars.m_Port = 5000;
    pars.m_NumTpPerIp = 7;
    pars.m_Protocol = 1;
    // Argument 1 gives 10 columns and 0 rows, argument 2 gives 10 columns and 10 rows; argument 0
    // leaves the FEC fields at their defaults.
    if (state.range(0) != 0)
    {
        pars.m_FecMode = 1;
        pars.m_FecNumCols = 10;
        pars.m_FecNumRows = state.range(0) == 2 ? 10 : 0;
    }
    // The calls run from left to right and stop at the first one that does not return NURVO_OK, so
    // transmission starts only after addressing and rate are accepted.
    if (channel.SetIpPars(&pars) != NURVO_OK || channel.SetTsRate(999999999) != NURVO_OK ||
        channel.SetTxControl(3) != NURVO_OK)
    {
        state.SkipWithError("the channel cannot be set up");
        return;
    }
    // 7,000 packets fill 1,000 datagrams of 7, so one Write hands over 1,316,000 bytes and leaves
    // no part of a datagram behind.
    std::vector<char> data = TsPackets(7 * 1000);
    double cpu = 0;
    int64_t bytes = 0;
    for (auto _ : state)
    {
        // CPU time is taken around Write alone, which keeps the benchmark loop's own cost out of
        // the counters.
        const double start = ThreadCpu();
        if (channel.Write(data.data(), static_cast<int>(data.size())) != NURVO_OK)
        {
            state.SkipWithError("write failed");
            return;
        }
        cpu += ThreadCpu() - start;
        bytes += static_cast<int64_t>(data.size());
    }
    // The values are already divided by CPU time, so they are set as plain counters and not as
    // rates. For example, 1,316,000 bytes in 1 ms of CPU give 10.5 Gbit/s.
    state.counters["records/s"] = cpu > 0 ? static_cast<double>(channel.Records()) / cpu : 0;
    state.counters["Gbit/s/core"] = cpu > 0 ? static_cast<double>(bytes) * 8 / cpu / 1e9 : 0;
    state.counters["1GbE records/s"] = 89000;
    state.SetLabel(state.range(0) == 0 ? "FEC off" : state.range(0) == 1 ? "row FEC, 10 columns" : "FEC 10 x 10");
}
BENCHMARK(BM_IpRecordBuild)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

//-----------------------------------------------------------------------------
// Host network cards over a veth pair

constexpr int LoopRate = 1000000000 - 1;
// 33,554,432 bytes. BM_NicLoop writes in bursts of 921,200 bytes, so its writer stops after 37
// bursts, or 34,084,400 bytes, slightly more than the reader takes.
constexpr size_t LoopBytes = 32u << 20;

// Host and peer namespaces joined by va/vb with addresses and a route for
// the group; empty reason when they are ready.
struct LoopPair
{
    // Both pointers stay null when namespaces are not available, so m_Reason has to be checked
    // before either is used.
    std::unique_ptr<NetNamespace> m_Host;
    std::unique_ptr<NetNamespace> m_Peer;
    std::string m_Reason;

    LoopPair()
    {
        if (!NetNamespace::Available(&m_Reason))
        {
            m_Reason = "network namespaces not available: " + m_Reason;
            return;
        }
        m_Host.reset(new NetNamespace);
        m_Peer.reset(new NetNamespace);
        if (!m_Host->Ok() || !m_Peer->Ok() ||
            !NetNamespace::AddVethPair(*m_Host, "va", "02:00:00:00:0a:01", *m_Peer, "vb", "02:00:00:00:0b:01") ||
            !m_Host->Ip("addr add 10.77.1.1/24 dev va") || !m_Peer->Ip("addr add 10.77.1.2/24 dev vb") ||
            !m_Host->Ip("route add 224.0.0.0/4 dev va") || !m_Peer->Ip("route add 224.0.0.0/4 dev vb"))
            m_Reason = "the veth pair cannot be made: " + m_Host->Error() + m_Peer->Error();
    }
};

// The network-card device of a namespace's interface, null when none.
IDevice* ScanNic(NetNamespace& ns, const char* name, const char* macText)
{
    unsigned mac[6] = {};
    // The %x conversion writes unsigned int, so the octets are parsed into wider variables and
    // narrowed afterwards.
    std::sscanf(macText, "%x:%x:%x:%x:%x:%x", &mac[0], &mac[1], &mac[2], &mac[3], &mac[4], &mac[5]);
    unsigned char bytes[6];
    for (int i = 0; i < 6; ++i)
        bytes[i] = static_cast<unsigned char>(mac[i]);
    // The serial is derived from the interface name and MAC address, which lets the scan below
    // pick exactly this interface.
    const int64_t serial = NicHal::ComputeNicSerial(name, bytes);
    IDevice* device = nullptr;
    int found = 0;
    // The scan runs inside the namespace because the interface is visible only there. The pointer
    // stays null when nothing matches; otherwise the caller has to release the device.
    ns.Run([&] { NicDevice::DeviceScan(Utility::SCAN_SERIAL, 0, found, nullptr, &device, -1, 0, serial, nullptr); });
    return device;
}

KyIpPars2 LoopPars()
{
    KyIpPars2 pars;
    const uint8_t group[4] = {239, 77, 9, 1};
    std::memcpy(pars.m_Ip, group, 4);
    pars.m_Port = 6020;
    pars.m_NumTpPerIp = 7;
    pars.m_Protocol = 1;
    pars.m_TimeToLive = 1;
    return pars;
}

void BM_NicLoop(benchmark::State& state)
{
    LoopPair pair;
    if (!pair.m_Reason.empty())
    {
        state.SkipWithError(pair.m_Reason.c_str());
        return;
    }
    IDevice* outDevice = ScanNic(*pair.m_Host, "va", "02:00:00:00:0a:01");
    IDevice* inDevice = ScanNic(*pair.m_Peer, "vb", "02:00:00:00:0b:01");
    std::unique_ptr<NicOutpChannel> out(new NicOutpChannel(0));
    std::unique_ptr<NicInpChannel> in(new NicInpChannel(0));
    KyIpPars2 outPars = LoopPars(), inPars = LoopPars();
    inPars.m_Protocol = 2;
    // Each setup step runs only while the result is still NURVO_OK. The input is addressed and
    // receiving before the output starts, so the first datagrams find a listener.
    NURVO_RESULT result = outDevice == nullptr || inDevice == nullptr ? NURVO_E_NO_SUCH_DEVICE : NURVO_OK;
    if (result == NURVO_OK)
        result = out->InitOutpChannel(outDevice);
    if (result == NURVO_OK)
        result = in->InitInpChannel(inDevice, true);
    // A network namespace belongs to a thread, so each SetIpPars runs through the namespace that
    // holds its card. The lambda stores the outcome in result by reference.
    if (result == NURVO_OK)
        pair.m_Peer->Run([&] { result = in->SetIpPars(&inPars); });
    if (result == NURVO_OK)
        result = in->SetRxControl(1);
    if (result == NURVO_OK)
        pair.m_Host->Run([&] { result = out->SetIpPars(&outPars); });
    if (result == NURVO_OK)
        result = out->SetTsRate(LoopRate);
    if (result == NURVO_OK)
        result = out->SetTxControl(3);
    // The channels go before the devices they were attached to, and either device may be null
    // here.
    if (result != NURVO_OK)
    {
        state.SkipWithError("the network-card channels cannot be set up");
        out.reset();
        in.reset();
        if (outDevice != nullptr)
            outDevice->Release();
        if (inDevice != nullptr)
            inDevice->Release();
        return;
    }
    const std::vector<char> data = TsPackets(7 * 700);
    double seconds = 0, cpu = 0;
    int64_t received = 0;
    for (auto _ : state)
    {
        const double cpuStart = ProcessCpu();
        const auto start = std::chrono::steady_clock::now();
        // The writer captures locals by reference, so it must be joined before this iteration's
        // scope ends.
        std::thread writer([&] {
            int fifo = 0;
            out->GetFifoSize(fifo);
            for (size_t sent = 0; sent < LoopBytes;)
            {
                int load = 0;
                out->GetFifoLoad(load);
                // Waits until a whole burst fits. The loop can move on only if the FIFO is at
                // least 921,200 bytes large.
                if (fifo - load < static_cast<int>(data.size()))
                {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                if (out->Write(const_cast<char*>(data.data()), static_cast<int>(data.size())) != NURVO_OK)
                    break;
                sent += data.size();
            }
        });
        std::vector<char> buffer(1 << 20);
        size_t got = 0;
        auto last = std::chrono::steady_clock::now();
        // Ends when everything has arrived or when nothing came for 2 seconds; without the time
        // limit a single lost datagram would keep the reader here for good.
        while (got < LoopBytes && std::chrono::steady_clock::now() - last < std::chrono::seconds(2))
        {
            int load = 0;
            in->GetFifoLoad(load);
            // The read is capped by the buffer and by what is still missing, so got cannot pass
            // LoopBytes and the received share cannot exceed 1.
            load = std::min<int>({load, static_cast<int>(buffer.size()), static_cast<int>(LoopBytes - got)});
            if (load <= 0)
            {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            if (in->Read(buffer.data(), load) != NURVO_OK)
                break;
            got += static_cast<size_t>(load);
            last = std::chrono::steady_clock::now();
        }
        writer.join();
        // Counts up to the last successful read, so the 2 seconds of silence after a loss do not
        // lower the rate. The CPU figure is read after the join and includes all of the writer's
        // work.
        seconds += std::chrono::duration<double>(last - start).count();
        cpu += ProcessCpu() - cpuStart;
        received += static_cast<int64_t>(got);
    }
    state.counters["Gbit/s"] = seconds > 0 ? static_cast<double>(received) * 8 / seconds / 1e9 : 0;
    state.counters["CPU s/GB"] = received > 0 ? cpu / (static_cast<double>(received) / 1e9) : 0;
    // Relative to LoopBytes per iteration: 25,165,824 bytes received in one iteration give 0.75.
    state.counters["received share"] =
        static_cast<double>(received) / static_cast<double>(LoopBytes * static_cast<size_t>(state.iterations()));
    out.reset();
    in.reset();
    outDevice->Release();
    inDevice->Release();
}
// Real time is used because the main thread sleeps while it waits for data, and its CPU time would
// say little about an iteration.
BENCHMARK(BM_NicLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GstLoop(benchmark::State& state)
{
    const std::string missing =
        MissingGstElement({"udpsrc", "rtpmp2tdepay", "fakesink", "filesrc", "rtpmp2tpay", "udpsink"});
    if (!missing.empty())
    {
        state.SkipWithError((missing + " is not installed").c_str());
        return;
    }
    LoopPair pair;
    if (!pair.m_Reason.empty())
    {
        state.SkipWithError(pair.m_Reason.c_str());
        return;
    }
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char dir[] = "/tmp/nurvo-gstloop-XXXXXX";
    if (mkdtemp(dir) == nullptr)
    {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string file = std::string(dir) + "/loop.ts";
    {
        // The division rounds down to 178,481 packets, or 33,554,428 bytes. The temporary stream
        // is closed at the end of its statement, so the file is complete before a program opens
        // it, and the scope frees the buffer.
        const std::vector<char> data = TsPackets(LoopBytes / 188);
        std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    double seconds = 0, cpu = 0;
    for (auto _ : state)
    {
        const double cpuStart = ChildrenCpu();
        PeerProgram receiver(*pair.m_Peer,
                             {"gst-launch-1.0", "-e", "udpsrc", "address=239.77.9.1", "port=6020",
                              "multicast-iface=vb", "buffer-size=67108864",
                              "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=MP2T,payload=33", "!",
                              "rtpmp2tdepay", "!", "fakesink", "sync=false"},
                             "/dev/null");
        // Gives the receiver a second to start and join the group before data flows; the clock
        // starts after this pause.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto start = std::chrono::steady_clock::now();
        PeerProgram sender(*pair.m_Host,
                           {"gst-launch-1.0", "filesrc", "location=" + file, "!",
                            "video/mpegts,systemstream=true,packetsize=188", "!", "rtpmp2tpay", "!", "udpsink",
                            "host=239.77.9.1", "port=6020", "multicast-iface=va", "sync=false"},
                           "/dev/null");
        // The sender exits at the end of the file. The measured time runs from its launch to its
        // exit, start-up included.
        sender.Wait();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The receiver must be finished before ChildrenCpu is read, or its share would be missing.
        receiver.Stop();
        cpu += ChildrenCpu() - cpuStart;
    }
    state.counters["Gbit/s"] =
        seconds > 0 ? static_cast<double>(LoopBytes) * 8 * static_cast<double>(state.iterations()) / seconds / 1e9 : 0;
    state.counters["CPU s/GB"] =
        cpu / (static_cast<double>(LoopBytes) * static_cast<double>(state.iterations()) / 1e9);
    // The file goes first, since rmdir removes only an empty directory.
    std::remove(file.c_str());
    rmdir(dir);
}
BENCHMARK(BM_GstLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
