// Fixtures of the service tests: the reason of a raised failure, a device
// object that counts as attached, and a services pipe of the test's own
// whose replies a script decides.
#ifndef NURVO_SERVICES_TESTS_SERVICETESTFIXTURES_H
#define NURVO_SERVICES_TESTS_SERVICETESTFIXTURES_H

#include "Services/PipeMessenger.h"
#include "Services/SrvcsClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The reason a call raises, or -1 when it raises nothing of the service
// layer.
inline int ReasonOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const Service::Exc& e)
    {
        return e.m_Reason;
    }
    return -1;
}

inline bool SameValue(const Service::Variant& a, const Service::Variant& b)
{
    return a.m_Type == b.m_Type && a.m_Data == b.m_Data;
}

// 32-bit little-endian words as the bytes of a message; a word is given
// signed or unsigned.
inline std::vector<char> Words(std::initializer_list<int64_t> words)
{
    std::vector<char> bytes;
    for (int64_t word : words)
    {
        const uint32_t value = static_cast<uint32_t>(word);
        const char* b = reinterpret_cast<const char*>(&value);
        bytes.insert(bytes.end(), b, b + 4);
    }
    return bytes;
}

class AttachedDevice : public KyDevice
{
public:
    explicit AttachedDevice(int64_t serial) { m_DvcDesc.m_Serial = serial; }
    bool IsAttached() const override { return true; }
};

// A reply of the services pipe: command, result word and document.
inline std::vector<char> ServicesReply(int32_t cmd, int32_t result, const std::wstring& xml)
{
    int length = 0;
    Service::SrvcsGenericResult* reply = Service::XmlToGenericResponse(
        xml, static_cast<Service::NurvoSrvcsCmd>(cmd), length,
        static_cast<Service::Exc::Reason>(result));
    const char* bytes = reinterpret_cast<const char*>(reply);
    std::vector<char> message(bytes, bytes + length);
    free(reply);
    return message;
}

inline std::vector<char> VersionReply(const wchar_t* major, const wchar_t* minor = L"0")
{
    return ServicesReply(1, -1, std::wstring(L"<Version Major=\"") + major + L"\" Minor=\"" + minor
                                    + L"\" BugFix=\"7\" Build=\"9\"/>");
}

// A pipe of the background service served by the test: each received
// message goes to the script, which answers with the bytes of a reply, or
// drops the connection (kDrop) or leaves the message unanswered (kSilent).
class FakeService
{
public:
    struct Request
    {
        int m_Length;
        int32_t m_Cmd;          // the first word; INT32_MIN when there is none
        std::wstring m_Xml;     // the document of a services request
    };
    enum Action
    {
        kAnswer,
        kDrop,
        kSilent,
    };
    typedef std::function<Action(const Request& request, std::vector<char>& reply)> Script;

    FakeService(const char* pipe, Script script)
        : m_Script(script)
        , m_pListener(Xp::Instance()->NewPipeListener())
    {
        EXPECT_EQ(NURVO_OK, m_pListener->Init(pipe));
        m_Thread = std::thread([this] { Run(); });
        // Clients find the pipe from now on (on Windows its first instance
        // is made by the first wait for a connection).
        EXPECT_EQ(NURVO_OK, m_pListener->WaitPipeCreated());
    }

    ~FakeService()
    {
        m_Stop = true;
        m_pListener->StopWaiting();
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_pCurrent != nullptr)
                m_pCurrent->StopRW();
        }
        m_Thread.join();
    }

    std::vector<Request> Requests() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }

    // The requests once there are at least `count` (or after a generous
    // safety time-out).
    std::vector<Request> WaitRequests(size_t count) const
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Received.wait_for(lock, std::chrono::seconds(30),
                            [&] { return m_Requests.size() >= count; });
        return m_Requests;
    }

    int Connections() const { return m_Connections; }

private:
    void Run()
    {
        while (!m_Stop)
        {
            IXpPipeConnection* connection = nullptr;
            if (m_pListener->WaitConnection(connection) != NURVO_OK)
                return;
            m_Connections++;
            PipeMessenger messenger(connection);
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (m_Stop)
                    return;
                m_pCurrent = &messenger;
            }
            Serve(messenger);
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_pCurrent = nullptr;
        }
    }

    void Serve(PipeMessenger& messenger)
    {
        for (;;)
        {
            char* body = nullptr;
            int length = 0;
            if (!messenger.ReadMsg(body, length, 0xFFFFFFFFu))
                return;
            Request request = {length, INT32_MIN, std::wstring()};
            if (length >= 4)
                memcpy(&request.m_Cmd, body, 4);
            try
            {
                request.m_Xml = Service::XmlFromGenericCmd(
                    length, reinterpret_cast<const Service::SrvcsGenericCmd*>(body));
            }
            catch (const Service::Exc&)
            {
            }
            free(body);
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Requests.push_back(request);
            }
            m_Received.notify_all();
            std::vector<char> reply;
            const Action action = m_Script(request, reply);
            if (action == kDrop)
                return;
            if (action == kAnswer)
                messenger.WriteMsg(reply.data(), static_cast<int>(reply.size()));
        }
    }

    Script m_Script;
    std::unique_ptr<IXpPipeListener> m_pListener;
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Connections{0};
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Received;
    PipeMessenger* m_pCurrent = nullptr;
    std::vector<Request> m_Requests;
};

#endif // NURVO_SERVICES_TESTS_SERVICETESTFIXTURES_H
