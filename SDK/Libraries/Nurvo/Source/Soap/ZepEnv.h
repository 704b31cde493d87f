// The global part of the generated SOAP code: the SOAP header and fault
// serializers and the generic element hooks that the gSOAP runtime library
// calls by name. Read by soapcpp2 (cmake/NurvoSoap.cmake); a program has
// exactly one such set, and every declaration of the library shares it.
// The header carries the WS-Addressing fields of the discovery messages
// (each left out when empty); the fault is the runtime's default.

#import "WsAddressing.h"

struct SOAP_ENV__Header
{
    _wsa__MessageID wsa__MessageID 0;
    _wsa__RelatesTo* wsa__RelatesTo 0;
    _wsa__From* wsa__From 0;
    _wsa__ReplyTo* wsa__ReplyTo 0;
    _wsa__FaultTo* wsa__FaultTo 0;
    _wsa__To wsa__To 0;
    _wsa__Action wsa__Action 0;
};
