// The Linux side of the Windows build's socket test: echoes UDP datagrams
// through the Linux socket class, so that the Windows socket under wine
// talks to the Linux one across the boundary.
//
//   UdpEchoPeer <port> <count>
//
// Sends one datagram "hello" from an ephemeral port of 127.0.0.1 to <port>,
// then sends every datagram it receives back to its sender, <count> of
// them, and ends (also after 10 s without a datagram). Exit code 0 when all
// were echoed.
#include "Xp/Xp.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const int port = std::atoi(argv[1]);
    const int count = std::atoi(argv[2]);
    std::unique_ptr<IXpSocket> socket(TheXpInstance.NewSocket());
    if (socket == nullptr || socket->Init(AF_INET, SOCK_DGRAM, 0) != NURVO_OK)
        return 1;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket->Bind(reinterpret_cast<sockaddr*>(&local), sizeof(local)) != NURVO_OK)
        return 1;
    int size = 1 << 22;
    socket->SetOpt(SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in peer = local;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    if (socket->SendTo("hello", 5, 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer))
        != NURVO_OK)
        return 1;
    std::vector<char> buffer(65536);
    for (int i = 0; i < count; ++i)
    {
        int length = static_cast<int>(buffer.size());
        sockaddr_in from = {};
        int fromLength = sizeof(from);
        if (socket->ReceiveFrom(buffer.data(), length, 0, reinterpret_cast<sockaddr*>(&from),
                                fromLength, 10000) != NURVO_OK
            || length == 0)
            return 1;
        if (socket->SendTo(buffer.data(), length, 0, reinterpret_cast<sockaddr*>(&from),
                           fromLength) != NURVO_OK)
            return 1;
    }
    return 0;
}
