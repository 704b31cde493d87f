// Address texts from outside: the IPv6 and IPv4 readers and the filling of
// parameter records must take any text without running past it.
#include "Nurvo.h"
#include "Xp/NwUtility.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Two texts: before and after the first '|'.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t bar = input.find('|');
    const std::string first = input.substr(0, bar).c_str();
    const std::string second = bar == std::string::npos ? std::string() : input.substr(bar + 1).c_str();
    std::wstring wide;
    for (const char c : first)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));

    unsigned char bytes[16];
    int isIpV6 = 0;
    const NURVO_RESULT narrowResult = NurvoIpAddr2ByteArray(first.c_str(), bytes, isIpV6);
    unsigned char wideBytes[16];
    int wideIsIpV6 = 0;
    const NURVO_RESULT wideResult = NurvoIpAddr2ByteArray(wide.c_str(), wideBytes, wideIsIpV6);
    // Both forms read the same text alike.
    if (narrowResult != wideResult || isIpV6 != wideIsIpV6
        || (narrowResult == NURVO_OK && std::memcmp(bytes, wideBytes, isIpV6 ? 16 : 4) != 0))
        __builtin_trap();

    unsigned char ip[16];
    NwUtility::ConvertIpV6StringToByte(wide.c_str(), ip);
    unsigned char v4[4];
    NurvoStr2IpAddr(v4, first.c_str());
    NurvoStr2IpAddr(v4, wide.c_str());

    KyIpPars2 pars;
    NurvoInitKyIpParsFromIpString(pars, first.c_str(), bar == std::string::npos ? nullptr : second.c_str());
    KyIpPars old;
    NurvoInitKyIpParsFromIpString(old, first.c_str(), second.c_str());
    return 0;
}
