// The discovery messages of network-attached devices: WS-Discovery (2005/04)
// over UDP with WS-Addressing (2004/08) headers, the device-information
// extension of our own, and the Devices Profile (devprof 2006/02) records
// that are generated but unused. Read by soapcpp2 through "#import" from
// ZepService.h, so that it shares the NurvoSoap set; never compiled directly.
//
// Differences from the published schemas that devices rely on:
// - Hello, Bye and Probe carry one element level more: the body element
//   (wsd:Probe) holds the type's element (wsd:ProbeType), which holds the
//   members (wsd:Types).
// - ProbeMatches carries exactly one wsd:ProbeMatch; under strict input a
//   second one is a tag mismatch and none an occurrence error.

#import "WsAddressing.h"

//gsoap wsd schema namespace: http://schemas.xmlsoap.org/ws/2005/04/discovery
//gsoap wsd schema elementForm: qualified
//gsoap wsd schema attributeForm: unqualified

//gsoap wsdp schema namespace: http://schemas.xmlsoap.org/ws/2006/02/devprof
//gsoap wsdp schema elementForm: qualified
//gsoap wsdp schema attributeForm: unqualified

// ---- device information

struct Nurvo__ZepDeviceInfoShort
{
    xsd__long Serial 1;
    xsd__int TypeNumber 1;
    xsd__int FirmwareVersion 1;
    xsd__int FirmwareVariant 1;
    xsd__int Ip 1;                  // unused by discovery
    xsd__long Mac 1;                // low 48 bits, first byte in bits 47-40
    xsd__int OpMode 1;
    xsd__int Port 1;                // unused by discovery
};

// ---- WS-Discovery

typedef char* wsd__QNameListType;
typedef char* wsd__UriListType;
typedef char* wsd__FaultCodeOpenType;
typedef char* wsd__OpenRelationshipType;

enum wsd__FaultCodeType
{
    wsd__MatchingRuleNotSupported
};

enum wsd__RelationshipType
{
    wsd__Suppression
};

struct wsd__ScopesType
{
    char* __item;
    @char* MatchBy;
    @_XML __anyAttribute;
};

struct wsd__AppSequenceType
{
    @unsigned int InstanceId 1;
    @char* SequenceId 0;
    @unsigned int MessageNumber 1;
    @_XML __anyAttribute;
};

struct wsd__SigType
{
    int __size;
    _XML* __any;
    @char* Scheme;
    @char* KeyId;
    @char* Refs;
    @char* Sig;
    @_XML __anyAttribute;
};

struct wsd__SecurityType
{
    struct wsd__SigType* wsd__Sig 0;
    @_XML __anyAttribute;
};

struct wsd__ProbeType
{
    wsd__QNameListType wsd__Types 0;
    struct wsd__ScopesType* wsd__Scopes 0;
    int __size;
    _XML* __any;
    @_XML __anyAttribute;
};

struct wsd__ProbeMatchType
{
    struct wsa__EndpointReferenceType wsa__EndpointReference 1;
    wsd__QNameListType wsd__Types 0;
    struct wsd__ScopesType* wsd__Scopes 0;
    wsd__UriListType wsd__XAddrs 0;
    unsigned int wsd__MetadataVersion 1;
    struct Nurvo__ZepDeviceInfoShort Nurvo__DeviceInfoShort 1;
    int __size;
    _XML* __any;
    @_XML __anyAttribute;
};

struct wsd__ResolveMatchType
{
    struct wsa__EndpointReferenceType wsa__EndpointReference 1;
    wsd__QNameListType wsd__Types 0;
    struct wsd__ScopesType* wsd__Scopes 0;
    wsd__UriListType wsd__XAddrs 1;
    unsigned int wsd__MetadataVersion 1;
    struct Nurvo__ZepDeviceInfoShort Nurvo__DeviceInfoShort 1;
    int __size;
    _XML* __any;
    @_XML __anyAttribute;
};

struct wsd__HelloType
{
    struct wsa__EndpointReferenceType wsa__EndpointReference 1;
    wsd__QNameListType wsd__Types 0;
    struct wsd__ScopesType* wsd__Scopes 0;
    wsd__UriListType wsd__XAddrs 0;
    unsigned int wsd__MetadataVersion 1;
    struct Nurvo__ZepDeviceInfoShort Nurvo__DeviceInfoShort 1;
    int __size;
    _XML* __any;
    @_XML __anyAttribute;
};

struct wsd__ByeType
{
    struct wsa__EndpointReferenceType wsa__EndpointReference 1;
    wsd__QNameListType wsd__Types 0;
    struct wsd__ScopesType* wsd__Scopes 0;
    wsd__UriListType wsd__XAddrs 0;
    unsigned int* wsd__MetadataVersion 0;
    struct Nurvo__ZepDeviceInfoShort Nurvo__DeviceInfoShort 1;
    int __size;
    _XML* __any;
    @_XML __anyAttribute;
};

