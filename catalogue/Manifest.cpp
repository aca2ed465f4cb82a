// Reading, writing and checking the signed manifest netsetup.lib.sig.
//
// The manifest comes from the network like the catalogue. The reader walks
// it field by field with a cursor that never passes the end of the bytes,
// accepts exactly one spelling of each field (so that what it accepts
// is what ManifestBody writes again), and bounds every count by the limits
// of the format before it stores anything.
#include "catalogue/Manifest.h"

#include "catalogue/Catalogue.h"
#include "platform/system/Ascii.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kMagic = "DOREVID-MANIFEST ";
constexpr int64_t kMaxPartSize = 2147483647;
constexpr int64_t kMaxFileSize = INT64_MAX;
constexpr size_t kMaxParts = CATALOGUE_MAX_BYTES / CATALOGUE_ENTRY_BYTES;

// Every check on the manifest's bytes goes through this: a field that is
// not as the format writes it ends the reading.
#define MANIFEST_CHECK(expr)              \
    do {                                  \
        if (!(expr))                      \
            return MANIFEST_MALFORMED;    \
    } while (0)

const char* FolderWord(ManifestFolder nFolder)
{
    return nFolder == ManifestFolder::Docs ? "docs" : "drivers";
}

// A cursor over the manifest's bytes.
class CReader {
public:
    CReader(const unsigned char* p, size_t n) : m_p(reinterpret_cast<const char*>(p)), m_n(p ? n : 0) {}

    size_t Offset() const { return m_at; }
    bool AtEnd() const { return m_at == m_n; }

    // The text up to the next space or line end, which it does not take;
    // empty when the cursor is at one of them, or at the end.
    std::string_view Field()
    {
        const size_t nStart = m_at;
        while (m_at < m_n && m_p[m_at] != ' ' && m_p[m_at] != '\n')
            ++m_at;
        return {m_p + nStart, m_at - nStart};
    }
    // Takes ch if it is next.
    bool Take(char ch)
    {
        if (m_at >= m_n || m_p[m_at] != ch)
            return false;
        ++m_at;
        return true;
    }
    // Whether the next bytes are s, without taking them.
    bool StartsWith(std::string_view s) const
    {
        return m_n - m_at >= s.size() && std::memcmp(m_p + m_at, s.data(), s.size()) == 0;
    }

private:
    const char* m_p;
    size_t m_n;
    size_t m_at = 0;
};

// Decimal without leading zeros, at most nMax.
bool ParseSize(std::string_view s, int64_t nMax, int64_t& n)
{
    if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0'))
        return false;
    uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > static_cast<uint64_t>(nMax))
        return false;
    n = static_cast<int64_t>(v);
    return true;
}

