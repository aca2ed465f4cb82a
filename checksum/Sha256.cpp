#include "checksum/Sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace {

// Fetched once: an implicit fetch at every digest would look the algorithm
// up again in OpenSSL's provider tables each time.
const EVP_MD* Sha256Method()
{
    static EVP_MD* const s_pMethod = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return s_pMethod != nullptr ? s_pMethod : EVP_sha256();
}

// OpenSSL fails a SHA-256 only when it has no memory left or no provider
// for it at all; the program cannot check anything then and must not
// pretend to.
void Require(int nOk)
{
    if (nOk != 1)
        std::abort();
}

}  // namespace

struct CSha256::Context {
    EVP_MD_CTX* pCtx = nullptr;
};

CSha256::CSha256() : m_pContext(std::make_unique<Context>())
{
    m_pContext->pCtx = EVP_MD_CTX_new();
    if (m_pContext->pCtx == nullptr)
        std::abort();
    Reset();
}

CSha256::~CSha256()
{
    EVP_MD_CTX_free(m_pContext->pCtx);
}

void CSha256::Reset()
{
    Require(EVP_DigestInit_ex(m_pContext->pCtx, Sha256Method(), nullptr));
}

void CSha256::Update(const void* pData, size_t n)
{
    if (n != 0)
        Require(EVP_DigestUpdate(m_pContext->pCtx, pData, n));
}

Sha256Digest CSha256::Final()
{
    Sha256Digest d{};
    unsigned int nLength = 0;
    Require(EVP_DigestFinal_ex(m_pContext->pCtx, d.data(), &nLength));
    if (nLength != d.size())
        std::abort();
    return d;
}

Sha256Digest Sha256Of(const void* pData, size_t n)
{
    CSha256 sha;
    sha.Update(pData, n);
    return sha.Final();
}

std::string HexText(const unsigned char* p, size_t n)
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return s;
}
