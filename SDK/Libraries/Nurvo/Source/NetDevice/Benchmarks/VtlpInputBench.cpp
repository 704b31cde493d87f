// The input path of a network device's port (Vtlp channel -> receive FIFO ->
// Read) on loopback, against a plain UDP socket loop reading the same
// 1,032-byte datagrams. A sender thread plays datagrams at the rate given in
// Mbit/s. Counters: bytes_per_second read, lost (1 when dummy data or an
// overflow appeared), cpu_per_100Mbit (receiving side's processor time per
// second of wall time, per 100 Mbit/s of the rate).
#include "NetDevice/ZepInpHandler.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// One reading means nothing alone: callers subtract two. The process clock adds up the time of all
// threads, the thread clock counts just the calling one, so the second can be taken out of the
// first.
double CpuSeconds(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Sends data datagrams of 1,024 payload bytes at a steady rate from the
// device's address and port.
class Sender
{
public:
    // The socket is bound to the device's own address and port because a receiver connected to
    // that address takes datagrams from no other source. A failed bind is only recorded, so check
    // Bound() before Start().
    Sender(const char* ip, int port)
    {
        m_Fd = socket(AF_INET, SOCK_DGRAM, 0);
        int big = 4 << 20;
        setsockopt(m_Fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip, &a.sin_addr);
        m_Bound = bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    ~Sender()
    {
        // The thread sends on m_Fd, so it has to be joined before the descriptor is closed.
        // Destroying a thread that is still joinable would also end the process.
        Stop();
        close(m_Fd);
    }
    bool Bound() const { return m_Bound; }

    // The four ip bytes are copied as they stand, already in network order, while port comes in
    // host order. The address is captured by value since it goes out of scope before the thread is
    // done with it.
    void Start(const unsigned char ip[4], int port, int64_t bitsPerSecond)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        memcpy(&to.sin_addr, ip, 4);
        m_Stop = false;
        m_Thread = std::thread([this, to, bitsPerSecond] { Run(to, bitsPerSecond); });
    }
    void Stop()
    {
        // The flag goes first, or the join would wait forever. The joinable test lets the
        // destructor call this again after an explicit Stop().
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
    }
    // Holds the sending thread's time only after Stop(), because Run stores it as its last step.
    double CpuSeconds() const { return m_Cpu; }

private:
    void Run(sockaddr_in to, int64_t rate)
    {
        const double cpu0 = ::CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        unsigned char d[1032] = {0x10, 0x00, 0x04, 0x00};
        for (int i = 8; i < 1032; i++)
            d[i] = static_cast<unsigned char>(i);
        // Numbering starts at 1, which the plain loop expects as its first number, and wraps from
        // 65535 to 0.
        uint16_t seq = 1;
        uint64_t sent = 0;
        const auto start = std::chrono::steady_clock::now();
        while (!m_Stop)
        {
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The number due is worked out from the start of the run, not per round, so a sleep
            // that lasts too long is made up in the next burst. Only payload counts towards the
            // rate: 213 Mbit/s is about 26,001 datagrams a second, or some 5 per 200 microseconds.
            const uint64_t due = static_cast<uint64_t>(s * static_cast<double>(rate) / 8 / 1024);
            // Testing m_Stop here too keeps a large backlog from delaying Stop().
            for (; sent < due && !m_Stop; sent++, seq++)
            {
                d[4] = static_cast<unsigned char>(seq >> 8);
                d[5] = static_cast<unsigned char>(seq);
                sendto(m_Fd, d, sizeof(d), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        m_Cpu = ::CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    }

    int m_Fd = -1;
    bool m_Bound = false;
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    std::atomic<double> m_Cpu{0};
};

// Expects cpu without the sender's share. For example, 0.05 s of processor time in 2 s at 400
// Mbit/s gives 0.05 / 2 / 4 = 0.00625 per 100 Mbit/s.
void Report(benchmark::State& state, int64_t bytes, double wall, double cpu, int64_t rate,
            bool lost)
{
    state.counters["bytes_per_second"] = static_cast<double>(bytes) / wall;
    state.counters["cpu_per_100Mbit"] = cpu / wall / (static_cast<double>(rate) / 100e6);
    state.counters["lost"] = lost ? 1 : 0;
}

void BM_VtlpInputPath(benchmark::State& state)
{
    const int64_t rate = state.range(0) * 1000000;
    Sender sender("127.0.26.60", 7000);
    if (!sender.Bound())
    {
        state.SkipWithError("cannot bind the device address");
        return;
    }
    ZepInpHandler handler;
    const unsigned char device[4] = {127, 0, 26, 60};
    unsigned char local[4];
    int port = 0;
    // The chain runs in this order and stops at the first failure. Attach supplies local and port,
    // the sender's destination, and the handler is started before the first datagram leaves.
    if (handler.Attach(device, 1, 8 << 20, 100, 200, 16, 100, local, port) != NURVO_OK ||
        handler.SetRxMode(20) != NURVO_OK || handler.SetRxControl(1) != NURVO_OK ||
        handler.Start() != NURVO_OK)
    {
        state.SkipWithError("cannot open the input");
        return;
    }
    std::vector<unsigned char> buffer(1 << 20);
    sender.Start(local, port, rate);
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    int64_t bytes = 0;
    for (auto _ : state)
    {
        // One iteration is 1 MiB, the payload of 1,024 datagrams, so at 213 Mbit/s it takes about
        // 39 ms however fast the reader is. The processor time is therefore the figure to compare.
        if (handler.Read(buffer.data(), static_cast<int>(buffer.size()), 10000) != NURVO_OK)
        {
            state.SkipWithError("read timed out");
            break;
        }
        bytes += static_cast<int64_t>(buffer.size());
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    // The process clock above includes the sender thread, whose own time is known only once it has
    // been joined. Hence Stop() comes before the subtraction.
    sender.Stop();
    int flags = 0, latched = 0;
    handler.GetFlags(flags, latched);
    // The latched flags are tested, not the current ones, so that an event in the middle of the
    // run still counts.
    Report(state, bytes, wall, cpu - sender.CpuSeconds(), rate, (latched & 0x82) != 0);
    state.SetBytesProcessed(bytes);
    handler.Detach();
}

void BM_PlainUdpLoop(benchmark::State& state)
{
    const int64_t rate = state.range(0) * 1000000;
    Sender sender("127.0.26.61", 7000);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int big = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    sockaddr_in device{};
    device.sin_family = AF_INET;
    device.sin_port = htons(7000);
    inet_pton(AF_INET, "127.0.26.61", &device.sin_addr);
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    // connect gives the socket its local address and port and limits it to datagrams from the
    // device. getsockname has to follow it, as there is no port to report before.
    if (!sender.Bound() || connect(fd, reinterpret_cast<sockaddr*>(&device), sizeof(device)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    {
        state.SkipWithError("cannot open the socket");
        close(fd);
        return;
    }
    unsigned char ip[4];
    memcpy(ip, &local.sin_addr, 4);
    std::vector<unsigned char> buffer(1 << 20);
    sender.Start(ip, ntohs(local.sin_port), rate);
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    int64_t bytes = 0;
    uint16_t expected = 1;
    bool lost = false;
    for (auto _ : state)
    {
        for (size_t at = 0; at < buffer.size(); at += 1024)
        {
            // Larger than a datagram of 1,032 bytes, so that a longer one shows its different
            // length instead of being cut to the expected one.
            unsigned char d[1500];
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 500) <= 0)
                break;
            if (recv(fd, d, sizeof(d), 0) != 1032)
                continue;
            const uint16_t seq = static_cast<uint16_t>((d[4] << 8) | d[5]);
            lost = lost || seq != expected;
            // Follows the number just received, so one gap is noticed once and the check goes on
            // from there, while lost stays set. After 65535 the cast gives 0, as in the sender.
            expected = static_cast<uint16_t>(seq + 1);
            memcpy(&buffer[at], d + 8, 1024);
        }
        bytes += static_cast<int64_t>(buffer.size());
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    sender.Stop();
    Report(state, bytes, wall, cpu - sender.CpuSeconds(), rate, lost);
    state.SetBytesProcessed(bytes);
    close(fd);
}

} // namespace

// The ASI maximum is 213 Mbit/s.
BENCHMARK(BM_VtlpInputPath)->Arg(213)->Arg(400)->Arg(800)->UseRealTime()->Unit(benchmark::kMillisecond);
// Real time decides the number of iterations, since the reading thread mostly waits and its
// processor time would ask for far too many.
BENCHMARK(BM_PlainUdpLoop)->Arg(213)->Arg(400)->Arg(800)->UseRealTime()->Unit(benchmark::kMillisecond);
