// Short texts of device and port descriptors: device-type name, location,
// grouped serial number, and what a port does.
#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Hal/ModelTypes.h"
#include "Xp/XpUtil.h"

#include "Nurvo.h"

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

using namespace DeviceCodes;

namespace {

// Longest device-type name the port form accepts.
constexpr size_t MaxNameLength = 63;

bool Has(const KyCaps& caps, int index)
{
    // A KyCaps built from an index holds that one capability, so the AND is nonzero exactly when
    // the port has it.
    return (caps & KyCaps(index)) != 0;
}

template <class Indices>
bool HasAny(const KyCaps& caps, const Indices& indices)
{
    for (int index : indices)
        if (Has(caps, index))
            return true;
    return false;
}

// A brace list cannot be deduced as Indices, so this overload gives it a type. The explicit
// template argument in the body is essential: a plain HasAny(caps, indices) would choose this
// overload again and recurse without end.
bool HasAny(const KyCaps& caps, std::initializer_list<int> indices)
{
    return HasAny<std::initializer_list<int>>(caps, indices);
}

std::string Format(const char* format, ...) NURVO_PRINTF_FORMAT(1, 2);

std::string Format(const char* format, ...)
{
    // vsnprintf cuts longer text to 127 characters and still terminates it.
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// The family prefix with the type number, or a port form's model variant.
// portCaps is null for the device form.
std::string BaseName(const KyDeviceDesc& desc, const KyCaps* portCaps)
{
    const unsigned char* ip = desc.m_IpAddr;
    switch (desc.m_Category)
    {
    case KY_CATEGORY_PCIE:
        // Capabilities matter in the port form alone: a WREN port with DVB-S2 output gets S2 after
        // the number. The null test must stay first, because the device form passes no
        // capabilities to dereference.
        if (portCaps != nullptr && desc.m_TypeNumber == ModelTypes::WREN
            && Has(*portCaps, CAP_TX_DVBS2))
            return Format("ORB-%dS2", desc.m_TypeNumber);
        if (portCaps != nullptr && desc.m_TypeNumber == ModelTypes::EGRET
            && Has(*portCaps, CAP_TX_DVBT))
            return Format("ORB-%dT", desc.m_TypeNumber);
        return Format("ORB-%d", desc.m_TypeNumber);
    case KY_CATEGORY_USB:
        return Format("YUL-%d", desc.m_TypeNumber);
    case KY_CATEGORY_NETWORK:
        // From 3200 up the prefix depends on the form: type 3200 reads TOV-3200 as a device but
        // ZEP-3200 as a port.
        if (portCaps == nullptr && desc.m_TypeNumber >= 3200)
            return Format("TOV-%d", desc.m_TypeNumber);
        return Format("ZEP-%d", desc.m_TypeNumber);
    case KY_CATEGORY_NIC:
        if (desc.m_SubType == 2)
            return "Any-Local-IP";
        return Format("Local IP: %d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    default:
        return "???";
    }
}

// The base name with the sub-type's letter.
std::string WithSubType(const KyDeviceDesc& desc, const std::string& base)
{
    // A network card's sub-type has already chosen its text in BaseName, so it gets no letter;
    // neither does a sub-type of zero or less.
    if (desc.m_SubType <= 0 || desc.m_Category == KY_CATEGORY_NIC)
        return base;
    // Replaces the whole base, number included, so it has to come before the letter rule, which
    // would append an A.
    if (desc.m_Category == KY_CATEGORY_PCIE && desc.m_TypeNumber == ModelTypes::HARRIER
        && desc.m_SubType == 1)
        return "ORB-Harrier-ASI";
    // Sub-type 1 gives A and 2 gives B: ORB-100 with sub-type 2 becomes ORB-100B.
    return base + static_cast<char>('A' + desc.m_SubType - 1);
}

std::string Location(const KyDeviceDesc& desc)
{
    const unsigned char* ip = desc.m_IpAddr;
    switch (desc.m_Category)
    {
    case KY_CATEGORY_PCIE:
        return Format(" in slot %d", desc.m_SlotNumber);
    case KY_CATEGORY_USB:
        return Format(" at 0x%02X", desc.m_UsbAddress);
    case KY_CATEGORY_NETWORK:
        return Format(" at %d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    default:
        // A network card's address is already in its base name, so nothing is appended.
        return std::string();
    }
}

// The serial number as DDDD.DDD.DDD.
NURVO_RESULT SerialText(long long serial, char* text, int size)
{
    if (serial < 0)
        return NURVO_E_INVALID_ARG;
    // The plain digits are written to the caller's buffer first, which lets a failure of Sprintf
    // come back unchanged and gives the length to test.
    const NURVO_RESULT result = XpUtil::Sprintf(text, size, "%lld", serial);
    if (result != NURVO_OK)
        return result;
    // The grouped form needs 12 characters and a terminator, so 13 is the smallest size. More than
    // ten digits do not fit the 4-3-3 grouping. A refusal erases the plain digits again.
    if (std::string(text).size() > 10 || size <= 12)
    {
        text[0] = '\0';
        return NURVO_E_INVALID_ARG;
    }
    // Padding to ten digits fixes the cut positions: 42 becomes 0000000042 and then 0000.000.042.
    const std::string digits = Format("%010lld", serial);
    XpUtil::Sprintf(text, size, "%s.%s.%s", digits.substr(0, 4).c_str(),
                    digits.substr(4, 3).c_str(), digits.substr(7, 3).c_str());
    return NURVO_OK;
}

struct FunctionText
{
    const char* m_Long;
    const char* m_Short;
};

// The standards that name a modulator or demodulator port: DVB-S without
// DVB-S2, or QAM without any of the standards that share QAM's bands.
struct ModemCaps
{
    // These fields hold capability indices for Has and HasAny, not masks.
    int m_DvbS;
    int m_DvbS2;
    int m_Qam[3];
    int m_NotQam[5];
};

const ModemCaps TxCaps = {CAP_TX_DVBS, CAP_TX_DVBS2, {CAP_TX_QAMA, CAP_TX_QAMB, CAP_TX_QAMC},
                          {CAP_TX_ATSC, CAP_TX_DTMB, CAP_TX_DVBT, CAP_TX_ISDBT, CAP_TX_MH}};
const ModemCaps RxCaps = {CAP_RX_DVBS, CAP_RX_DVBS2, {CAP_RX_QAMA, CAP_RX_QAMB, CAP_RX_QAMC},
                          {CAP_RX_ATSC, CAP_RX_DTMB, CAP_RX_DVBT, CAP_RX_ISDBT, CAP_RX_MH}};

// DVB-S is tested before QAM, so a port with both reads DVB-S. One that also has DVB-S2 fails the
// first test, may still pass as QAM, and otherwise gets the caller's generic text.
FunctionText ModemText(const KyCaps& caps, const ModemCaps& modem, FunctionText generic)
{
    if (Has(caps, modem.m_DvbS) && !Has(caps, modem.m_DvbS2))
        return {"DVB-S", "DVB-S"};
    if (HasAny(caps, modem.m_Qam) && !HasAny(caps, modem.m_NotQam))
        return {"QAM", "QAM"};
    return generic;
}

// The first matching test names the port, so the order of the tests decides for ports with several
// capabilities: one with both CAP_IP and CAP_MOD reads IP.
FunctionText PortFunction(const KyCaps& caps)
{
    // Masking leaves four cases: neither, ASI, SDI or both. The flags compare the whole masked
    // set, so asiOnly is false as soon as SDI is present too.
    const KyCaps asiSdi = caps & (KyCaps(CAP_ASI) | KyCaps(CAP_SDI));
    const bool asiOnly = asiSdi == KyCaps(CAP_ASI);
    const bool sdiOnly = asiSdi == KyCaps(CAP_SDI);
    const bool asiAndSdi = asiSdi == (KyCaps(CAP_ASI) | KyCaps(CAP_SDI));

    if (caps == 0)
        return {"Not available", "N/A"};
    // Monitor ports are settled here, before the plain ASI and SDI tests can claim them. One with
    // SDI but no ASI reads Monitor, unless it also has HDMI.
    if (Has(caps, CAP_MONITOR))
    {
        if (asiOnly)
            return {"ASI Monitor", "ASI Monitor"};
        if (asiAndSdi)
            return {"ASI/SDI Monitor", "ASI/SDI Monitor"};
        if (Has(caps, CAP_HDMI))
            return {"HDMI Monitor", "HDMI Monitor"};
        return {"Monitor", "Monitor"};
    }
    if (Has(caps, CAP_GENREF))
    {
        if (Has(caps, CAP_VIRTUAL))
            return {"Internal Reference (Virtual Port)", "Internal Reference (Virtual Port)"};
        // A reference port with input, output or IP leaves this block unnamed and is named by its
        // other capabilities below.
        if (!HasAny(caps, {CAP_INPUT, CAP_OUTPUT, CAP_IP}))
            return {"Analog Genlock", "Analog Genlock"};
    }
    if (sdiOnly || Has(caps, CAP_SDIRX))
        return {"SDI", "SDI"};
    if (asiOnly)
        return {"DVB-ASI", "ASI"};
    if (asiAndSdi)
        return {"ASI/SDI", "ASI/SDI"};
    if (Has(caps, CAP_SPI))
    {
        if (HasAny(caps, {CAP_SPI525I59_94, CAP_SPI625I50}))
            return {"SPI/BT656", "SPI/BT656"};
        return {"DVB-SPI", "SPI"};
    }
    if (Has(caps, CAP_IP))
        return {"IP", "IP"};
    if (Has(caps, CAP_MOD))
        return ModemText(caps, TxCaps, {"Modulator", "MOD"});
    // CAP_IFADC changes just the fallback: such a demodulator still reads DVB-S or QAM when those
    // rules match.
    if (Has(caps, CAP_DEMOD))
        return ModemText(caps, RxCaps,
                         Has(caps, CAP_IFADC) ? FunctionText{"ADC", "ADC"}
                                              : FunctionText{"Demodulator", "DEMOD"});
    if (Has(caps, CAP_RS422))
        return {"RS-422", "RS-422"};
    if (Has(caps, CAP_IFADC))
        return {"IF ADC", "IF ADC"};
    if (Has(caps, CAP_GPSTIME))
        return {"GPS 10MHz/1pps input", "GPS"};
    if (Has(caps, CAP_PHASENOISE))
        return {"Phase noise emulation", "PN"};
    if (Has(caps, CAP_HDMI))
        return {"HDMI", "HDMI"};
    if (Has(caps, CAP_AVENC))
        return {"Encoder", "ENC"};
    return {"???", "???"};
}

// Whether the port form's mode 1 adds the port number: the device has more
// than one port of the port's kind, or the port works both ways.
bool NeedsPortNumber(const KyHwFuncDesc& func)
{
    const KyDeviceDesc& desc = func.m_DvcDesc;
    // Bit 1 of m_ChanType goes with the input count, bit 2 with the output count; with neither
    // set, the total port count decides.
    if ((func.m_ChanType & 1) != 0 && desc.m_NumInputs > 1)
        return true;
    if ((func.m_ChanType & 2) != 0 && desc.m_NumOutputs > 1)
        return true;
    if (func.m_ChanType == 0 && desc.m_NumPorts > 1)
        return true;
    return Has(func.m_Flags, CAP_INPUT) && Has(func.m_Flags, CAP_OUTPUT);
}

// The wide form of a narrow text function: the narrow text widened on
// success, the wide text untouched on failure.
template <class Desc>
NURVO_RESULT Widen(NURVO_RESULT (*narrow)(const Desc*, int, char*, int), const Desc* desc,
                   int mode, wchar_t* text, int size)
{
    if (desc == nullptr || text == nullptr)
        return NURVO_E_INVALID_BUF;
    if (size < 0)
        return NURVO_E_INVALID_ARG;
    // The extra byte keeps the buffer terminated and gives narrow a non-null pointer even when
    // size is 0.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    const NURVO_RESULT result = narrow(desc, mode, buffer.data(), size);
    if (result >= 0x1000)
        return result;
    for (int i = 0; i < size; i++)
    {
        // Going through unsigned char prevents sign extension where char is signed: byte 0xE9
        // becomes 0x00E9.
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(buffer[i]));
        if (buffer[i] == '\0')
            break;
    }
    return result;
}

} // namespace

NURVO_RESULT NurvoKyDeviceDesc2String(const KyDeviceDesc* desc, int mode, char* text, int size)
{
    if (desc == nullptr || text == nullptr)
        return NURVO_E_INVALID_BUF;
    if (size < 0)
        return NURVO_E_INVALID_ARG;
    // Cleared up front, so an unknown mode returns success with an empty text.
    if (size > 0)
        text[0] = '\0';
    const std::string name = WithSubType(*desc, BaseName(*desc, nullptr));
    switch (mode)
    {
    case 0:
        XpUtil::Sprintf(text, size, "%s", name.c_str());
        return NURVO_OK;
    case 1:
        XpUtil::Sprintf(text, size, "%s%s", name.c_str(), Location(*desc).c_str());
        return NURVO_OK;
    case 2:
        return SerialText(desc->m_Serial, text, size);
    default:
        return NURVO_OK;
    }
}

NURVO_RESULT NurvoKyDeviceDesc2String(const KyDeviceDesc* desc, int mode, wchar_t* text, int size)
{
    // Naming the descriptor type fixes the parameter's signature, which selects the char overload
    // of this function instead of the wchar_t one.
    return Widen<KyDeviceDesc>(&NurvoKyDeviceDesc2String, desc, mode, text, size);
}

NURVO_RESULT NurvoKyHwFuncDesc2String(const KyHwFuncDesc* func, int mode, char* text, int size)
{
    if (func == nullptr || text == nullptr)
        return NURVO_E_INVALID_BUF;
    if (size < 0)
        return NURVO_E_INVALID_ARG;
    if (size > 0)
        text[0] = '\0';
    const KyDeviceDesc& desc = func->m_DvcDesc;
    switch (mode)
    {
    case 0:
    case 1:
    case 2:
    case 5:
    {
        const std::string base = BaseName(desc, &func->m_Flags);
        // Writing the bare base name tests the buffer: if that does not fit, the call fails with
        // an empty text.
        if (XpUtil::Sprintf(text, size, "%s", base.c_str()) != NURVO_OK)
        {
            if (size > 0)
                text[0] = '\0';
            return NURVO_E_INVALID_ARG;
        }
        std::string name = WithSubType(desc, base);
        if (name.size() > MaxNameLength)
            return NURVO_E_BUF_TOO_SMALL;
        // Mode 5 adds the port number unconditionally, mode 1 when NeedsPortNumber asks for it;
        // mode 0 stays the plain name.
        if (mode == 5 || (mode == 1 && NeedsPortNumber(*func)))
            name += Format(" port %d", func->m_Port);
        else if (mode == 2)
            name += Location(desc);
        // Overwrites the base name written above; this result is not checked, so the call succeeds
        // once the base name has fitted.
        XpUtil::Sprintf(text, size, "%s", name.c_str());
        return NURVO_OK;
    }
    case 3:
    case 4:
    {
        const FunctionText function = PortFunction(func->m_Flags);
        XpUtil::Sprintf(text, size, "%s", mode == 3 ? function.m_Long : function.m_Short);
        return NURVO_OK;
    }
    default:
        return NURVO_OK;
    }
}

NURVO_RESULT NurvoKyHwFuncDesc2String(const KyHwFuncDesc* func, int mode, wchar_t* text,
                                      int size)
{
    return Widen<KyHwFuncDesc>(&NurvoKyHwFuncDesc2String, func, mode, text, size);
}
