// The state of a stand-in device that outlives the process: display name,
// VPD items and raw VPD, I/O configuration and application, one line each
// in <state dir>/<serial>.state (the configuration memory of the JTAG chain
// is its own image file beside it):
//   display <hex>
//   io <port number> <code> <extra parameter>
//   vpd <section> <hex keyword> <hex item>
//   raw <section> <hex bytes>
//   app <application>
// The file is replaced whole after every change.
#include "StandInDevice.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes)
    {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text.empty() ? "-" : text;
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    return Hex(std::string(bytes.begin(), bytes.end()));
}

bool Unhex(const std::string& text, std::string& bytes)
{
    bytes.clear();
    if (text == "-")
        return true;
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2)
    {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &value) != 1)
            return false;
        bytes += static_cast<char>(value);
    }
    return true;
}

} // namespace

bool StandInDevice::LoadState(std::string& error)
{
    std::ifstream file(m_StatePath);
    if (!file)
        return true;
    std::string line;
    int number = 0;
    while (std::getline(file, line))
    {
        number++;
        std::istringstream in(line);
        std::string kind, a, b;
        bool ok = static_cast<bool>(in >> kind);
        if (ok && kind == "display")
            ok = (in >> a) && Unhex(a, m_DisplayName);
        else if (ok && kind == "io")
        {
            int port = 0, code = 0, extra = 0;
            ok = static_cast<bool>(in >> port >> code >> extra);
            for (StandInPort& p : m_Ports)
                if (ok && p.m_Number == port)
                    p.m_IoConfig = code, p.m_ParXtra = extra;
        }
        else if (ok && kind == "vpd")
        {
            uint32_t section = 0;
            std::string keyword, item;
            ok = (in >> section >> a >> b) && Unhex(a, keyword) && Unhex(b, item);
            if (ok)
                m_Vpd[{section, keyword}] = std::vector<uint8_t>(item.begin(), item.end());
        }
        else if (ok && kind == "raw")
        {
            uint32_t section = 0;
            std::string bytes;
            ok = (in >> section >> a) && Unhex(a, bytes);
            if (ok)
                m_VpdRaw[section] = std::vector<uint8_t>(bytes.begin(), bytes.end());
        }
        else if (ok && kind == "app")
            ok = static_cast<bool>(in >> m_Application);
        else
            ok = false;
        if (!ok)
        {
            error = m_StatePath + ":" + std::to_string(number) + ": not a state line";
            return false;
        }
    }
    return true;
}

void StandInDevice::SaveState()
{
    if (m_StatePath.empty())
        return;
    std::ostringstream out;
    out << "display " << Hex(m_DisplayName) << "\n";
    for (const StandInPort& p : m_Ports)
        out << "io " << p.m_Number << " " << p.m_IoConfig << " " << p.m_ParXtra << "\n";
    for (const auto& item : m_Vpd)
        out << "vpd " << item.first.first << " " << Hex(item.first.second) << " "
            << Hex(item.second) << "\n";
    for (const auto& raw : m_VpdRaw)
        out << "raw " << raw.first << " " << Hex(raw.second) << "\n";
    out << "app " << m_Application << "\n";
    const std::string temporary = m_StatePath + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << out.str();
        if (!file)
            return;
    }
    std::rename(temporary.c_str(), m_StatePath.c_str());
}
