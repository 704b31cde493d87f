// Small helpers of the IP channel tests: addresses, parameter sets and
// numbered TS packets.
#ifndef NURVO_CHANNELS_TESTS_IPTESTSUPPORT_H
#define NURVO_CHANNELS_TESTS_IPTESTSUPPORT_H

#include "Nurvo.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

inline void SetIp(unsigned char* ip, const char* text)
{
    std::memset(ip, 0, 16);
    inet_pton(AF_INET, text, ip);
}

// TS to group:port, seven packets a datagram, RTP.
inline KyIpPars2 TsPars(const char* group, unsigned short port)
{
    KyIpPars2 pars;
    SetIp(pars.m_Ip, group);
    pars.m_Port = port;
    pars.m_NumTpPerIp = 7;
    pars.m_Protocol = 1;
    return pars;
}

// Numbered TS packets: bytes 4 and 5 carry the packet's index.
inline std::vector<char> NumberedPackets(int count)
{
    std::vector<char> data(static_cast<size_t>(count) * 188, 0);
    for (int i = 0; i < count; ++i)
    {
        char* packet = &data[static_cast<size_t>(i) * 188];
        packet[0] = 0x47;
        packet[1] = 0x01;
        packet[4] = static_cast<char>(i >> 8);
        packet[5] = static_cast<char>(i);
        for (int k = 6; k < 188; ++k)
            packet[k] = static_cast<char>(i * 31 + k);
    }
    return data;
}

#endif // NURVO_CHANNELS_TESTS_IPTESTSUPPORT_H
