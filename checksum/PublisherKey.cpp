#include "checksum/PublisherKey.h"
#include "checksum/OpenSslPtr.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <climits>
#include <memory>

bool ReadPublisherKeyPem(const std::string& strPem, PublisherKey& key, std::string& strError)
{
    if (strPem.size() > INT_MAX) {
        strError = "too long for a key";
        return false;
    }
    BioPtr pBio(BIO_new_mem_buf(strPem.data(), static_cast<int>(strPem.size())));
    if (!pBio) {
        strError = "out of memory";
        return false;
    }
    PkeyPtr pKey(PEM_read_bio_PUBKEY(pBio.get(), nullptr, nullptr, nullptr));
    if (!pKey) {
        strError = "not a PEM public key";
        return false;
    }
    if (EVP_PKEY_get_id(pKey.get()) != EVP_PKEY_ED25519) {
        strError = std::string("a key of type ") + OBJ_nid2sn(EVP_PKEY_get_id(pKey.get())) + ", not ED25519";
        return false;
    }
    size_t nLength = key.raw.size();
    if (EVP_PKEY_get_raw_public_key(pKey.get(), key.raw.data(), &nLength) != 1 || nLength != key.raw.size()) {
        strError = "an Ed25519 key OpenSSL cannot give out";
        return false;
    }
    return true;
}

bool VerifyEd25519(const PublisherKey& key, const unsigned char* pMessage, size_t n, const unsigned char* pSignature)
{
    PkeyPtr pKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.raw.data(), key.raw.size()));
    MdCtxPtr pCtx(EVP_MD_CTX_new());
    if (!pKey || !pCtx)
        return false;
    // Ed25519 hashes the message itself: no digest is named, and the message
    // goes in with the one-shot call.
    if (EVP_DigestVerifyInit(pCtx.get(), nullptr, nullptr, nullptr, pKey.get()) != 1)
        return false;
    static const unsigned char kEmpty = 0;
    return EVP_DigestVerify(pCtx.get(), pSignature, ED25519_SIGNATURE_BYTES, pMessage != nullptr ? pMessage : &kEmpty,
                            n) == 1;
}
