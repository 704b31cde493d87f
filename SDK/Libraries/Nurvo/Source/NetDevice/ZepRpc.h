// Base of the SOAP port proxies of a network-attached device: one SOAP
// context per proxy, the port's namespace table, bounded receive, send and
// connect times, and the endpoint the calls go to.
//
// Every call is one stub call on the context; whatever the context allocated
// for the answer is released once the caller's fields are copied out, so a
// proxy that is polled does not grow. Without a context (out of memory when
// it was made) every call returns 20 (the toolkit's out-of-memory code) and
// sends nothing.
#ifndef NURVO_NETDEVICE_ZEPRPC_H
#define NURVO_NETDEVICE_ZEPRPC_H

#include <cstdint>

struct soap;
struct Namespace;

class ZepRpc
{
public:
    // The time-out of every wait of a call, in seconds.
    static constexpr int TimeoutSeconds = 5;
    // The longest VPD item a device may answer.
    static constexpr int MaxVpdItem = 256;
    // The toolkit's code for a context that could not be made.
    static constexpr int NoContext = 20;

    explicit ZepRpc(const struct Namespace* namespaces);
    virtual ~ZepRpc();
    ZepRpc(const ZepRpc&) = delete;
    ZepRpc& operator=(const ZepRpc&) = delete;

    // The owner's endpoint text ("http://a.b.c.d:port"); the proxy keeps the
    // pointer. Until set, a placeholder on the local host, port 80.
    void SetEndpoint(const char* endpoint) { m_pEndpoint = endpoint; }
    const char* Endpoint() const { return m_pEndpoint; }
    bool HasContext() const { return m_pSoap != nullptr; }

protected:
    // Runs call(context, endpoint), then copyOut() when the call succeeded,
    // then releases the context's memory; returns the call's code.
    template <class Call, class CopyOut>
    int Run(Call call, CopyOut copyOut)
    {
        if (m_pSoap == nullptr)
            return NoContext;
        const int code = call(m_pSoap, m_pEndpoint);
        if (code == 0)
            copyOut();
        Release();
        return code;
    }
    template <class Call>
    int Run(Call call)
    {
        return Run(call, [] {});
    }

    // One call of `stub` with the request fields `args`; the device's result
    // goes to `result`, then copyOut(response) hands on the other fields.
    template <class Response, class Stub, class CopyOut, class... Args>
    int Query(Stub stub, uint32_t& result, CopyOut copyOut, Args... args)
    {
        Response r;
        return Run([&](struct soap* s, const char* e) { return stub(s, e, nullptr, args..., r); },
                   [&] {
                       result = Result(r.NurvoResult);
                       copyOut(static_cast<const Response&>(r));
                   });
    }
    // A request whose response holds the device's result only.
    template <class Response, class Stub, class... Args>
    int Command(Stub stub, uint32_t& result, Args... args)
    {
        return Query<Response>(stub, result, [](const Response&) {}, args...);
    }
    // A refusal before anything is sent: the call itself succeeds.
    int Refuse(uint32_t& result, uint32_t code) const
    {
        result = code;
        return HasContext() ? 0 : NoContext;
    }

    // The device's 64-bit result as the proxies hand it on.
    static uint32_t Result(uint64_t result) { return static_cast<uint32_t>(result); }
    static bool Succeeded(uint64_t result) { return result == 0 || result == 1; }

private:
    void Release();

    struct soap* m_pSoap;
    const char* m_pEndpoint;
};

#endif // NURVO_NETDEVICE_ZEPRPC_H
