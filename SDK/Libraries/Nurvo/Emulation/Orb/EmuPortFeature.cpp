/*
 * Ties a feature to one public port of the card. Load resolves the section's argument to that port
 * before the derived class reads its own keys, and request matching and property lookup use the
 * stored pointer, so a successful Load has to come first.
 */
#include "Orb/EmuPortFeature.h"

#include "Hal/OrbIoctl.h"

bool EmuPortFeature::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    int64_t number = 0;
    m_pCard = &card;
    if (!EmuParseInt(section.m_Arg, number) || number < 1 || number > 0xFFFF ||
        (m_pPort = card.PublicPort(static_cast<int>(number))) == nullptr)
    {
        error = section.Where() + ": the section names a port of the card";
        return false;
    }
    return LoadPort(section, error);
}

bool EmuPortFeature::Mine(EmuOpenFile& file, unsigned long code, void* argument, unsigned requestCode,
                          EmuRequest& req, uint32_t& command) const
{
    if (code != requestCode || file.Instance() != m_pPort->m_SubDvc || argument == nullptr)
        return false;
    req.m_pFile = &file;
    req.m_Code = requestCode;
    req.m_pBuf = static_cast<uint8_t*>(argument);
    req.m_Header = OrbIoctlType(requestCode) == ORB_IOCTL_TYPE_HEADER;
    int failure = 0;
    if (!req.Start(true, failure) || req.NeedIn(sizeof(_OrbIoctlCmdHdr)) != 0)
        return false;
    command = EmuWire::Get<uint32_t>(req.m_In, 0);
    // command is already written when the port differs, so it counts only when this returns true.
    return EmuWire::Get<int32_t>(req.m_In, 4) == m_pPort->m_DriverPort;
}

bool EmuPortFeature::PortProperty(const char* name, uint32_t& value) const
{
    auto it = m_pPort->m_Properties.find(name);
    int64_t number = 0;
    // A missing, unparsable or negative property leaves value untouched.
    if (it == m_pPort->m_Properties.end() || !EmuParseInt(it->second, number) || number < 0)
        return false;
    value = static_cast<uint32_t>(number);
    return true;
}
