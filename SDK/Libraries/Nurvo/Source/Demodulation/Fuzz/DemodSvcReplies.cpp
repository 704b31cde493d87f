// The demodulation-service client's reply checks and decoders fed with
// arbitrary replies: the first byte picks the request, the rest is the reply
// body the service sent. The same bytes are also handed over as an event.
#include "Demodulation/DemodSvcClient.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A client whose pipe is the fuzzer's input.
class ScriptedClient : public DemodSvcClient
{
public:
    // The bytes are copied into m_Reply, so the client holds its own reply; an input of one byte
    // leaves that reply empty.
    ScriptedClient(const uint8_t* data, size_t size) : m_Reply(data, data + size) {}

    using DemodSvcClient::DispatchEvents;
    using DemodSvcClient::Init;

    bool Init() override { return true; }
    bool Connect(const char*) override { return true; }
    void Disconnect() override {}
    NURVO_RESULT ClearRxPipe() override { return NURVO_OK; }
    bool WriteMsg(const char*, int) override { return true; }
    // Hands the same reply to each request in a fresh malloc block, so a case that sends two
    // requests gets the full body twice. The block passes to the caller; nothing in this class
    // frees it.
    bool ReadMsg(char*& body, int& length, unsigned) override
    {
        // malloc(0) may return null, which the next check would take for a failed read. One byte
        // keeps an empty reply a successful read of length 0.
        body = static_cast<char*>(malloc(m_Reply.empty() ? 1 : m_Reply.size()));
        if (body == nullptr)
            return false;
        // data() of an empty vector may be null, which memcpy must not be given even for zero
        // bytes.
        if (!m_Reply.empty())
            memcpy(body, m_Reply.data(), m_Reply.size());
        length = static_cast<int>(m_Reply.size());
        return true;
    }

private:
    std::vector<uint8_t> m_Reply;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte is needed as selector, and the upper bound keeps the reply length well inside
    // an int.
    if (size < 1 || size > 256 * 1024)
        return 0;
    ScriptedClient client(data + 1, size - 1);
    if (client.InitServiceConnection() != NURVO_OK)
        return 0;
    int a = 0, b = 0, c = 0, d = 0;
    int64_t wide = 0;
    // Remainders 0 to 12 each pick a request and 13 falls to the event path; a first byte of 27
    // gives 27 % 14 = 13.
    switch (data[0] % 14)
    {
    case 0: client.ServiceVersionInt(a, b, c, d); break;
    case 1: client.ControlGet(a, b, c, d); break;
    case 2:
    {
        KyTunePars pars{};
        client.TuneParsGet(&pars);
        break;
    }
    case 3:
    {
        const uint8_t message[4] = {1, 2, 3, 4};
        uint8_t reply[16];
        int length = sizeof(reply);
        client.LnbDiseqcMessageSend(message, 4, reply, length);
        break;
    }
    case 4:
    {
        KyDemodPars pars;
        client.ControlGet(pars);
        break;
    }
    case 5:
    {
        KyStatistic stats[3] = {KyStatistic(NURVO_STAT_SNR), KyStatistic(NURVO_STAT_DVBT2_L1),
                                KyStatistic(NURVO_STAT_LOCK)};
        client.GetStatistics(3, stats);
        break;
    }
    case 6:
    {
        KyStatistic stats[4];
        int count = 4;
        client.GetSupportedStatistics(count, stats);
        // A second request with a zero count and no array covers the path that has no room for
        // entries.
        count = 0;
        client.GetSupportedStatistics(count, nullptr);
        break;
    }
    case 7:
    {
        KyDvbC2StreamSelPars c2{};
        client.StreamSelGet(c2);
        break;
    }
    case 8:
    {
        KyDvbT2StreamSelPars t2{};
        client.StreamSelGet(t2);
        break;
    }
    case 9:
    {
        std::vector<KyStreamSelPars> list;
        client.StreamSelGet(list);
        break;
    }
    case 10: client.TunerFrequencyGet(wide, 0); break;
    case 11: client.GetAttribute(4, a); break;
    case 12:
    {
        KyConstelPoint points[8];
        client.ConstellationPointsGet(8, points, 0);
        break;
    }
    default:
        // The event comes straight from the input, without its selector byte and cut to 1024
        // bytes, so an input of 3000 bytes hands over 1024.
        client.DispatchEvents(reinterpret_cast<const char*>(data + 1),
                              static_cast<int>(size - 1 > 1024 ? 1024 : size - 1));
        break;
    }
    return 0;
}
