#include "StandInCard.h"

#include "Xp/XpSocketHeaders.h"

#include <algorithm>
#include <cstdio>

#include "Core/EmuDescription.h"

namespace {

// The %c after the sixth byte catches trailing text: a clean address converts 6 items, one with an
// extra character 7, which is refused. mac is written only on success.
bool ParseMac(const std::string& text, uint8_t mac[6])
{
    unsigned int b[6];
    char tail;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; i++)
        mac[i] = static_cast<uint8_t>(b[i]);
    return true;
}

// "property = NAME VALUE" entries: the name, then the rest of the line.
bool ReadProperties(const EmuSection& section,
                    std::vector<std::pair<std::string, std::string>>& properties,
                    std::string& error)
{
    for (const EmuEntry* entry : section.FindAll("property"))
    {
        const std::string& text = entry->m_Value;
        // "PORT_COUNT  4" with two blanks gives blank = 10 and value = 12, so the pair is
        // "PORT_COUNT" and "4". Later blanks stay part of the value.
        const size_t blank = text.find_first_of(" \t");
        const size_t value = blank == std::string::npos ? blank : text.find_first_not_of(" \t", blank);
        if (blank == 0 || value == std::string::npos)
        {
            error = section.Where() + ": property needs a name and a value";
            return false;
        }
        properties.emplace_back(text.substr(0, blank), text.substr(value));
    }
    return true;
}

// The device code of an "io-config = IODIR <value> [<sub-value>]" entry.
bool IoCode(const std::vector<std::string>& words, int& code)
{
    // No words means the entry is absent or empty: code keeps the caller's default.
    if (words.empty())
        return true;
    // Missing words become empty strings, so "IODIR" alone falls through to the refusal below.
    const std::string value = words.size() >= 2 ? words[1] : "";
    const std::string sub = words.size() >= 3 ? words[2] : "";
    if (words[0] != "IODIR")
        return false;
    // "IODIR OUTPUT LOOPTHR" gives 7; OUTPUT with no sub-value or an unknown one gives 2.
    if (value == "DISABLED")
        code = 0;
    else if (value == "INPUT")
        code = 1;
    else if (value == "OUTPUT")
        code = sub == "DBLBUF" ? 3 : sub == "LOOPTHR" ? 7 : 2;
    else
        return false;
    return true;
}

} // namespace

// Ports and properties are appended without clearing, so load each object only once.
bool StandInCard::Load(const EmuCardDesc& desc, std::string& error)
{
    const EmuSection& card = desc.m_Card;
    std::string family;
    if (!card.Require("ip", error) || !card.GetString("family", family, error) ||
        !card.GetString("name", m_Name, error) || !card.GetInt("type-number", m_TypeNumber, error) ||
        !card.GetInt("serial", m_Serial, error) ||
        !card.GetInt("firmware-version", m_FirmwareVersion, error) ||
        !card.GetInt("firmware-variant", m_FirmwareVariant, error) ||
        !card.GetString("ip", m_Ip, error) || !card.GetInt("op-mode", m_OpMode, error))
        return false;
    in_addr addr;
    if (inet_pton(AF_INET, m_Ip.c_str(), &addr) != 1)
    {
        error = card.Where() + ": ip is not an IPv4 address";
        return false;
    }
    std::string mac;
    if (!card.GetString("mac", mac, error))
        return false;
    if (!mac.empty() && !ParseMac(mac, m_Mac))
    {
        error = card.Where() + ": mac must be six hex bytes with colons";
        return false;
    }
    if (!ReadProperties(card, m_Properties, error))
        return false;
    // A card without a name is called after its serial: 42 gives "zep42".
    if (m_Name.empty())
        m_Name = "zep" + std::to_string(m_Serial);

    for (const EmuSection& part : desc.m_Parts)
    {
        // Parts of other kinds stay unclaimed here; LoadDebug, for one, takes the "jtag" part.
        if (part.m_Kind != "port")
            continue;
        part.m_Claimed = true;
        int64_t number = 0;
        // The range is checked on the 64-bit value, so a huge number cannot wrap into 1 to 64 when
        // narrowed.
        if (!EmuParseInt(part.m_Arg, number) || number < 1 || number > 64)
        {
            error = part.Where() + ": port number 1 to 64 expected";
            return false;
        }
        StandInPort port;
        port.m_Number = static_cast<int>(number);
        std::string caps, io;
        int64_t code = -1;
        if (!part.GetString("caps", caps, error) || !part.GetString("io-config", io, error) ||
            !part.GetInt("io-code", code, error))
            return false;
        port.m_Caps = EmuSplit(caps);
        if (!IoCode(EmuSplit(io), port.m_IoConfig))
        {
            error = part.Where() + ": io-config is IODIR and a direction";
            return false;
        }
        // io-code overrides io-config, even with 0; the initial -1 marks it as not given. A bad
        // io-config is still refused above.
        if (code >= 0)
            port.m_IoConfig = static_cast<int>(code);
        if (!ReadProperties(part, port.m_Properties, error))
            return false;
        m_Ports.push_back(port);
    }
    std::sort(m_Ports.begin(), m_Ports.end(),
              [](const StandInPort& a, const StandInPort& b) { return a.m_Number < b.m_Number; });
    return true;
}

StandInCard::Descriptor StandInCard::GetDescriptor() const
{
    Descriptor d = {};
    d.m_Serial = m_Serial;
    d.m_TypeNumber = m_TypeNumber;
    d.m_FirmwareVersion = m_FirmwareVersion;
    d.m_FirmwareVariant = m_FirmwareVariant;
    d.m_OpMode = m_OpMode;
    // The number of ports, not a port number.
    d.m_Port = static_cast<int>(m_Ports.size());
    in_addr addr;
    inet_pton(AF_INET, m_Ip.c_str(), &addr);
    // inet_pton stores network byte order, so m_Ip[0] is the leftmost number of the dotted text on
    // any host.
    std::copy_n(reinterpret_cast<const uint8_t*>(&addr.s_addr), 4, d.m_Ip);
    std::copy_n(m_Mac, 6, d.m_Mac);
    return d;
}
