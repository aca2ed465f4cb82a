// Keys, the manifest of a server tree and its signature.
#include "publish/ManifestWriter.h"
#include "checksum/OpenSslPtr.h"

#include "catalogue/Catalogue.h"
#include "checksum/Crc32.h"
#include "checksum/Sha256.h"
#include "items/Items.h"
#include "platform/system/Ascii.h"
#include "platform/system/SafeFiles.h"
#include "platform/system/StdFile.h"
#include "res/Resources.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Makes Ed25519 keys, describes a server tree as a manifest and signs it. DescribeServerTree
// checks the files on disk against the catalogue and fills the Manifest with sizes and SHA-256
// digests. SignManifest then signs the text ManifestBody makes of it, so it must come after the
// description is complete. WriteManifestFile stores whatever text it is given. Keys travel as PEM
// text and pass through ReadPrivateKey before use. Functions that can fail return false or null
// and give the reason in strError.
std::string BioText(BIO* pBio)
{
    char* p = nullptr;
    const long n = BIO_get_mem_data(pBio, &p);
    return n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
}

PkeyPtr ReadPrivateKey(const std::string& strPem, std::string& strError)
{
    // BIO_new_mem_buf takes the length as an int, and a negative one would make it look for a
    // terminating zero instead.
    if (strPem.size() > INT_MAX) {
        strError = "too long for a key";
        return nullptr;
    }
    BioPtr pBio(BIO_new_mem_buf(strPem.data(), static_cast<int>(strPem.size())));
    PkeyPtr pKey(pBio ? PEM_read_bio_PrivateKey(pBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!pKey) {
        strError = "not a PEM private key (an encrypted one is not read)";
        return nullptr;
    }
    // A PEM file may hold another kind of key, such as RSA. The signature and raw public key below
    // have the fixed sizes of Ed25519, so other kinds are turned away here.
    if (EVP_PKEY_get_id(pKey.get()) != EVP_PKEY_ED25519) {
        strError = "not an Ed25519 key";
        return nullptr;
    }
    return pKey;
}

bool ReadWhole(const std::string& strPath, std::string& out)
{
    FilePtr pFile(std::fopen(strPath.c_str(), "rb"));
    if (!pFile)
        return false;
    out.clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pFile.get())) > 0)
        out.append(buffer, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart, so a file read
    // halfway is not taken for a whole one.
    return !std::ferror(pFile.get());
}

// Size, SHA-256 and CRC-32 of a file, read once.
bool DigestFile(const std::string& strPath, int64_t& nSize, Sha256Digest& sha, uint32_t& crc)
{
    FilePtr pFile(std::fopen(strPath.c_str(), "rb"));
    if (!pFile)
        return false;
    CSha256 digest;
    auto pBuffer = std::make_unique_for_overwrite<unsigned char[]>(1 << 20);
    nSize = 0;
    crc = 0;
    size_t n;
    while ((n = std::fread(pBuffer.get(), 1, 1 << 20, pFile.get())) > 0) {
        digest.Update(pBuffer.get(), n);
        crc = Crc32Update(n, pBuffer.get(), crc);
        nSize += static_cast<int64_t>(n);
    }
    sha = digest.Final();
    return !std::ferror(pFile.get());
}

// An unknown id gives an empty string, because a std::string must not be built from a null
// pointer.
std::string Resource(unsigned nID)
{
    const char* psz = FindStringResource(nID);
    return psz ? psz : "";
}

}  // namespace

// ---------------------------------------------------------------- Keys

