// What the manifest fuzz target and its seed maker share: the catalogue the
// manifests are checked against and the publisher's key, fixed so that the
// seeds signed with it stay signed. The key is for fuzzing only.
#pragma once

#include "checksum/PublisherKey.h"
#include "publish/CatalogueWriter.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace manifestfuzz {

// The raw Ed25519 private key (RFC 8032's seed form).
inline const unsigned char kPrivateSeed[32] = {
    0x44, 0x6f, 0x72, 0x65, 0x76, 0x69, 0x64, 0x20, 0x66, 0x75, 0x7a, 0x7a, 0x20, 0x6b, 0x65, 0x79,
    0x2c, 0x20, 0x6e, 0x6f, 0x74, 0x20, 0x61, 0x20, 0x73, 0x65, 0x63, 0x72, 0x65, 0x74, 0x2e, 0x0a,
};

inline EVP_PKEY* NewFuzzKey()
{
    EVP_PKEY* pKey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kPrivateSeed, sizeof kPrivateSeed);
    if (pKey == nullptr)
        std::abort();
    return pKey;
}

inline PublisherKey FuzzPublicKey()
{
    EVP_PKEY* pKey = NewFuzzKey();
    PublisherKey key;
    size_t n = key.raw.size();
    if (EVP_PKEY_get_raw_public_key(pKey, key.raw.data(), &n) != 1 || n != key.raw.size())
        std::abort();
    EVP_PKEY_free(pKey);
    return key;
}

inline std::string FuzzPrivatePem()
{
    EVP_PKEY* pKey = NewFuzzKey();
    BIO* pBio = BIO_new(BIO_s_mem());
    if (pBio == nullptr || PEM_write_bio_PrivateKey(pBio, pKey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        std::abort();
    char* p = nullptr;
    const long n = BIO_get_mem_data(pBio, &p);
    std::string pem(p, static_cast<size_t>(n));
    BIO_free(pBio);
    EVP_PKEY_free(pKey);
    return pem;
}

// A catalogue of two files, one of them in two parts.
inline std::vector<unsigned char> FuzzCatalogue()
{
    return BuildCatalogue({
        MakeCatalogueEntry("setupwE.pak.001", "setupwE.pak", 4096, 0x11111111, 2, 1),
        MakeCatalogueEntry("setupwE.pak.002", "setupwE.pak", 100, 0x22222222, 2, 2),
        MakeCatalogueEntry("qde.z", "qde.z", 3000, 0x33333333, 0, 1),
    });
}

}  // namespace manifestfuzz
