// The system's socket declarations (addresses, byte-order helpers, socket
// options) for code above the operating-system layer, on either platform.
#ifndef NURVO_XP_XPSOCKETHEADERS_H
#define NURVO_XP_XPSOCKETHEADERS_H

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#endif // NURVO_XP_XPSOCKETHEADERS_H
