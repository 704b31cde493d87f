// The digest from OpenSSL.
#include "Programming/Md5.h"

#include <openssl/evp.h>

#include <memory>

// The && chain stops at the first step that fails, a null context included, and the unique_ptr
// frees the context on every path. The digest may be used only after true.
bool Md5::Digest(const std::vector<uint8_t>& data, unsigned char digest[DigestBytes])
{
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned int length = 0;
    return context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1 &&
           EVP_DigestUpdate(context.get(), data.data(), data.size()) == 1 &&
           EVP_DigestFinal_ex(context.get(), digest, &length) == 1 && length == DigestBytes;
}
