/*
 * Turns the platform's digest into text, two digits a byte with the high half first, so 0x3A
 * becomes "3A".
 */
#include "Programming/Md5.h"

std::string Md5::ComputeHash(const std::vector<uint8_t>& data)
{
    unsigned char digest[DigestBytes];
    if (!Digest(data, digest))
        return std::string();
    static const char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : digest)
    {
        text += Digits[byte >> 4];
        text += Digits[byte & 0x0F];
    }
    return text;
}
