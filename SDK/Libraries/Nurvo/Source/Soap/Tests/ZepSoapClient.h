// A gSOAP context for one port of the stand-in device, as a proxy would make
// it: the port's namespace table, default modes; it keeps the bytes of the
// responses it received. And the fixture of tests against the stand-in.
#ifndef NURVO_SOAP_TESTS_ZEPSOAPCLIENT_H
#define NURVO_SOAP_TESTS_ZEPSOAPCLIENT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "NetDevicePeer.h"
#include "Soap/ZepStubs.h"

class ZepSoapClient
{
public:
    explicit ZepSoapClient(const struct Namespace* table)
        : m_Soap(soap_new())
    {
        soap_set_namespaces(m_Soap, table);
        m_Soap->recv_timeout = 30;   // a safety net only
        m_Soap->send_timeout = 30;
        m_Soap->user = this;
        m_Recv = m_Soap->frecv;
        m_Soap->frecv = &ZepSoapClient::Capture;
    }
    ~ZepSoapClient()
    {
        soap_destroy(m_Soap);
        soap_end(m_Soap);
        soap_free(m_Soap);
    }
    ZepSoapClient(const ZepSoapClient&) = delete;
    ZepSoapClient& operator=(const ZepSoapClient&) = delete;

    struct soap* operator*() { return m_Soap; }
    struct soap* Get() { return m_Soap; }
    // The last response as received (headers and body); cleared per call by
    // the caller.
    std::string m_Received;

private:
    static size_t Capture(struct soap* s, char* buf, size_t len)
    {
        ZepSoapClient* self = static_cast<ZepSoapClient*>(s->user);
        size_t n = self->m_Recv(s, buf, len);
        self->m_Received.append(buf, n);
        return n;
    }
    struct soap* m_Soap;
    size_t (*m_Recv)(struct soap*, char*, size_t);
};

// The descriptor of the stand-in's default device (NetDevicePeer) with the
// given address and port count, compared member by member.
inline void ExpectDefaultDescriptor(const NurvoSoap::Nurvo__ZepDeviceInfo& d,
                                    const unsigned char (&ip)[4], int ports)
{
    const unsigned char mac[6] = {0x00, 0x14, 0xf4, 0xa1, 0xb2, 0xc3};
    EXPECT_EQ(3100000017LL, d.m_Serial);
    EXPECT_EQ(2160, d.m_TypeNumber);
    EXPECT_EQ(12, d.m_FirmwareVersion);
    EXPECT_EQ(1, d.m_FirmwareVariant);
    EXPECT_EQ(2, d.m_OpMode);
    EXPECT_EQ(ports, d.m_Port);
    EXPECT_EQ(0, memcmp(ip, d.m_Ip, 4));
    EXPECT_EQ(0, memcmp(mac, d.m_Mac, 6));
}

// A test with its own stand-in device at `Address`.
template <const char* Address>
class ZepPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Peer.Start(Address));
    }

    std::string Dev() const { return m_Peer.DeviceEndpoint(); }
    std::string Svc() const { return m_Peer.ServiceEndpoint(); }

    NetDevicePeer m_Peer;
};

#endif // NURVO_SOAP_TESTS_ZEPSOAPCLIENT_H
