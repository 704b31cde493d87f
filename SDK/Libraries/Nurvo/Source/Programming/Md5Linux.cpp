#include "Programming/Md5.h"

#include <openssl/evp.h>

#include <memory>

std::string Md5::ComputeHash(const std::vector<uint8_t>& data)
{
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::string();
    static const char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
    {
        text += Digits[digest[i] >> 4];
        text += Digits[digest[i] & 0x0F];
    }
    return text;
}
