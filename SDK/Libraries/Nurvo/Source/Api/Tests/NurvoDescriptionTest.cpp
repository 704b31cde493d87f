/*
 * Checks the texts that NurvoKyDeviceDesc2String and NurvoKyHwFuncDesc2String write for device and
 * port descriptors. Small builders make the descriptors, and DeviceText and FuncText run the
 * conversion into a buffer filled beforehand, so that a test can tell an emptied buffer from one
 * left alone. The table-driven tests pair descriptors with expected texts, the mode number
 * choosing between name, location, serial number and function. The last two tests cover short
 * buffers, bad arguments and the agreement of the char and wchar_t forms.
 */
#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Hal/ModelTypes.h"

#include "Nurvo.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

using namespace DeviceCodes;

namespace {

// All the location fields are filled whatever the category: slot 3, USB address 10 and IP address
// 192.168.0.7. An expected text names at most one of them, so a location of the wrong kind shows
// up as a mismatch.
KyDeviceDesc Desc(int category, int typeNumber, int subType = 0)
{
    KyDeviceDesc desc;
    desc.m_Category = category;
    desc.m_TypeNumber = typeNumber;
    desc.m_SubType = subType;
    desc.m_SlotNumber = 3;
    desc.m_UsbAddress = 10;
    const unsigned char ip[4] = {192, 168, 0, 7};
    std::copy(ip, ip + 4, desc.m_IpAddr);
    return desc;
}

// Each index becomes a KyCaps of its own that is or-ed into the result. An empty list gives a
// default KyCaps, which the function texts report as not available.
KyCaps Caps(std::initializer_list<int> indices)
{
    KyCaps caps;
    for (int index : indices)
        caps |= KyCaps(index);
    return caps;
}

// Port 2 is the number the expected texts show when a port is named; the channel type has a part
// in whether it is named.
KyHwFuncDesc Func(const KyDeviceDesc& desc, KyCaps caps, int chanType = 1, int port = 2)
{
    KyHwFuncDesc func;
    func.m_DvcDesc = desc;
    func.m_Flags = caps;
    func.m_ChanType = chanType;
    func.m_Port = port;
    return func;
}

// Without a result pointer the call must succeed, so plain uses check the code as well. A test
// that expects a failure passes the pointer and checks the code itself. The size may be at most
// 64, the real length of the buffer.
std::string DeviceText(const KyDeviceDesc& desc, int mode, NURVO_RESULT* result = nullptr,
                       int size = 64)
{
    // An empty string afterwards means the call cleared the text; "untouched" means it wrote
    // nothing.
    char text[64] = "untouched";
    const NURVO_RESULT r = NurvoKyDeviceDesc2String(&desc, mode, text, size);
    if (result != nullptr)
        *result = r;
    else
        EXPECT_EQ(NURVO_OK, r);
    return text;
}

// Works as DeviceText does, with the same rule for the result pointer and the same limit on the
// size.
std::string FuncText(const KyHwFuncDesc& func, int mode, NURVO_RESULT* result = nullptr,
                     int size = 64)
{
    char text[64] = "untouched";
    const NURVO_RESULT r = NurvoKyHwFuncDesc2String(&func, mode, text, size);
    if (result != nullptr)
        *result = r;
    else
        EXPECT_EQ(NURVO_OK, r);
    return text;
}

TEST(NurvoDescription, DeviceNamesAndLocations)
{
    struct Case
    {
        KyDeviceDesc m_Desc;
        const char* m_Name;       // mode 0
        const char* m_Located;    // mode 1
    };
    KyDeviceDesc anyLocal = Desc(KY_CATEGORY_NIC, 4000, 2);
    const Case cases[] = {
        {Desc(KY_CATEGORY_PCIE, 12), "ORB-12", "ORB-12 in slot 3"},
        {Desc(KY_CATEGORY_PCIE, 12, 2), "ORB-12B", "ORB-12B in slot 3"},
        {Desc(KY_CATEGORY_PCIE, 2144, 1), "ORB-2144A", "ORB-2144A in slot 3"},
        {Desc(KY_CATEGORY_PCIE, ModelTypes::HARRIER, 1), "ORB-Harrier-ASI",
         "ORB-Harrier-ASI in slot 3"},
        {Desc(KY_CATEGORY_PCIE, ModelTypes::HARRIER, 2), "ORB-140B", "ORB-140B in slot 3"},
        {Desc(KY_CATEGORY_USB, 5), "YUL-5", "YUL-5 at 0x0A"},
        {Desc(KY_CATEGORY_NETWORK, 3199), "ZEP-3199", "ZEP-3199 at 192.168.0.7"},
        {Desc(KY_CATEGORY_NETWORK, 3200), "TOV-3200", "TOV-3200 at 192.168.0.7"},
        {Desc(KY_CATEGORY_NIC, 4000), "Local IP: 192.168.0.7", "Local IP: 192.168.0.7"},
        {Desc(KY_CATEGORY_NIC, 4000, 1), "Local IP: 192.168.0.7", "Local IP: 192.168.0.7"},
        {anyLocal, "Any-Local-IP", "Any-Local-IP"},
        {Desc(2, 7), "???", "???"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(c.m_Name, DeviceText(c.m_Desc, 0));
        EXPECT_EQ(c.m_Located, DeviceText(c.m_Desc, 1));
        // Modes without a device text still succeed, as DeviceText checks here, and they empty the
        // buffer.
        for (int mode : {3, 6, -1})
            EXPECT_EQ("", DeviceText(c.m_Desc, mode)) << "mode " << mode;
    }
}

// Mode 2 writes the serial number as ten digits with leading zeros, in groups of four, three and
// three.
TEST(NurvoDescription, GroupedSerialNumber)
{
    struct Case
    {
        long long m_Serial;
        int m_Size;
        NURVO_RESULT m_Result;
        const char* m_Text;
    };
    // The grouped text takes 12 characters and a terminator, so 13 is the smallest size that
    // succeeds. At size 5 the buffer holds the first four digits of the plain number, 2345,
    // together with an error code. Numbers below 0 or longer than ten digits are refused even when
    // the buffer is large enough.
    const Case cases[] = {
        {2345678, 13, NURVO_OK, "0002.345.678"},
        {0, 13, NURVO_OK, "0000.000.000"},
        {9999999999LL, 64, NURVO_OK, "9999.999.999"},
        {2345678, 12, NURVO_E_INVALID_ARG, ""},
        {2345678, 5, NURVO_E_BUF_TOO_SMALL, "2345"},
        {12345678901LL, 12, NURVO_E_INVALID_ARG, ""},
        {12345678901LL, 64, NURVO_E_INVALID_ARG, ""},
        {-1, 64, NURVO_E_INVALID_ARG, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Serial);
        KyDeviceDesc desc = Desc(KY_CATEGORY_PCIE, 12);
        desc.m_Serial = c.m_Serial;
        NURVO_RESULT result = NURVO_OK;
        EXPECT_EQ(c.m_Text, DeviceText(desc, 2, &result, c.m_Size)) << "size " << c.m_Size;
        EXPECT_EQ(c.m_Result, result) << "size " << c.m_Size;
    }
}

TEST(NurvoDescription, PortNames)
{
    // Two inputs but one output on the same device make the port number necessary for an input and
    // superfluous for the output.
    KyDeviceDesc quad = Desc(KY_CATEGORY_PCIE, 2144);
    quad.m_NumPorts = 4;
    quad.m_NumInputs = 2;
    quad.m_NumOutputs = 1;
    KyDeviceDesc single = Desc(KY_CATEGORY_PCIE, 2100);
    single.m_NumPorts = 1;
    single.m_NumInputs = 1;
    single.m_NumOutputs = 1;
    const KyDeviceDesc network = Desc(KY_CATEGORY_NETWORK, 3200);

    struct Case
    {
        KyHwFuncDesc m_Func;
        int m_Mode;
        const char* m_Text;
    };
    // In mode 1 an input of quad is shown with its port number and its only output without. Mode 5
    // names the port even on single, where mode 1 omits it for a plain input, and mode 2 gives the
    // location instead. Type 3200 reads ZEP here but TOV in the device form. For WREN the
    // capabilities change the name: CAP_TX_DVBS2 gives ORB-107S2, CAP_TX_DVBS gives ORB-107.
    const Case cases[] = {
        {Func(quad, Caps({CAP_ASI, CAP_INPUT}), 1), 1, "ORB-2144 port 2"},
        {Func(quad, Caps({CAP_ASI, CAP_OUTPUT}), 2), 1, "ORB-2144"},
        {Func(quad, Caps({CAP_ASI}), 0), 1, "ORB-2144 port 2"},
        {Func(single, Caps({CAP_ASI, CAP_INPUT}), 1), 1, "ORB-2100"},
        {Func(single, Caps({CAP_ASI, CAP_SDI, CAP_INPUT, CAP_OUTPUT}), 1), 1, "ORB-2100 port 2"},
        {Func(single, Caps({CAP_ASI, CAP_INPUT}), 1), 5, "ORB-2100 port 2"},
        {Func(single, Caps({CAP_ASI, CAP_INPUT}), 1), 0, "ORB-2100"},
        {Func(single, Caps({CAP_ASI, CAP_INPUT}), 1), 2, "ORB-2100 in slot 3"},
        {Func(network, Caps({CAP_IP}), 3), 0, "ZEP-3200"},
        {Func(network, Caps({CAP_IP}), 3), 2, "ZEP-3200 at 192.168.0.7"},
        {Func(Desc(KY_CATEGORY_PCIE, ModelTypes::WREN), Caps({CAP_MOD, CAP_TX_DVBS2}), 2), 0,
         "ORB-107S2"},
        {Func(Desc(KY_CATEGORY_PCIE, ModelTypes::WREN), Caps({CAP_MOD, CAP_TX_DVBS}), 2), 0,
         "ORB-107"},
        {Func(Desc(KY_CATEGORY_PCIE, ModelTypes::EGRET, 1), Caps({CAP_MOD, CAP_TX_DVBT}), 2), 0,
         "ORB-115TA"},
        {Func(Desc(KY_CATEGORY_NIC, 4000, 2), Caps({CAP_IP}), 3), 2, "Any-Local-IP"},
        {Func(single, Caps({CAP_ASI}), 1), 6, ""},
        {Func(single, Caps({CAP_ASI}), 1), 7, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Text);
        EXPECT_EQ(c.m_Text, FuncText(c.m_Func, c.m_Mode)) << "mode " << c.m_Mode;
    }
}

TEST(NurvoDescription, PortFunctionTexts)
{
    const KyDeviceDesc desc = Desc(KY_CATEGORY_PCIE, 2144);
    struct Case
    {
        KyCaps m_Caps;
        const char* m_Long;
        const char* m_Short;
    };
    const Case cases[] = {
        {Caps({}), "Not available", "N/A"},
        {Caps({CAP_MONITOR, CAP_ASI}), "ASI Monitor", "ASI Monitor"},
        {Caps({CAP_MONITOR, CAP_ASI, CAP_SDI}), "ASI/SDI Monitor", "ASI/SDI Monitor"},
        {Caps({CAP_MONITOR, CAP_HDMI}), "HDMI Monitor", "HDMI Monitor"},
        {Caps({CAP_MONITOR, CAP_SDI}), "Monitor", "Monitor"},
        {Caps({CAP_GENREF, CAP_VIRTUAL, CAP_INPUT}), "Internal Reference (Virtual Port)",
         "Internal Reference (Virtual Port)"},
        {Caps({CAP_GENREF}), "Analog Genlock", "Analog Genlock"},
        {Caps({CAP_GENREF, CAP_INPUT, CAP_SDI}), "SDI", "SDI"},
        {Caps({CAP_GENREF, CAP_INPUT}), "???", "???"},
        {Caps({CAP_SDI, CAP_INPUT}), "SDI", "SDI"},
        {Caps({CAP_SDIRX, CAP_ASI}), "SDI", "SDI"},
        {Caps({CAP_ASI, CAP_OUTPUT}), "DVB-ASI", "ASI"},
        {Caps({CAP_ASI, CAP_SDI, CAP_INPUT, CAP_OUTPUT}), "ASI/SDI", "ASI/SDI"},
        {Caps({CAP_SPI, CAP_SPI625I50}), "SPI/BT656", "SPI/BT656"},
        {Caps({CAP_SPI}), "DVB-SPI", "SPI"},
        {Caps({CAP_IP, CAP_MOD}), "IP", "IP"},
        {Caps({CAP_MOD, CAP_TX_DVBS}), "DVB-S", "DVB-S"},
        {Caps({CAP_MOD, CAP_TX_DVBS, CAP_TX_DVBS2}), "Modulator", "MOD"},
        {Caps({CAP_MOD, CAP_TX_QAMB}), "QAM", "QAM"},
        {Caps({CAP_MOD, CAP_TX_QAMA, CAP_TX_DVBT}), "Modulator", "MOD"},
        {Caps({CAP_MOD, CAP_TX_DVBS, CAP_TX_DVBS2, CAP_TX_QAMC}), "QAM", "QAM"},
        {Caps({CAP_DEMOD, CAP_RX_DVBS}), "DVB-S", "DVB-S"},
        {Caps({CAP_DEMOD, CAP_RX_QAMA, CAP_RX_QAMB}), "QAM", "QAM"},
        {Caps({CAP_DEMOD, CAP_RX_QAMA, CAP_RX_ISDBT}), "Demodulator", "DEMOD"},
        {Caps({CAP_DEMOD, CAP_IFADC}), "ADC", "ADC"},
        {Caps({CAP_DEMOD, CAP_IFADC, CAP_RX_DVBS}), "DVB-S", "DVB-S"},
        {Caps({CAP_RS422}), "RS-422", "RS-422"},
        {Caps({CAP_IFADC}), "IF ADC", "IF ADC"},
        {Caps({CAP_GPSTIME}), "GPS 10MHz/1pps input", "GPS"},
        {Caps({CAP_PHASENOISE}), "Phase noise emulation", "PN"},
        {Caps({CAP_HDMI, CAP_OUTPUT}), "HDMI", "HDMI"},
        {Caps({CAP_AVENC}), "Encoder", "ENC"},
        {Caps({CAP_INPUT}), "???", "???"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Long);
        // The device stays the same for all rows, so only the capabilities can change the texts of
        // modes 3 (long) and 4 (short).
        const KyHwFuncDesc func = Func(desc, c.m_Caps);
        EXPECT_EQ(c.m_Long, FuncText(func, 3));
        EXPECT_EQ(c.m_Short, FuncText(func, 4));
    }
}

TEST(NurvoDescription, SmallBuffersAndBadArguments)
{
    const KyDeviceDesc desc = Desc(KY_CATEGORY_PCIE, 2144, 1);
    const KyHwFuncDesc func = Func(desc, Caps({CAP_ASI, CAP_INPUT, CAP_OUTPUT}));
    NURVO_RESULT result = NURVO_OK;

    // The device form cuts the text and succeeds.
    EXPECT_EQ("ORB-", DeviceText(desc, 1, &result, 5));
    EXPECT_EQ(NURVO_OK, result);
    // The port form refuses a buffer too small for the name itself, and cuts
    // what follows it.
    EXPECT_EQ("", FuncText(func, 0, &result, 5));
    EXPECT_EQ(NURVO_E_INVALID_ARG, result);
    // Size 12 leaves eleven characters beside the terminator. The name ORB-2144A takes nine, so
    // only a space and the p of the port part still fit.
    EXPECT_EQ("ORB-2144A p", FuncText(func, 1, &result, 12));
    EXPECT_EQ(NURVO_OK, result);
    // A function text has no such minimum: size 4 keeps the first three characters of Not
    // available and succeeds.
    EXPECT_EQ("Not", FuncText(Func(desc, KyCaps()), 3, &result, 4));
    EXPECT_EQ(NURVO_OK, result);

    // Size 0 leaves the buffer alone.
    EXPECT_EQ("untouched", DeviceText(desc, 0, &result, 0));
    EXPECT_EQ(NURVO_OK, result);
    EXPECT_EQ("untouched", FuncText(func, 3, &result, 0));
    EXPECT_EQ(NURVO_OK, result);

    char text[8];
    wchar_t wide[8];
    EXPECT_EQ(NURVO_E_INVALID_BUF, NurvoKyDeviceDesc2String(nullptr, 0, text, 8));
    // The cast selects the char or the wchar_t overload, which a bare nullptr could not do.
    EXPECT_EQ(NURVO_E_INVALID_BUF, NurvoKyDeviceDesc2String(&desc, 0, static_cast<char*>(nullptr), 8));
    EXPECT_EQ(NURVO_E_INVALID_BUF, NurvoKyHwFuncDesc2String(nullptr, 0, wide, 8));
    EXPECT_EQ(NURVO_E_INVALID_BUF,
              NurvoKyHwFuncDesc2String(&func, 0, static_cast<wchar_t*>(nullptr), 8));
    // A negative size is an error, whereas size 0 succeeds without writing.
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoKyDeviceDesc2String(&desc, 0, text, -1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoKyHwFuncDesc2String(&func, 0, wide, -1));
}

TEST(NurvoDescription, WideFormsMatchTheNarrowOnes)
{
    KyDeviceDesc desc = Desc(KY_CATEGORY_USB, 215, 3);
    // The remainder keeps the last ten digits, here 215000123, so that mode 2 accepts the serial
    // number.
    desc.m_Serial = 4700215000123LL % 10000000000LL;
    desc.m_NumInputs = 2;
    const KyHwFuncDesc func = Func(desc, Caps({CAP_SDI, CAP_INPUT}));
    // Modes 0 to 5 each give a text in at least one of the two forms; mode 6 gives none in either.
    for (int mode = 0; mode <= 6; mode++)
    {
        SCOPED_TRACE(mode);
        char narrow[64];
        wchar_t wide[64];
        EXPECT_EQ(NurvoKyDeviceDesc2String(&desc, mode, narrow, 64),
                  NurvoKyDeviceDesc2String(&desc, mode, wide, 64));
        // Widening character by character is a fair comparison as long as the text is plain ASCII.
        EXPECT_EQ(std::wstring(narrow, narrow + std::string(narrow).size()), std::wstring(wide));
        EXPECT_EQ(NurvoKyHwFuncDesc2String(&func, mode, narrow, 64),
                  NurvoKyHwFuncDesc2String(&func, mode, wide, 64));
        EXPECT_EQ(std::wstring(narrow, narrow + std::string(narrow).size()), std::wstring(wide));
    }

    // A failure leaves the wide text as it was.
    wchar_t wide[4] = L"abc";
    // Size 3 cannot hold the name, so the call is refused. The char form differs here: on the same
    // failure it leaves an empty string.
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoKyHwFuncDesc2String(&func, 0, wide, 3));
    EXPECT_EQ(std::wstring(L"abc"), std::wstring(wide));
    desc.m_Serial = -5;
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoKyDeviceDesc2String(&desc, 2, wide, 3));
    EXPECT_EQ(std::wstring(L"abc"), std::wstring(wide));
}

} // namespace
