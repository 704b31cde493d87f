// Cost of the generated stubs against the stand-in device on loopback: calls
// per second of a small operation and throughput and peak memory of a 16 MiB
// firmware upload, each beside the same request bytes sent and answered over
// a plain socket.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "NetDevicePeer.h"
#include "Soap/ZepStubs.h"

using namespace NurvoSoap;

namespace {

// Starts the device on first use and shares it between the benchmarks until the program ends. A
// failed start is reported on stderr and the peer is returned all the same.
NetDevicePeer& Peer()
{
    static std::unique_ptr<NetDevicePeer> peer;
    if (!peer)
    {
        peer = std::make_unique<NetDevicePeer>();
        if (!peer->Start("127.0.0.41"))
            std::fprintf(stderr, "the stand-in device did not start\n");
    }
    return *peer;
}

// Takes what follows the last colon; atoi stops at the first character that is not a digit, so an
// endpoint ending in ":8000/" gives 8000.
int Port(const std::string& endpoint)
{
    return std::atoi(endpoint.substr(endpoint.rfind(':') + 1).c_str());
}

// Sends the bytes on a connection of its own and reads the answer to its end.
bool SendRaw(const std::string& request, int port, size_t& answered)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.41", &addr.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    for (size_t done = 0; ok && done < request.size();)
    {
        // A send may take just part of a large request, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // signal that would end the program.
        ssize_t n = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    char buf[4096];
    answered = 0;
    // The answer's length is not parsed: reading goes on until the device closes the connection,
    // so the exchange depends on it doing so.
    for (ssize_t n; ok && (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        answered += static_cast<size_t>(n);
    close(fd);
    return ok && answered > 0;
}

// Linux gives ru_maxrss in KiB, hence the division. It is the high-water mark of the whole process
// and does not fall when memory is released.
double PeakRssMiB()
{
    rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

struct soap* Context(const struct Namespace* table)
{
    struct soap* s = soap_new();
    soap_set_namespaces(s, table);
    return s;
}

// The order matters: C++ objects go first, then the other data the context manages, and the
// context itself last.
void Release(struct soap* s)
{
    soap_destroy(s);
    soap_end(s);
    soap_free(s);
}

void BM_SmallCallStub(benchmark::State& state)
{
    NetDevicePeer& peer = Peer();
    const std::string ep = peer.DeviceEndpoint();
    struct soap* s = Context(NamespaceKyDeviceRpc);
    for (auto _ : state)
    {
        KyDev__GetFirmwareVersionResponse r;
        if (soap_call_KyDev__GetFirmwareVersion(s, ep.c_str(), nullptr, 7, r) != SOAP_OK)
            state.SkipWithError("call failed");
        // Frees what the call left in the context, so memory does not grow with the number of
        // iterations.
        soap_end(s);
    }
    state.SetItemsProcessed(state.iterations());
    Release(s);
}
// Much of a call is spent waiting for the device, which CPU time would not show.
BENCHMARK(BM_SmallCallStub)->UseRealTime();

// Makes one call through the stub so that the device records its bytes, then sends those same
// bytes again and again. The difference from the stub benchmark is thus the cost of the stub, not
// of another request.
void BM_SmallCallPlainSocket(benchmark::State& state)
{
    NetDevicePeer& peer = Peer();
    struct soap* s = Context(NamespaceKyDeviceRpc);
    KyDev__GetFirmwareVersionResponse r;
    soap_call_KyDev__GetFirmwareVersion(s, peer.DeviceEndpoint().c_str(), nullptr, 7, r);
    Release(s);
    const std::string request = peer.Requests().back().m_Raw;
    const int port = Port(peer.DeviceEndpoint());
    for (auto _ : state)
    {
        size_t answered = 0;
        if (!SendRaw(request, port, answered))
            state.SkipWithError("exchange failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallCallPlainSocket)->UseRealTime();

const size_t kImageSize = 16u << 20;

// Opens the session whose id the upload and detach calls need. The address is passed as a number
// with its first octet in the lowest byte: 127 there and 41 in the highest, matching the address
// the device was started on.
unsigned int ManufAttach(struct soap* s, const std::string& ep)
{
    KyManuf__AttachResponse a;
    soap_call_KyManuf__Attach(s, ep.c_str(), nullptr, 127u | (41u << 24), a);
    return a.DeviceId;
}

void BM_UploadFirmwareStub(benchmark::State& state)
{
    NetDevicePeer& peer = Peer();
    const std::string ep = peer.ServiceEndpoint();
    std::vector<unsigned char> image(kImageSize);
    // As 131 is odd, the low byte runs through all 256 values before it repeats: 0, 131, 6 and so
    // on.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<unsigned char>(i * 131);
    struct soap* s = Context(NamespaceKyManufRpc);
    const unsigned int id = ManufAttach(s, ep);
    for (auto _ : state)
    {
        Nurvo__Buffer data;
        // Points into the vector without copying, so the image has to outlive the call.
        data.__ptr = image.data();
        data.__size = static_cast<int>(image.size());
        KyManuf__UploadFirmwareResponse r;
        if (soap_call_KyManuf__UploadFirmware(s, ep.c_str(), nullptr, id, data, 0, r) != SOAP_OK)
            state.SkipWithError("call failed");
        soap_end(s);
    }
    // Counts the bytes of the image, not the larger request around them; the plain socket
    // benchmark counts the same way, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
    state.counters["peak_rss_MiB"] = PeakRssMiB();
    KyManuf__DetachResponse d;
    soap_call_KyManuf__Detach(s, ep.c_str(), nullptr, id, d);
    Release(s);
}
BENCHMARK(BM_UploadFirmwareStub)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UploadFirmwarePlainSocket(benchmark::State& state)
{
    NetDevicePeer& peer = Peer();
    const std::string ep = peer.ServiceEndpoint();
    std::vector<unsigned char> image(kImageSize, 0x5A);
    struct soap* s = Context(NamespaceKyManufRpc);
    const unsigned int id = ManufAttach(s, ep);
    Nurvo__Buffer data;
    data.__ptr = image.data();
    data.__size = static_cast<int>(image.size());
    KyManuf__UploadFirmwareResponse r;
    soap_call_KyManuf__UploadFirmware(s, ep.c_str(), nullptr, id, data, 0, r);
    const std::string request = peer.Requests().back().m_Raw;
    // The recorded request already holds the payload, so the image is given back before the timed
    // loop.
    image.clear();
    image.shrink_to_fit();
    for (auto _ : state)
    {
        size_t answered = 0;
        if (!SendRaw(request, Port(ep), answered))
            state.SkipWithError("exchange failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
    state.counters["peak_rss_MiB"] = PeakRssMiB();
    KyManuf__DetachResponse d;
    soap_call_KyManuf__Detach(s, ep.c_str(), nullptr, id, d);
    Release(s);
}
BENCHMARK(BM_UploadFirmwarePlainSocket)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
