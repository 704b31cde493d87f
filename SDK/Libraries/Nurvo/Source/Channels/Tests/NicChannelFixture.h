// A channel of type C on the host network card "va" of a veth pair, made
// over the card's device as the scan inside the host namespace finds it.
#ifndef NURVO_CHANNELS_TESTS_NICCHANNELFIXTURE_H
#define NURVO_CHANNELS_TESTS_NICCHANNELFIXTURE_H

#include "Device/NicDevice.h"
#include "Hal/NicHal.h"
#include "NetNamespace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

template <class C>
class NicChannelFixture : public AddressedVethPairTest
{
protected:
    void SetUp() override
    {
        AddressedVethPairTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        int found = 0;
        const int64_t serial = NicHal::ComputeNicSerial("va", HostMac);
        NURVO_RESULT result = NURVO_E_INTERNAL;
        m_Host->Run([&] {
            result = NicDevice::DeviceScan(Utility::SCAN_SERIAL, 0, found, nullptr, &m_pDevice, -1, 0, serial,
                                           nullptr);
        });
        ASSERT_EQ(NURVO_OK, result);
        ASSERT_NE(nullptr, m_pDevice);
        m_Channel.reset(new C(0));
    }
    void TearDown() override
    {
        m_Channel.reset();
        if (m_pDevice != nullptr)
            m_pDevice->Release();
        AddressedVethPairTest::TearDown();
    }

    // Parameters for a group and port.
    static KyIpPars2 MakePars(const char* group, unsigned short port, int protocol = 0, int packets = 7)
    {
        KyIpPars2 pars;
        const std::vector<unsigned char> ip = IpBytes(group);
        std::memcpy(pars.m_Ip, ip.data(), ip.size());
        pars.m_Port = port;
        pars.m_Protocol = protocol;
        pars.m_NumTpPerIp = packets;
        pars.m_TimeToLive = 1;
        return pars;
    }
    NURVO_RESULT SetPars(const char* group, unsigned short port, int protocol = 0, int packets = 7)
    {
        return SetPars(MakePars(group, port, protocol, packets));
    }
    // The socket is made inside the host namespace.
    NURVO_RESULT SetPars(KyIpPars2 pars)
    {
        NURVO_RESULT result = NURVO_E_INTERNAL;
        m_Host->Run([&] { result = m_Channel->SetIpPars(&pars); });
        return result;
    }

    IDevice* m_pDevice = nullptr;
    std::unique_ptr<C> m_Channel;
};

#endif // NURVO_CHANNELS_TESTS_NICCHANNELFIXTURE_H