// Exactly 2 * nBytes lower-case hexadecimal digits.
bool ParseHex(std::string_view s, unsigned char* p, size_t nBytes)
{
    if (s.size() != 2 * nBytes)
        return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < nBytes; ++i) {
        const int hi = digit(s[2 * i]);
        const int lo = digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        p[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

bool IsNameOfTheFormat(std::string_view s)
{
    if (s.empty() || s.size() > MANIFEST_MAX_NAME || s == "." || s == "..")
        return false;
    for (const char c : s)
        if (c <= ' ' || c > '~' || c == '/' || c == '\\')
            return false;
    return true;
}

std::string SizeText(int64_t n)
{
    return std::to_string(n);
}

}  // namespace

bool ParseManifestSerial(std::string_view s, uint64_t& n)
{
    if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0'))
        return false;
    uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    n = v;
    return true;
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (H. Hinnant's civil-days algorithms).
int64_t DaysOfDate(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void DateOfDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

unsigned DaysInMonth(int64_t y, unsigned m)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool bLeap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && bLeap ? 29 : kDays[m - 1];
}

}  // namespace

std::string ManifestTimeText(int64_t nSeconds)
{
    const int64_t nClamped = nSeconds < 0 ? 0 : nSeconds > MANIFEST_MAX_TIME ? MANIFEST_MAX_TIME : nSeconds;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    DateOfDays(nClamped / 86400, y, m, d);
    const int64_t s = nClamped % 86400;
    char sz[32];
    std::snprintf(sz, sizeof sz, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(y), m, d,
                  static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return sz;
}

bool ParseManifestTime(std::string_view s, int64_t& nSeconds)
{
    // YYYY-MM-DDTHH:MM:SSZ, every digit where the pattern has one.
    constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:ddZ";
    if (s.size() != kPattern.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool bDigit = s[i] >= '0' && s[i] <= '9';
        if (kPattern[i] == 'd' ? !bDigit : s[i] != kPattern[i])
            return false;
    }
    auto number = [&](size_t nAt, size_t nDigits) {
        int v = 0;
        for (size_t i = nAt; i < nAt + nDigits; ++i)
            v = v * 10 + (s[i] - '0');
        return v;
    };
    const int y = number(0, 4), mo = number(5, 2), d = number(8, 2);
    const int h = number(11, 2), mi = number(14, 2), se = number(17, 2);
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > static_cast<int>(DaysInMonth(y, static_cast<unsigned>(mo))) ||
        h > 23 || mi > 59 || se > 59)
        return false;
    nSeconds = DaysOfDate(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + se;
    return true;
}

const char* ManifestResultText(int nResult)
{
    switch (nResult) {
    case MANIFEST_OK: return "signed by the publisher";
    case MANIFEST_MALFORMED: return "not a manifest, or a damaged one";
    case MANIFEST_UNKNOWN_VERSION: return "a manifest of a version this program does not read";
    case MANIFEST_BAD_SIGNATURE: return "not signed with the publisher's key";
    case MANIFEST_OTHER_CATALOGUE: return "signed for another catalogue";
    default: return "not checked";
    }
}

const ManifestFile* Manifest::FindFile(ManifestFolder nFolder, const std::string& strName) const
{
    const ManifestFile* pFolded = nullptr;
    int nFolded = 0;
    for (const ManifestFile& f : files) {
        if (f.nFolder != nFolder)
            continue;
        if (f.strName == strName)
            return &f;
        if (AsciiEqualNoCase(f.strName, strName)) {
            pFolded = &f;
            ++nFolded;
        }
    }
    return nFolded == 1 ? pFolded : nullptr;
}

namespace {

ManifestResult ReadManifest(const unsigned char* p, size_t n, Manifest& out, size_t* pnSignedBytes)
{
    MANIFEST_CHECK(p != nullptr && n <= MANIFEST_MAX_BYTES);
    CReader in(p, n);

    // DOREVID-MANIFEST VERSION: a later version is told apart from damage.
    MANIFEST_CHECK(in.StartsWith(kMagic));
    in.Field();
    MANIFEST_CHECK(in.Take(' '));
    int64_t nVersion = 0;
    const std::string_view version = in.Field();
    MANIFEST_CHECK(ParseSize(version, INT32_MAX, nVersion));
    if (nVersion != MANIFEST_VERSION && nVersion != MANIFEST_VERSION_1)
        return MANIFEST_UNKNOWN_VERSION;
    MANIFEST_CHECK(in.Take('\n'));
    out.nVersion = static_cast<int>(nVersion);

    if (out.nVersion == MANIFEST_VERSION) {
        // serial SERIAL, then expires TIME: one of each, in this place.
        MANIFEST_CHECK(in.Field() == "serial" && in.Take(' '));
        MANIFEST_CHECK(ParseManifestSerial(in.Field(), out.nSerial) && in.Take('\n'));
        MANIFEST_CHECK(in.Field() == "expires" && in.Take(' '));
        MANIFEST_CHECK(ParseManifestTime(in.Field(), out.nExpires) && in.Take('\n'));
    }

    // catalogue SIZE SHA256
    MANIFEST_CHECK(in.Field() == "catalogue" && in.Take(' '));
    MANIFEST_CHECK(ParseSize(in.Field(), static_cast<int64_t>(CATALOGUE_MAX_BYTES), out.nCatalogueSize));
    MANIFEST_CHECK(in.Take(' ') && ParseHex(in.Field(), out.catalogueSha.data(), SHA256_BYTES) && in.Take('\n'));

    // part SIZE SHA256, then file FOLDER NAME SIZE SHA256, then the signature.
    std::set<std::pair<ManifestFolder, std::string>> seen;
    for (;;) {
        const size_t nLineStart = in.Offset();
        const std::string_view keyword = in.Field();
        if (keyword == "part") {
            MANIFEST_CHECK(out.files.empty());  // parts come first
            MANIFEST_CHECK(out.parts.size() < kMaxParts);
            ManifestPart part;
            MANIFEST_CHECK(in.Take(' ') && ParseSize(in.Field(), kMaxPartSize, part.nSize));
            MANIFEST_CHECK(in.Take(' ') && ParseHex(in.Field(), part.sha.data(), SHA256_BYTES) && in.Take('\n'));
            out.parts.push_back(part);
        } else if (keyword == "file") {
            MANIFEST_CHECK(out.files.size() < MANIFEST_MAX_FILES);
            ManifestFile file;
            MANIFEST_CHECK(in.Take(' '));
            const std::string_view folder = in.Field();
            MANIFEST_CHECK(folder == "docs" || folder == "drivers");
            file.nFolder = folder == "docs" ? ManifestFolder::Docs : ManifestFolder::Drivers;
            MANIFEST_CHECK(in.Take(' '));
            const std::string_view name = in.Field();
            MANIFEST_CHECK(IsNameOfTheFormat(name));
            file.strName.assign(name);
            MANIFEST_CHECK(in.Take(' ') && ParseSize(in.Field(), kMaxFileSize, file.nSize));
            MANIFEST_CHECK(in.Take(' ') && ParseHex(in.Field(), file.sha.data(), SHA256_BYTES) && in.Take('\n'));
            MANIFEST_CHECK(seen.insert({file.nFolder, file.strName}).second);
            out.files.push_back(std::move(file));
        } else if (keyword == "signature") {
            MANIFEST_CHECK(in.Take(' '));
            MANIFEST_CHECK(ParseHex(in.Field(), out.signature.data(), out.signature.size()));
            MANIFEST_CHECK(in.Take('\n') && in.AtEnd());
            if (pnSignedBytes)
                *pnSignedBytes = nLineStart;
            return MANIFEST_OK;
        } else {
            return MANIFEST_MALFORMED;
        }
    }
}

}  // namespace

ManifestResult ParseManifest(const unsigned char* p, size_t n, Manifest& out, size_t* pnSignedBytes)
{
    // Read into a manifest of its own, so that a failure leaves out empty
    // rather than holding the lines before the damage.
    Manifest m;
    size_t nSigned = 0;
    const ManifestResult nResult = ReadManifest(p, n, m, &nSigned);
    out = nResult == MANIFEST_OK ? std::move(m) : Manifest{};
    if (nResult == MANIFEST_OK && pnSignedBytes)
        *pnSignedBytes = nSigned;
    return nResult;
}

std::string ManifestBody(const Manifest& m)
{
    const bool bVersion2 = m.nVersion == MANIFEST_VERSION;
    std::string s = std::string(kMagic) + std::to_string(bVersion2 ? MANIFEST_VERSION : MANIFEST_VERSION_1) + "\n";
    if (bVersion2) {
        s += "serial " + std::to_string(m.nSerial) + "\n";
        s += "expires " + ManifestTimeText(m.nExpires) + "\n";
    }
    s += "catalogue " + SizeText(m.nCatalogueSize) + " " + HexText(m.catalogueSha) + "\n";
    for (const ManifestPart& part : m.parts)
        s += "part " + SizeText(part.nSize) + " " + HexText(part.sha) + "\n";
    for (const ManifestFile& file : m.files)
        s += std::string("file ") + FolderWord(file.nFolder) + " " + file.strName + " " + SizeText(file.nSize) + " " +
             HexText(file.sha) + "\n";
    return s;
}

std::string ManifestText(const Manifest& m)
{
    return ManifestBody(m) + "signature " + HexText(m.signature.data(), m.signature.size()) + "\n";
}

ManifestResult CheckManifest(const unsigned char* p, size_t n, const PublisherKey& key,
                             const unsigned char* pCatalogue, size_t nCatalogue, Manifest& out)
{
    Manifest m;
    size_t nSigned = 0;
    if (const ManifestResult nResult = ParseManifest(p, n, m, &nSigned); nResult != MANIFEST_OK)
        return nResult;
    if (!VerifyEd25519(key, p, nSigned, m.signature.data()))
        return MANIFEST_BAD_SIGNATURE;

    // Signed; now for this catalogue? Its bytes, and then its entries as the
    // program decodes them, one part line each, of the entry's size.
    if (pCatalogue == nullptr || m.nCatalogueSize != static_cast<int64_t>(nCatalogue) ||
        Sha256Of(pCatalogue, nCatalogue) != m.catalogueSha)
        return MANIFEST_OTHER_CATALOGUE;
    CatalogueContents contents;
    if (!DecodeCatalogue(pCatalogue, nCatalogue, contents) || contents.entries.size() != m.parts.size())
        return MANIFEST_OTHER_CATALOGUE;
    for (size_t i = 0; i < m.parts.size(); ++i)
        if (contents.entries[i].nSize != m.parts[i].nSize)
            return MANIFEST_OTHER_CATALOGUE;
    out = std::move(m);
    return MANIFEST_OK;
}
