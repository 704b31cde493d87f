// Schema types of the device service that more than one port shares, and the
// XML Schema built-in types the messages use. Read by soapcpp2 through the
// port declarations (ZepService.h); never compiled directly.

//gsoap Nurvo schema namespace: urn:nurvo-types
//gsoap Nurvo schema form: unqualified

typedef int                xsd__int;
typedef unsigned int       xsd__unsignedInt;
typedef LONG64             xsd__long;
typedef ULONG64            xsd__unsignedLong;
typedef double             xsd__double;
typedef bool               xsd__boolean;
typedef char               xsd__byte;
typedef unsigned char      xsd__unsignedByte;
typedef short              xsd__short;
typedef unsigned short     xsd__unsignedShort;
typedef char*              xsd__string;

// Base64 byte buffers: the two members of the base64 form, no attachments.
struct Nurvo__Buffer
{
    unsigned char* __ptr;
    int __size;
};

struct Nurvo__VpdItem
{
    unsigned char* __ptr;
    int __size;
};

// The value of a statistic; the member that its value type names is used.
struct StatValues
{
    xsd__boolean m_ValueBool;
    xsd__double m_ValueDouble;
    xsd__int m_ValueInt;
    xsd__unsignedLong m_ValueULong;
    xsd__long m_ValueLong;
};

struct Nurvo__KyStatistic
{
    xsd__unsignedLong m_NurvoResult;
    xsd__int m_StatisticId;
    xsd__int m_IdXtra[4];
    xsd__int m_ValueType;       // 1 boolean, 2 double, 3 integer
    struct StatValues m_Data;
};

struct Nurvo__KyStatisticAr
{
    struct Nurvo__KyStatistic* __ptr;
    int __size;
};

// One transmitter that a blind scan found.
struct Nurvo__KyTransmitter
{
    xsd__long m_FreqHz;
    xsd__int m_ModType;
    xsd__int m_SymbolRate;
};

struct Nurvo__KyTransmitterAr
{
    struct Nurvo__KyTransmitter* __ptr;
    int __size;
};

struct Nurvo__KyConstelPoint
{
    xsd__int m_X;
    xsd__int m_Y;
};

struct Nurvo__KyConstelPointAr
{
    struct Nurvo__KyConstelPoint* __ptr;
    int __size;
};

// TS-over-IP parameters of a channel; addresses first byte first.
struct Nurvo__KyTsIpPars
{
    xsd__unsignedByte m_Ip[4];
    xsd__unsignedShort m_Port;
    xsd__unsignedByte m_SrcFltIp[4];
    xsd__unsignedShort m_SrcFltPort;
    xsd__int m_MulticastTtl;
    xsd__int m_NumTpPerIp;
    xsd__int m_Protocol;
    xsd__int m_DiffServ;
    xsd__int m_FecMode;
    xsd__int m_FecNumRows;
    xsd__int m_FecNumCols;
    xsd__int m_Flags;
};

// The device descriptor; laid out as an entry of the shared device list.
struct Nurvo__ZepDeviceInfo
{
    xsd__long m_Serial;
    xsd__int m_TypeNumber;
    xsd__int m_FirmwareVersion;
    xsd__int m_FirmwareVariant;
    xsd__unsignedByte m_Ip[4];
    xsd__unsignedByte m_Mac[6];
    xsd__int m_OpMode;
    xsd__int m_Port;
};
