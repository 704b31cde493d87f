// Hand-written answers of a device's SOAP ports, for the stand-in's "reply"
// hook (NetDevicePeer::Reply).
#ifndef NURVO_NETDEVICE_TESTS_ZEPREPLIES_H
#define NURVO_NETDEVICE_TESTS_ZEPREPLIES_H

#include "Soap/ZepNamespaces.h"

#include <string>

// A response envelope of the port with the given prefix and URI path.
inline std::string Envelope(const std::string& prefix, const std::string& path,
                            const std::string& body)
{
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:" +
           prefix + "=\"http://" NURVO_SOAP_HOST + path + "\"><SOAP-ENV:Body>" + body +
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The Base64 text of count (a multiple of 3) bytes 'A' or zero.
inline std::string Base64Of(size_t count, char fill)
{
    // Three equal bytes are four equal digits.
    const std::string quad = fill == 'A' ? "QUFB" : "AAAA";
    std::string text;
    for (size_t i = 0; i < count / 3; i++)
        text += quad;
    return text;
}

#endif // NURVO_NETDEVICE_TESTS_ZEPREPLIES_H
