// The signed manifest's building blocks: SHA-256 and the Ed25519 check over
// OpenSSL against published test vectors, the reader of the format with a
// table of damaged manifests, the check against the key and the catalogue,
// the parts' digests taken on worker threads, and the CRC forging the
// manifest exists to defeat.
#include "catalogue/Manifest.h"
#include "checksum/PartDigestReader.h"
#include "checksum/PublisherKey.h"
#include "checksum/Sha256.h"
#include "publish/CatalogueWriter.h"
#include "publish/ManifestWriter.h"

#include "CrcForge.h"
#include "TestFiles.h"
#include "TestPublisher.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using testsupport::TestPublisher;

namespace {

// Takes two digits for each byte, so "d75a" gives 0xd7, 0x5a. An odd last digit is dropped, and
// std::stoi throws on a pair such as "zz".
std::vector<unsigned char> FromHex(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

const unsigned char* U(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// ---------------------------------------------------------------- SHA-256

TEST(Sha256, MatchesThePublishedValues)
{
    // FIPS 180-2, appendix B, and the digest of nothing.
    const struct {
        std::string message;
        const char* pszDigest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexText(Sha256Of(c.message.data(), c.message.size())), c.pszDigest) << c.message.size() << " bytes";
}

// A digest must not depend on where the pieces given to Update end, although SHA-256 works in
// blocks of 64 bytes. Twenty rounds cut the same 300000 bytes differently, and the fixed seeds
// make a failure repeatable.
TEST(Sha256, PiecesAtRandomSplitsGiveTheDigestOfTheWhole)
{
    const std::string data = testfiles::RandomBytes(300000, 7);
    const Sha256Digest whole = Sha256Of(data.data(), data.size());
    std::mt19937 rng(11);
    CSha256 sha;  // one object, reset between rounds, as the verification uses it
    for (int round = 0; round < 20; ++round) {
        sha.Reset();
        for (size_t at = 0; at < data.size();) {
            // A piece is 0 to 69999 bytes, cut to what is left: at 299990 it is at most 10. A
            // piece of 0 only costs another turn of the loop, and checks that an empty Update
            // leaves the digest alone.
            const size_t n = std::min<size_t>(rng() % 70000, data.size() - at);
            sha.Update(data.data() + at, n);
            at += n;
        }
        EXPECT_EQ(sha.Final(), whole) << "round " << round;
    }
}

// ---------------------------------------------------------------- Keys and signatures

TEST(PublisherKey, VerifiesTheRfc8032Vector)
{
    // RFC 8032, section 7.1, test 1: the empty message.
    PublisherKey key;
    // 64 digits give the 32 bytes of a raw Ed25519 key. std::copy below checks no bounds, so the
    // count has to fit key.raw.
    const std::vector<unsigned char> raw = FromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    std::copy(raw.begin(), raw.end(), key.raw.begin());
    std::vector<unsigned char> signature = FromHex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
        "655141438e7a100b");
    EXPECT_TRUE(VerifyEd25519(key, nullptr, 0, signature.data()));
    signature[5] ^= 0x01;
    EXPECT_FALSE(VerifyEd25519(key, nullptr, 0, signature.data()));
}

TEST(PublisherKey, SignatureHoldsOnlyForItsKeyAndItsMessage)
{
    const TestPublisher publisher, other;
    Manifest m;
    // With no parts or files, the digest on the catalogue line is the last thing before the
    // signature line; the edit below depends on that.
    m.nCatalogueSize = 3;
    const std::string text = publisher.Sign(m);
    Manifest parsed;
    // Receives the length of the text ahead of the signature line. Only those bytes are signed, so
    // verification must be given nSigned and not text.size().
    size_t nSigned = 0;
    ASSERT_EQ(ParseManifest(U(text), text.size(), parsed, &nSigned), MANIFEST_OK);
    EXPECT_TRUE(VerifyEd25519(publisher.Key(), U(text), nSigned, parsed.signature.data()));
    EXPECT_FALSE(VerifyEd25519(other.Key(), U(text), nSigned, parsed.signature.data()));
    std::string changed = text;
    // nSigned - 1 is the line's newline and nSigned - 2 its last digit. The changed text goes
    // straight to the signature check without being parsed, so it need not stay valid hexadecimal:
    // 'a' becomes a backquote.
    changed[nSigned - 2] ^= 0x01;  // a digit of the catalogue's digest
    EXPECT_FALSE(VerifyEd25519(publisher.Key(), U(changed), nSigned, parsed.signature.data()));
}

TEST(PublisherKey, ReadsEd25519PublicKeysOnly)
{
    const TestPublisher publisher;
    PublisherKey key;
    std::string strError;
    EXPECT_TRUE(ReadPublisherKeyPem(publisher.PublicPem(), key, strError)) << strError;
    EXPECT_EQ(key, publisher.Key());

    // An RSA public key, the private key alone, and no key at all.
    EVP_PKEY* pRsa = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(1024));
    ASSERT_NE(pRsa, nullptr);
    BIO* pBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(pBio, pRsa);
    char* p = nullptr;
    const long nRsa = BIO_get_mem_data(pBio, &p);
    // BIO_get_mem_data points into the BIO's own buffer, so the text is copied out before BIO_free
    // releases it.
    const std::string strRsa(p, static_cast<size_t>(nRsa));
    BIO_free(pBio);
    EVP_PKEY_free(pRsa);

    // Each row is refused for a reason the message must name. The last one keeps 60 characters:
    // the 27 of the BEGIN line with its newline, then 33 of the base64 text, with no END line.
    const struct {
        const char* pszName;
        std::string strPem;
        const char* pszError;
    } refused[] = {
        {"RSA key", strRsa, "not ED25519"},
        {"private key only", publisher.PrivatePem(), "not a PEM public key"},
        {"text", "not a key\n", "not a PEM public key"},
        {"cut short", publisher.PublicPem().substr(0, 60), "not a PEM public key"},
    };
    for (const auto& c : refused) {
        // Emptied so that a message left by an earlier row cannot satisfy the search below.
        strError.clear();
        EXPECT_FALSE(ReadPublisherKeyPem(c.strPem, key, strError)) << c.pszName;
        EXPECT_NE(strError.find(c.pszError), std::string::npos) << c.pszName << ": " << strError;
    }
}

// ---------------------------------------------------------------- Reading the format

// A catalogue of three parts and a manifest for it with two single files.
struct Sample {
    // Member initialisers run before the constructor's body, which joins these parts. Different
    // seeds keep the two 5000-byte parts apart, so a mix-up shows in their digests.
    std::vector<std::string> parts = {testfiles::RandomBytes(5000, 1), testfiles::RandomBytes(5000, 2), testfiles::RandomBytes(1234, 3)};
    std::string strCatalogue;
    Manifest manifest;
    Sample()
    {
        std::vector<CatalogueEntry> entries;
        const std::string data = parts[0] + parts[1] + parts[2];
        // Cutting the 11234 bytes every 5000 gives 5000, 5000 and 1234 again, so the catalogue's
        // entries line up with the parts vector that Describe receives.
        for (const FilePart& part : SplitIntoParts("qddata.z", data.data(), data.size(), 5000))
            entries.push_back(part.entry);
        const std::vector<unsigned char> bytes = BuildCatalogue(entries);
        strCatalogue.assign(bytes.begin(), bytes.end());
        // Assigns the whole manifest, so it has to come before the AddFile calls; files added
        // earlier would be lost.
        manifest = TestPublisher::Describe(strCatalogue, parts);
        TestPublisher::AddFile(manifest, ManifestFolder::Docs, "manual_E.pdf", "%PDF manual");
        // The content is 9 bytes long, and other tests search for that size as "gbndLT.exe 9 " to
        // edit it.
        TestPublisher::AddFile(manifest, ManifestFolder::Drivers, "gbndLT.exe", "MZ driver");
    }
};

// Edits the first match only. A missing match is reported and the text comes back unedited, so a
// damage row cannot quietly test an undamaged manifest.
std::string Replace(std::string s, const std::string& from, const std::string& to)
{
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

TEST(ManifestFormat, WrittenOutAgainGivesTheSignedBytes)
{
    const TestPublisher publisher;
    const Sample sample;
    const std::string text = publisher.Sign(sample.manifest);
    Manifest parsed;
    size_t nSigned = 0;
    ASSERT_EQ(ParseManifest(U(text), text.size(), parsed, &nSigned), MANIFEST_OK);
    // Text to structure and back must give the same bytes, because the signature covers the text
    // and not the parsed values.
    EXPECT_EQ(ManifestText(parsed), text);
    EXPECT_EQ(ManifestBody(parsed), text.substr(0, nSigned));
    EXPECT_EQ(text.substr(nSigned, 10), "signature ");
    ASSERT_EQ(parsed.parts.size(), 3u);
    EXPECT_EQ(parsed.parts[2].nSize, 1234);
    EXPECT_EQ(parsed.parts[1].sha, Sha256Of(sample.parts[1].data(), 5000));
    ASSERT_EQ(parsed.files.size(), 2u);
    EXPECT_EQ(parsed.files[1].strName, "gbndLT.exe");
    EXPECT_EQ(parsed.files[1].nFolder, ManifestFolder::Drivers);
    // Its opening lines, as the header comment documents them.
    EXPECT_EQ(text.rfind("DOREVID-MANIFEST 1\ncatalogue " + std::to_string(sample.strCatalogue.size()) + " ", 0), 0u);
}

TEST(ManifestFormat, EveryDamageIsRefused)
{
    const TestPublisher publisher;
    const std::string good = publisher.Sign(Sample().manifest);
    const std::string partLine = good.substr(good.find("part "), good.find('\n', good.find("part ")) - good.find("part ") + 1);
    const std::string fileLine = good.substr(good.find("file docs"), good.find('\n', good.find("file docs")) - good.find("file docs") + 1);
    const std::string signatureHex = good.substr(good.find("signature ") + 10, 128);
    const struct {
        const char* pszName;
        std::string text;
        ManifestResult nExpected;
    } cases[] = {
        {"nothing", "", MANIFEST_MALFORMED},
        {"another format", "PK\x03\x04" + good, MANIFEST_MALFORMED},
        {"later version", Replace(good, "MANIFEST 1\n", "MANIFEST 3\n"), MANIFEST_UNKNOWN_VERSION},
        {"version with a leading zero", Replace(good, "MANIFEST 1\n", "MANIFEST 01\n"), MANIFEST_MALFORMED},
        {"CR LF line ends", Replace(good, "MANIFEST 1\n", "MANIFEST 1\r\n"), MANIFEST_MALFORMED},
        {"two blanks", Replace(good, "part ", "part  "), MANIFEST_MALFORMED},
        {"capital hexadecimal", Replace(good, signatureHex, [&] {
             std::string s = signatureHex;
             for (char& c : s)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return s;
         }()), MANIFEST_MALFORMED},
        {"size with a leading zero", Replace(good, "part 5000 ", "part 05000 "), MANIFEST_MALFORMED},
        {"part larger than a catalogue entry can be", Replace(good, "part 1234 ", "part 2147483648 "),
         MANIFEST_MALFORMED},
        {"size beyond 64 bits", Replace(good, "gbndLT.exe 9 ", "gbndLT.exe 99999999999999999999 "),
         MANIFEST_MALFORMED},
        {"short digest", Replace(good, partLine, partLine.substr(0, partLine.size() - 2) + "\n"), MANIFEST_MALFORMED},
        {"part after a file", Replace(good, fileLine, fileLine + partLine), MANIFEST_MALFORMED},
        {"file twice", Replace(good, fileLine, fileLine + fileLine), MANIFEST_MALFORMED},
        {"unknown folder", Replace(good, "file docs", "file fonts"), MANIFEST_MALFORMED},
        {"name leaving the folder", Replace(good, "manual_E.pdf", "../x.pdf"), MANIFEST_MALFORMED},
        {"name of the folder above", Replace(good, "manual_E.pdf", ".."), MANIFEST_MALFORMED},
        {"name with a control byte", Replace(good, "manual_E.pdf", "manual\x01.pdf"), MANIFEST_MALFORMED},
        {"unknown line", Replace(good, fileLine, "comment hello\n" + fileLine), MANIFEST_MALFORMED},
        {"no signature", good.substr(0, good.find("signature ")), MANIFEST_MALFORMED},
        {"short signature", Replace(good, signatureHex, signatureHex.substr(2)), MANIFEST_MALFORMED},
        {"bytes after the signature", good + "\n", MANIFEST_MALFORMED},
        {"longer than a manifest may be", Replace(good, fileLine, [&] {
             std::string lines;
             for (int i = 0; lines.size() <= MANIFEST_MAX_BYTES; ++i)
                 lines += "file docs m" + std::to_string(i) + ".pdf 1 " + std::string(64, 'a') + "\n";
             return lines;
         }()), MANIFEST_MALFORMED},
    };
    for (const auto& c : cases) {
        Manifest m;
        EXPECT_EQ(ParseManifest(U(c.text), c.text.size(), m), c.nExpected) << c.pszName;
    }
    // Cut anywhere, it is never a manifest.
    for (size_t n = 0; n < good.size(); ++n) {
        Manifest m;
        ASSERT_NE(ParseManifest(U(good), n, m), MANIFEST_OK) << "cut after " << n << " bytes";
    }
}

TEST(ManifestFormat, Version2CarriesASerialAndAnExpiryInTheirPlace)
{
    const TestPublisher publisher;
    Manifest m = Sample().manifest;
    m.nVersion = MANIFEST_VERSION;
    m.nSerial = UINT64_MAX;
    ASSERT_TRUE(ParseManifestTime("2000-02-29T23:59:59Z", m.nExpires));
    EXPECT_EQ(m.nExpires, 951868799);
    const std::string good = publisher.Sign(m);
    EXPECT_EQ(good.rfind("DOREVID-MANIFEST 2\nserial 18446744073709551615\nexpires 2000-02-29T23:59:59Z\ncatalogue ", 0),
              0u);
    Manifest parsed;
    ASSERT_EQ(ParseManifest(U(good), good.size(), parsed), MANIFEST_OK);
    EXPECT_EQ(parsed.nVersion, 2);
    EXPECT_EQ(parsed.nSerial, UINT64_MAX);
    EXPECT_EQ(parsed.nExpires, 951868799);
    EXPECT_EQ(ManifestText(parsed), good);
    // Version 1 reads as serial 0, no expiry, and writes as version 1.
    const std::string v1 = publisher.Sign(Sample().manifest);
    ASSERT_EQ(ParseManifest(U(v1), v1.size(), parsed), MANIFEST_OK);
    EXPECT_EQ(parsed.nVersion, 1);
    EXPECT_EQ(parsed.nSerial, 0u);
    EXPECT_EQ(ManifestText(parsed), v1);

    const std::string serial = "serial 18446744073709551615\n";
    const std::string expires = "expires 2000-02-29T23:59:59Z\n";
    const struct {
        const char* pszName;
        std::string text;
    } cases[] = {
        {"serial beyond 64 bits", Replace(good, serial, "serial 18446744073709551616\n")},
        {"serial with a leading zero", Replace(good, serial, "serial 01\n")},
        {"serial negative", Replace(good, serial, "serial -1\n")},
        {"no serial", Replace(good, serial, "")},
        {"no expiry", Replace(good, expires, "")},
        {"serial twice", Replace(good, serial, serial + serial)},
        {"expiry before the serial", Replace(good, serial + expires, expires + serial)},
        {"expiry after the catalogue", Replace(Replace(good, expires, ""), "signature ", expires + "signature ")},
        {"serial in a version 1 manifest", Replace(v1, "MANIFEST 1\n", "MANIFEST 1\n" + serial)},
        {"not a leap year", Replace(good, "2000-02-29", "1900-02-29")},
        {"February 30", Replace(good, "2000-02-29", "2000-02-30")},
        {"month 13", Replace(good, "2000-02-29", "2000-13-01")},
        {"before 1970", Replace(good, "2000-02-29", "1969-12-31")},
        {"hour 24", Replace(good, "T23:", "T24:")},
        {"leap second", Replace(good, ":59Z", ":60Z")},
        {"no zone", Replace(good, ":59Z\n", ":59\n")},
        {"another zone", Replace(good, ":59Z\n", ":59+01:00\n")},
        {"lower-case t", Replace(good, "29T23", "29t23")},
        {"date only", Replace(good, "2000-02-29T23:59:59Z", "2000-02-29")},
    };
    for (const auto& c : cases) {
        Manifest bad;
        EXPECT_EQ(ParseManifest(U(c.text), c.text.size(), bad), MANIFEST_MALFORMED) << c.pszName;
    }
    for (const char* psz : {"1970-01-01T00:00:00Z", "2024-02-29T12:00:00Z", "9999-12-31T23:59:59Z"}) {
        int64_t n = -1;
        ASSERT_TRUE(ParseManifestTime(psz, n)) << psz;
        EXPECT_EQ(ManifestTimeText(n), psz);
    }
}

// An exact spelling wins at once. Otherwise the name is matched without regard to case, within the
// asked folder only, and counts as found just when a single file fits: gbnd14.exe finds
// GBND14.EXE, while manual_e.pdf fits both Manual_E.pdf and MANUAL_E.PDF and finds none.
TEST(ManifestFormat, FileIsFoundAsSpeltElseIgnoringCase)
{
    Manifest m;
    TestPublisher::AddFile(m, ManifestFolder::Drivers, "gbndLT.exe", "one");
    TestPublisher::AddFile(m, ManifestFolder::Drivers, "gbndlt.exe", "two");
    TestPublisher::AddFile(m, ManifestFolder::Drivers, "GBND14.EXE", "three");
    TestPublisher::AddFile(m, ManifestFolder::Docs, "Manual_E.pdf", "four");
    TestPublisher::AddFile(m, ManifestFolder::Docs, "MANUAL_E.PDF", "five");
    const struct {
        ManifestFolder nFolder;
        const char* pszAsked;
        const char* pszFound;  // nullptr: none
    } cases[] = {
        {ManifestFolder::Drivers, "gbndLT.exe", "gbndLT.exe"},
        {ManifestFolder::Drivers, "gbndlt.exe", "gbndlt.exe"},
        {ManifestFolder::Drivers, "GBNDLT.EXE", nullptr},  // two spellings differ from it only in case
        {ManifestFolder::Drivers, "gbnd14.exe", "GBND14.EXE"},
        {ManifestFolder::Docs, "gbnd14.exe", nullptr},     // another folder's
        {ManifestFolder::Docs, "manual_e.pdf", nullptr},
        {ManifestFolder::Docs, "MANUAL_E.PDF", "MANUAL_E.PDF"},
    };
    for (const auto& c : cases) {
        const ManifestFile* pFound = m.FindFile(c.nFolder, c.pszAsked);
        EXPECT_EQ(pFound ? pFound->strName : std::string("(none)"), c.pszFound ? c.pszFound : "(none)") << c.pszAsked;
    }
}

// ---------------------------------------------------------------- Checked against key and catalogue

TEST(ManifestCheck, HoldsOnlyForThePublishersKeyAndThatCatalogue)
{
    const TestPublisher publisher, other;
    const Sample sample;
    const std::string good = publisher.Sign(sample.manifest);

    // The same catalogue with the last part one byte shorter: another
    // catalogue of other bytes.
    std::vector<CatalogueEntry> entries;
    const std::string data = sample.parts[0] + sample.parts[1] + sample.parts[2].substr(1);
    for (const FilePart& part : SplitIntoParts("qddata.z", data.data(), data.size(), 5000))
        entries.push_back(part.entry);
    const std::vector<unsigned char> otherBytes = BuildCatalogue(entries);
    const std::string strOther(otherBytes.begin(), otherBytes.end());
    // Signed for the right bytes, but with a part line too few.
    Manifest fewer = sample.manifest;
    // This copy is signed after the change, so its signature holds and only the comparison with
    // the catalogue can refuse it: two part lines against three entries.
    fewer.parts.pop_back();
    // Signed for the right bytes, but a part of another size.
    Manifest resized = sample.manifest;
    resized.parts[0].nSize = 4999;

    // The expected result shows which check a text gets as far as. A 9 changed to 8 still parses
    // and fails at the signature, a good manifest beside another catalogue passes the signature
    // and fails at the comparison, and half a text fails in parsing.
    const struct {
        const char* pszName;
        std::string text;
        std::string strCatalogue;
        ManifestResult nExpected;
    } cases[] = {
        {"as published", good, sample.strCatalogue, MANIFEST_OK},
        {"signed with another key", other.Sign(sample.manifest), sample.strCatalogue, MANIFEST_BAD_SIGNATURE},
        {"changed after signing", Replace(good, "gbndLT.exe 9 ", "gbndLT.exe 8 "), sample.strCatalogue,
         MANIFEST_BAD_SIGNATURE},
        {"for another catalogue", good, strOther, MANIFEST_OTHER_CATALOGUE},
        {"a part line short", publisher.Sign(fewer), sample.strCatalogue, MANIFEST_OTHER_CATALOGUE},
        {"a part of another size", publisher.Sign(resized), sample.strCatalogue, MANIFEST_OTHER_CATALOGUE},
        {"truncated", good.substr(0, good.size() / 2), sample.strCatalogue, MANIFEST_MALFORMED},
    };
    for (const auto& c : cases) {
        Manifest m;
        EXPECT_EQ(CheckManifest(U(c.text), c.text.size(), publisher.Key(), U(c.strCatalogue), c.strCatalogue.size(), m),
                  c.nExpected)
            << c.pszName;
    }
}

// ---------------------------------------------------------------- Digests on worker threads

TEST(PartDigestReader, GivesEachRangesDigestOnAnyNumberOfWorkers)
{
    const std::string dir = testfiles::MakeTempDir("dorevid-digests-");
    ASSERT_FALSE(dir.empty());
    const std::string data = testfiles::RandomBytes(3 * (1 << 20) + 777, 5);
    testfiles::WriteFile(dir + "/f", data);
    const int fd = ::open((dir + "/f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Parts of several chunks, one of none, and one that runs past the end.
    const std::vector<CPartDigestReader::Range> ranges = {
        {0, 1 << 20}, {1 << 20, (1 << 20) + 5}, {(2 << 20) + 5, 0}, {(2 << 20) + 5, 1 << 20},
    };
    for (int nWorkers : {0, 1, 2, 8}) {
        // The reader lives for one turn of the loop and so is gone before fd is closed. Zero
        // workers must still give every digest.
        CPartDigestReader reader(fd, ranges, nWorkers);
        // Asked for in another order than the workers take them.
        for (size_t i : {3u, 0u, 2u, 1u}) {
            const int64_t nOffset = ranges[i].nOffset;
            const int64_t nExpected = std::min<int64_t>(ranges[i].nLength, static_cast<int64_t>(data.size()) - nOffset);
            // Starts at a length no range can have, so a reader that leaves it unset is told apart
            // from the empty range's 0.
            int64_t nGot = -1;
            EXPECT_EQ(reader.Digest(i, &nGot), Sha256Of(data.data() + nOffset, static_cast<size_t>(nExpected)))
                << nWorkers << " workers, range " << i;
            EXPECT_EQ(nGot, nExpected) << nWorkers << " workers, range " << i;
        }
    }
    ::close(fd);
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------- The attack

TEST(CrcForge, KeepsSizeAndCrcWithOtherBytes)
{
    for (uint32_t seed = 0; seed < 8; ++seed) {
        const std::string original = testfiles::RandomBytes(100 + seed * 997, seed);
        const std::string forged = testsupport::ForgedPart(original, seed * 3);
        EXPECT_EQ(forged.size(), original.size());
        EXPECT_NE(forged, original);
        EXPECT_EQ(forged.substr(seed * 3, 4), "EVIL");
        // Comparing size and CRC-32 cannot tell these two parts apart, although their bytes
        // differ; the SHA-256 digest that a manifest carries for each part can.
        EXPECT_EQ(Crc32Update(forged.size(), forged.data(), 0), Crc32Update(original.size(), original.data(), 0));
    }
}

}  // namespace
