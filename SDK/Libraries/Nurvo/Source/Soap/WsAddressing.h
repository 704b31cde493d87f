// WS-Addressing (2004/08) records for the discovery messages and the SOAP
// header. Read by soapcpp2 through "#import" from ZepEnv.h (the global set,
// for the header) and ZepDiscovery.h (the NurvoSoap set); never compiled
// directly.

//gsoap wsa schema namespace: http://schemas.xmlsoap.org/ws/2004/08/addressing
//gsoap wsa schema elementForm: qualified
//gsoap wsa schema attributeForm: unqualified

struct wsa__ReferencePropertiesType
{
    int __size;
    _XML* __any;
};

struct wsa__ReferenceParametersType
{
    int __size;
    _XML* __any;
};

struct wsa__ServiceNameType
{
    char* __item;
    @char* PortName;
    @_XML __anyAttribute;
};

struct wsa__EndpointReferenceType
{
    char* wsa__Address 1;
    struct wsa__ReferencePropertiesType* wsa__ReferenceProperties 0;
    struct wsa__ReferenceParametersType* wsa__ReferenceParameters 0;
    char* wsa__PortType 0;
    struct wsa__ServiceNameType* wsa__ServiceName 0;
    int __size;
    _XML* __any;
    @_XML __anyAttribute;
};

struct wsa__Relationship
{
    char* __item;
    @char* RelationshipType;
    @_XML __anyAttribute;
};

enum wsa__RelationshipTypeValues
{
    wsa__Reply
};

enum wsa__FaultSubcodeValues
{
    wsa__InvalidMessageInformationHeader,
    wsa__MessageInformationHeaderRequired,
    wsa__DestinationUnreachable,
    wsa__ActionNotSupported,
    wsa__EndpointUnavailable
};

typedef struct wsa__EndpointReferenceType _wsa__EndpointReference;
typedef struct wsa__EndpointReferenceType _wsa__From;
typedef struct wsa__EndpointReferenceType _wsa__ReplyTo;
typedef struct wsa__EndpointReferenceType _wsa__FaultTo;
typedef struct wsa__Relationship _wsa__RelatesTo;
typedef char* _wsa__MessageID;
typedef char* _wsa__To;
typedef char* _wsa__Action;
typedef unsigned int _wsa__ReplyAfter;