struct wsd__ProbeMatchesType
{
    int __sizeProbeMatch 0;
    struct wsd__ProbeMatchType* wsd__ProbeMatch;
    int __size;
    _XML* __any;
    @_XML __anyAttribute;
};

struct wsd__ResolveType
{
    struct wsa__EndpointReferenceType wsa__EndpointReference 1;
    int __size;
    _XML* __any;
    @_XML __anyAttribute;
};

struct wsd__ResolveMatchesType
{
    struct wsd__ResolveMatchType* wsd__ResolveMatch 0;
    int __size;
    _XML* __any;
    @_XML __anyAttribute;
};

// ---- Devices Profile (generated, unused)

typedef char* wsdp__QNameListType;
typedef char* wsdp__DeviceSoapFaultSubcodes;
typedef char* wsdp__DeviceEventingFilterDialects;
typedef char* wsdp__DeviceRelationshipTypes;

enum wsdp__DiscoveryTypeValues
{
    wsdp__Device
};

enum wsdp__DeviceSoapFaultSubcodeQNames
{
    wsdp__FilterActionNotSupported
};

enum wsdp__DeviceActionURIs
{
    wsdp__DeviceActionURIs__http_x003a_x002f_x002fschemas_x002exmlsoap_x002eorg_x002fws_x002f2006_x002f02_x002fdevprof_x002fFault
};

enum wsdp__DeviceEventingFilterDialectURIs
{
    wsdp__DeviceEventingFilterDialectURIs__http_x003a_x002f_x002fschemas_x002exmlsoap_x002eorg_x002fws_x002f2006_x002f02_x002fdevprof_x002fAction
};

enum wsdp__DeviceMetadataDialectURIs
{
    wsdp__DeviceMetadataDialectURIs__http_x003a_x002f_x002fschemas_x002exmlsoap_x002eorg_x002fws_x002f2006_x002f02_x002fdevprof_x002fThisModel,
    wsdp__DeviceMetadataDialectURIs__http_x003a_x002f_x002fschemas_x002exmlsoap_x002eorg_x002fws_x002f2006_x002f02_x002fdevprof_x002fThisDevice,
    wsdp__DeviceMetadataDialectURIs__http_x003a_x002f_x002fschemas_x002exmlsoap_x002eorg_x002fws_x002f2006_x002f02_x002fdevprof_x002fRelationship
};

enum wsdp__DeviceRelationshipTypeURIs
{
    wsdp__DeviceRelationshipTypeURIs__http_x003a_x002f_x002fschemas_x002exmlsoap_x002eorg_x002fws_x002f2006_x002f02_x002fdevprof_x002fhost
};

struct wsdp__LocalizedStringType
{
    char* __item;
    @_XML __anyAttribute;
};

struct wsdp__ThisModelType
{
    int __sizeManufacturer;
    struct wsdp__LocalizedStringType* wsdp__Manufacturer;
    char* wsdp__ManufacturerUrl 0;
    int __sizeModelName;
    struct wsdp__LocalizedStringType* wsdp__ModelName;
    char* wsdp__ModelNumber 0;
    char* wsdp__ModelUrl 0;
    char* wsdp__PresentationUrl 0;
    int __size;
    _XML* __any;
    @_XML __anyAttribute;
};

struct wsdp__ThisDeviceType
{
    int __sizeFriendlyName;
    struct wsdp__LocalizedStringType* wsdp__FriendlyName;
    char* wsdp__FirmwareVersion 0;
    char* wsdp__SerialNumber 0;
    int __size;
    _XML* __any;
    @_XML __anyAttribute;
};

struct wsdp__HostServiceType
{
    struct wsa__EndpointReferenceType wsa__EndpointReference 1;
    wsdp__QNameListType wsdp__Types 0;
    char* wsdp__ServiceId 1;
    int __size;
    _XML* __any;
    @_XML __anyAttribute;
};

struct _wsdp__Relationship
{
    int __size;
    _XML* __any;
    @char* Type;
    @_XML __anyAttribute;
};

struct wsdp__AssertionType
{
    @_XML __anyAttribute;
};

// ---- one-way messages

//gsoap wsd service name: ZepDiscovery
//gsoap wsd service style: document
//gsoap wsd service encoding: literal
//gsoap wsd service method-action: Hello http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello
//gsoap wsd service method-action: Bye http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye
//gsoap wsd service method-action: Probe http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe
//gsoap wsd service method-action: ProbeMatches http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches
int wsd__Hello(struct wsd__HelloType wsd__HelloType, void);
int wsd__Bye(struct wsd__ByeType wsd__ByeType, void);
int wsd__Probe(struct wsd__ProbeType wsd__ProbeType, void);
int wsd__ProbeMatches(struct wsd__ProbeMatchType wsd__ProbeMatch, void);
