// MD5 digests (RFC 1321) of firmware images, as text.
#ifndef NURVO_PROGRAMMING_MD5_H
#define NURVO_PROGRAMMING_MD5_H

#include <cstdint>
#include <string>
#include <vector>

class Md5
{
public:
    // The 32 upper-case hexadecimal digits of the digest, most significant
    // byte first; empty when no digest could be computed.
    static std::string ComputeHash(const std::vector<uint8_t>& data);

private:
    static constexpr int DigestBytes = 16;
    // The platform's digest; false when none could be computed.
    static bool Digest(const std::vector<uint8_t>& data, unsigned char digest[DigestBytes]);
};

#endif // NURVO_PROGRAMMING_MD5_H