bool MakeSigningKeyPair(std::string& strPrivatePem, std::string& strPublicPem, std::string& strError)
{
    PkeyPtr pKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    BioPtr pPrivate(BIO_new(BIO_s_mem()));
    BioPtr pPublic(BIO_new(BIO_s_mem()));
    // The three pointers are tested first, so the PEM writers do not run on null. The private key
    // is written without a cipher, thus unencrypted.
    if (!pKey || !pPrivate || !pPublic ||
        PEM_write_bio_PrivateKey(pPrivate.get(), pKey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(pPublic.get(), pKey.get()) != 1) {
        strError = "OpenSSL could not make an Ed25519 key";
        return false;
    }
    strPrivatePem = BioText(pPrivate.get());
    strPublicPem = BioText(pPublic.get());
    return true;
}

bool WriteSigningKeyPair(const std::string& strPrivatePath, const std::string& strPublicPath, std::string& strError)
{
    std::string strPrivate, strPublic;
    if (!MakeSigningKeyPair(strPrivate, strPublic, strError))
        return false;
    // An existing key, perhaps the only copy of one, is never replaced.
    struct stat st {};
    for (const std::string* pPath : {&strPrivatePath, &strPublicPath}) {
        if (::lstat(pPath->c_str(), &st) == 0) {
            strError = *pPath + ": " + std::strerror(EEXIST);
            return false;
        }
    }
    // Each key appears whole or not at all (the private one readable by its
    // owner alone from its creation); a pair that could not be written
    // whole leaves neither, so the next keygen is not blocked.
    strError = WriteWholeFile(strPrivatePath, strPrivate.data(), strPrivate.size(), 0600, false);
    if (!strError.empty())
        return false;
    strError = WriteWholeFile(strPublicPath, strPublic.data(), strPublic.size(), 0644, false);
    if (!strError.empty()) {
        ::unlink(strPrivatePath.c_str());
        return false;
    }
    return true;
}

bool PublisherKeyOfPrivatePem(const std::string& strPrivatePem, PublisherKey& key, std::string& strError)
{
    PkeyPtr pKey = ReadPrivateKey(strPrivatePem, strError);
    // n goes in as the room in key.raw and comes back as the length written. Both must agree for
    // the key to be accepted.
    size_t n = key.raw.size();
    if (!pKey || EVP_PKEY_get_raw_public_key(pKey.get(), key.raw.data(), &n) != 1 || n != key.raw.size()) {
        if (strError.empty())
            strError = "no public key in it";
        return false;
    }
    return true;
}

bool SignManifest(Manifest& m, const std::string& strPrivatePem, std::string& strError)
{
    PkeyPtr pKey = ReadPrivateKey(strPrivatePem, strError);
    if (!pKey)
        return false;
    // The signature covers exactly this text. A later change to m that alters ManifestBody makes
    // the signature invalid, so signing is the last step.
    const std::string strBody = ManifestBody(m);
    MdCtxPtr pCtx(EVP_MD_CTX_new());
    size_t n = m.signature.size();
    // The digest argument is null because Ed25519 does its own hashing, and the message has to be
    // handed over in a single EVP_DigestSign call.
    if (!pCtx || EVP_DigestSignInit(pCtx.get(), nullptr, nullptr, nullptr, pKey.get()) != 1 ||
        EVP_DigestSign(pCtx.get(), m.signature.data(), &n, reinterpret_cast<const unsigned char*>(strBody.data()),
                       strBody.size()) != 1 ||
        n != m.signature.size()) {
        strError = "OpenSSL could not sign";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- Server tree

std::string ServerTree::ManifestPath() const
{
    return strProduct + "/" + MANIFEST_FILE_NAME;
}

std::string ServerTree::CataloguePath() const
{
    return strProduct + "/netsetup.lib";
}

ServerTree ServerTreeAt(const std::string& strRoot)
{
    // The values are matched by position, so their order (product, docs, drivers) must follow the
    // fields of ServerTree.
    return {strRoot + "/" + Resource(IDS_PRODUCT_FOLDER), strRoot + "/" + Resource(IDS_DOCS_FOLDER),
            strRoot + "/" + Resource(IDS_DRIVER_FOLDER)};
}

// An exact match wins. Otherwise the folder is searched without regard to ASCII case, and the name
// must be unambiguous: with SETUP.EXE and Setup.exe both present, setup.exe gives an empty string.
// A folder that cannot be opened gives the same.
std::string FindServerFile(const std::string& strFolder, const std::string& strName)
{
    std::error_code ec;
    const fs::path exact = fs::path(strFolder) / strName;
    if (fs::is_regular_file(exact, ec))
        return exact.string();
    std::string strFound;
    int nFound = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(strFolder, ec)) {
        if (entry.is_regular_file(ec) && AsciiEqualNoCase(entry.path().filename().string(), strName)) {
            strFound = entry.path().string();
            ++nFound;
        }
    }
    return nFound == 1 ? strFound : std::string();
}

bool DescribeServerTree(const ServerTree& tree, Manifest& m, std::string& strError)
{
    // Starts from an empty manifest, so nothing of an earlier description or signature remains.
    // After a failure m may be partly filled and should not be used.
    m = Manifest{};
    std::string strCatalogue;
    if (!ReadWhole(tree.CataloguePath(), strCatalogue)) {
        strError = tree.CataloguePath() + ": cannot be read";
        return false;
    }
    CatalogueContents contents;
    const auto* pBytes = reinterpret_cast<const unsigned char*>(strCatalogue.data());
    // The size is checked before decoding. The checksum needs its own test, as DecodeCatalogue
    // reports it separately from its result.
    if (strCatalogue.size() > CATALOGUE_MAX_BYTES || !DecodeCatalogue(pBytes, strCatalogue.size(), contents) ||
        !contents.ChecksumOk()) {
        strError = tree.CataloguePath() + ": not a catalogue the program reads";
        return false;
    }
    m.nCatalogueSize = static_cast<int64_t>(strCatalogue.size());
    m.catalogueSha = Sha256Of(strCatalogue.data(), strCatalogue.size());

    for (const CatalogueEntry& e : contents.entries) {
        const std::string strPath = FindServerFile(tree.strProduct, e.szPartName);
        ManifestPart part;
        uint32_t crc = 0;
        if (!IsSafeFileName(e.szPartName) || strPath.empty() || !DigestFile(strPath, part.nSize, part.sha, crc)) {
            strError = tree.strProduct + "/" + e.szPartName + ": the part cannot be read";
            return false;
        }
        // The digests come from the files on disk, so a part that differs from its catalogue entry
        // must stop the work; otherwise the manifest and the catalogue would describe different
        // data.
        if (part.nSize != e.nSize || crc != e.dwCrc32) {
            strError = strPath + ": does not match the catalogue's size and CRC-32";
            return false;
        }
        // No name is stored with the part. Parts are added in catalogue order, so the position
        // links a part to its entry.
        m.parts.push_back(part);
    }

    for (const DownloadItemInfo& item : g_downloadItems) {
        // The product's own files are already covered by the catalogue parts above.
        if (item.nKind == ItemKind::Product)
            continue;
        const bool bDocs = item.nKind == ItemKind::Manual;
        for (const std::string& strName : ItemServerNames(item)) {
            const std::string strPath = FindServerFile(bDocs ? tree.strDocs : tree.strDrivers, strName);
            if (strPath.empty())
                continue;  // not on this server; the program will find it missing too
            ManifestFile file;
            file.nFolder = bDocs ? ManifestFolder::Docs : ManifestFolder::Drivers;
            // This is the name from the item list, not the spelling found on disk, which may
            // differ in case.
            file.strName = strName;
            uint32_t crc = 0;
            // Unlike a missing file, one that is there but cannot be read is an error.
            if (!DigestFile(strPath, file.nSize, file.sha, crc)) {
                strError = strPath + ": cannot be read";
                return false;
            }
            m.files.push_back(std::move(file));
        }
    }
    return true;
}

bool WriteManifestFile(const std::string& strPath, const std::string& strText, std::string& strError)
{
    if (!WriteWholeFile(strPath, strText.data(), strText.size()).empty()) {
        strError = strPath + ": cannot be written";
        return false;
    }
    return true;
}
