// Fixture of the proxy tests: the emulated block-based card of the default
// set (or cards a test describes), its device core, and a request tap that
// records what reaches the driver and can answer in its place.
#ifndef NURVO_PROXIES_TESTS_PROXYFIXTURE_H
#define NURVO_PROXIES_TESTS_PROXYFIXTURE_H

#include "EmulationFixture.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxyCORE.h"

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One request as the driver received it.
struct SeenRequest
{
    unsigned m_Code = 0;
    bool m_Framed = false;
    uint32_t m_InSize = 0;              // framed requests: the size header
    uint32_t m_OutSize = 0;
    std::vector<uint8_t> m_Request;     // the request from its common header on

    template <class T>
    T At(size_t offset) const
    {
        T value{};
        if (offset + sizeof(T) <= m_Request.size())
            std::memcpy(&value, &m_Request[offset], sizeof(T));
        return value;
    }
    int32_t Uuid() const { return At<int32_t>(0); }
    int32_t Port() const { return At<int32_t>(4); }
    int32_t Command() const { return At<int32_t>(8); }
    int32_t Qualifier() const { return At<int32_t>(12); }
};

class ProxyFixture : public EmulationFixture
{
public:
    // An answer in place of the driver: the ioctl result (0, -1 with errno
    // set by the answer, or a negative driver status) and the reply bytes
    // written from byte 0 of the exchange buffer. Returning false lets the
    // emulated driver answer.
    using Answer = std::function<bool(const SeenRequest& request, int& result, std::vector<uint8_t>& reply)>;

    // A card description: [card] keys of a kypcie card, then the sections.
    static std::string Card(const std::string& cardKeys, const std::string& sections);

protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the core on /dev/KyPcie<index>.
    std::unique_ptr<KyPcieProxyCORE> OpenCore(int index = 0);

    // Records every request from now on; the answer (if any) is tried first.
    void Tap(Answer answer = Answer());
    std::vector<SeenRequest> Seen();
    void ClearSeen();

private:
    std::mutex m_Mutex;
    std::vector<SeenRequest> m_Seen;
};

// An answer that replies with the bytes (status 0) to requests of the code.
ProxyFixture::Answer ReplyTo(unsigned code, std::vector<uint8_t> reply);
// An answer that fails requests of the code with the ioctl result.
ProxyFixture::Answer FailWith(unsigned code, int result);

// Little-endian words into a byte vector.
std::vector<uint8_t> Words(std::initializer_list<int32_t> words);

#endif // NURVO_PROXIES_TESTS_PROXYFIXTURE_H
