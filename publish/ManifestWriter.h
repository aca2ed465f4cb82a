// The publisher's side of the signed manifest netsetup.lib.sig: the key
// pair, the manifest of a server tree and its Ed25519 signature. Used by
// the dorevid-catalogue tool (keygen, sign, verify-sig), the tests'
// fixtures, the benchmarks and the fuzz seed maker.
//
// A server tree is the maker's server as a folder: below it the product
// folder (netsetup.lib and the parts it lists), the docs folder (the
// manuals) and the drivers folder (the driver installers), at the paths of
// the program's string table (ftp/freedownload_713, ftp/Docu, ftp/GBND).
#pragma once

#include "catalogue/Manifest.h"
#include "checksum/PublisherKey.h"

#include <string>
#include <vector>

// A new Ed25519 key pair as PEM texts: the private key as PKCS#8
// ("-----BEGIN PRIVATE KEY-----", not encrypted), the public key as
// SubjectPublicKeyInfo ("-----BEGIN PUBLIC KEY-----").
bool MakeSigningKeyPair(std::string& strPrivatePem, std::string& strPublicPem, std::string& strError);

// Writes a new key pair into two files: the private one readable by its
// owner only. Refuses to replace an existing file.
bool WriteSigningKeyPair(const std::string& strPrivatePath, const std::string& strPublicPath, std::string& strError);

// The public key of the private key in PEM text.
bool PublisherKeyOfPrivatePem(const std::string& strPrivatePem, PublisherKey& key, std::string& strError);

// Signs ManifestBody(m) with the Ed25519 private key in PEM text into
// m.signature.
bool SignManifest(Manifest& m, const std::string& strPrivatePem, std::string& strError);

// The folders of a server tree.
struct ServerTree {
    std::string strProduct;  // the product folder: netsetup.lib and its parts
    std::string strDocs;
    std::string strDrivers;
    std::string ManifestPath() const;
    std::string CataloguePath() const;
};
ServerTree ServerTreeAt(const std::string& strRoot);

// The manifest of a server tree, not yet signed: the catalogue's bytes, each
// part it lists (read from the product folder under its part name, and
// checked against the catalogue's size and CRC-32), and every name the
// program asks the docs and drivers folders for that the tree holds (found
// as the maker's server finds it: as spelt, else ignoring letter case).
// false with strError when the catalogue cannot be read or is damaged, or a
// part is missing or does not match the catalogue.
bool DescribeServerTree(const ServerTree& tree, Manifest& m, std::string& strError);

// Writes the text to strPath by way of a temporary file beside it, so that a
// server never serves half a manifest.
bool WriteManifestFile(const std::string& strPath, const std::string& strText, std::string& strError);

// A file found as the maker's server finds it: strFolder/strName as spelt,
// else the one file in strFolder whose name differs only in ASCII letter
// case. Empty when there is none.
std::string FindServerFile(const std::string& strFolder, const std::string& strName);
