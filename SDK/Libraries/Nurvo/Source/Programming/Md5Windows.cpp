// The digest from the system's CNG provider (bcrypt).
#include "Programming/Md5.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>

// Status values below 0 are failures. After the provider is open, done carries the outcome: a
// failure skips the remaining hash steps but not the cleanup. Empty data skips the loop and still
// gets a digest.
bool Md5::Digest(const std::vector<uint8_t>& data, unsigned char digest[DigestBytes])
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) < 0)
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool done = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
    // BCryptHashData takes at most 4 GiB a call.
    for (size_t at = 0; done && at < data.size();)
    {
        // The limit is applied before the cast, which would otherwise drop the high bits of a
        // large size.
        const ULONG part = static_cast<ULONG>(std::min<size_t>(data.size() - at, ULONG_MAX));
        done = BCryptHashData(hash, const_cast<PUCHAR>(data.data() + at), part, 0) >= 0;
        at += part;
    }
    done = done && BCryptFinishHash(hash, digest, DigestBytes, 0) >= 0;
    // The hash object goes before the provider it was created from.
    if (hash != nullptr)
        BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return done;
}
