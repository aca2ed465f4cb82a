// The publisher's Ed25519 public key and the check of a signature made with
// it, over OpenSSL's EVP interface. The key is kept as its 32 raw bytes; it
// is read from PEM text (SubjectPublicKeyInfo, "-----BEGIN PUBLIC KEY-----"),
// as `dorevid-catalogue keygen` and `openssl pkey -pubout` write it.
#pragma once

#include <array>
#include <cstddef>
#include <string>

constexpr size_t ED25519_KEY_BYTES = 32;
constexpr size_t ED25519_SIGNATURE_BYTES = 64;

struct PublisherKey {
    std::array<unsigned char, ED25519_KEY_BYTES> raw{};
    bool operator==(const PublisherKey&) const = default;
};

// Reads the first public key of the PEM text. false with strError (a few
// words: "not a PEM public key", "an RSA key, not Ed25519") when it holds
// none, or one of another kind.
bool ReadPublisherKeyPem(const std::string& strPem, PublisherKey& key, std::string& strError);

// Whether pSignature (ED25519_SIGNATURE_BYTES) is key's Ed25519 signature of
// the n bytes at pMessage.
bool VerifyEd25519(const PublisherKey& key, const unsigned char* pMessage, size_t n, const unsigned char* pSignature);
