// Reader and writer of the Wine registry text format. The file comes from
// the user's Wine prefix, which other programs write, so the reader checks
// every character it consumes and refuses anything it does not understand.
#include "platform/system/RegistryFile.h"
#include "platform/system/Ascii.h"
#include "platform/system/LittleEndian.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Converts between registry text and a list of keys with typed values. Load reads a file into
// memory and passes it to Parse, which cuts it into lines, decodes names with ReadEscapedText and
// data with ReadValueData, and stores the result through SetValue; Write goes the other way. Text
// passes through UTF-16 in both directions, because the format's escapes and hex lists hold UTF-16
// units, while the values in memory hold UTF-8. Keys stay in file order in m_keys, and m_index
// finds them by lower-case path, so the two must change together.
constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
// user.reg of a busy prefix is a few megabytes; anything far larger is not one.
constexpr size_t kMaxFileSize = 256u * 1024u * 1024u;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Callers use a result of 0 or more as the test for a digit.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// ------------------------------------------------------------ UTF-8 / UTF-16

void AppendUtf8(std::string& out, unsigned cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC becomes E2 82 AC: the top 4 bits go into the first byte and 6 bits into each of
        // the next two.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr unsigned kReplacement = 0xFFFD;

// UTF-16 code units to UTF-8; a surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint16_t>& units)
{
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        const unsigned u = units[i];
        // A pair carries 20 bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. The second unit is consumed here too, hence the extra step of i.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// Decodes one UTF-8 sequence at s[i]; invalid input gives U+FFFD for one byte.
unsigned DecodeUtf8(std::string_view s, size_t& i)
{
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The first byte gives the length of the sequence and the smallest code point that needs that
    // length.
    size_t length = 0;
    unsigned cp = 0;
    unsigned minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // Checked before the following bytes are read, so a sequence cut off by the end of the text
    // never reads past it.
    if (i + length > s.size()) {
        ++i;
        return kReplacement;
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Only the first byte is skipped, so what follows is decoded afresh: E2 41 42 gives
            // U+FFFD, 'A', 'B'.
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses longer spellings than needed (C0 80 would be 0, below the minimum 0x80), values
    // beyond Unicode, and surrogates, which have no place in UTF-8.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return cp;
}

void AppendUtf16(std::vector<uint16_t>& units, unsigned cp)
{
    // The reverse of the pair arithmetic in Utf16ToUtf8: 0x1F600 less 0x10000 is 0xF600, which
    // splits into D83D and DE00. DecodeUtf8 returns nothing above 0x10FFFF, so the first unit
    // stays within DBFF.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
        units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        units.push_back(static_cast<uint16_t>(cp));
    }
}

std::vector<uint16_t> Utf8ToUtf16(std::string_view s)
{
    std::vector<uint16_t> units;
    size_t i = 0;
    // DecodeUtf8 moves i by at least one byte even on invalid input, so the loop ends.
    while (i < s.size())
        AppendUtf16(units, DecodeUtf8(s, i));
    return units;
}

// ------------------------------------------------------------ Reading

// Reads an escaped text from line[pos] up to the unescaped terminator and
// leaves pos after the terminator. False when the line ends first.
bool ReadEscapedText(std::string_view line, size_t& pos, char terminator, std::string& out)
{
    // Units are collected first and converted at the end, because a character above U+FFFF may be
    // written as two escapes, \xd83d\xde00, which only make sense together. On failure out is left
    // untouched.
    std::vector<uint16_t> units;
    while (pos < line.size()) {
        const char c = line[pos];
        // An escaped terminator never gets here, as the escape branch below consumes it along with
        // its backslash.
        if (c == terminator) {
            ++pos;
            out = Utf16ToUtf8(units);
            return true;
        }
        if (c != '\\') {
            AppendUtf16(units, DecodeUtf8(line, pos));
            continue;
        }
        ++pos;
        if (pos >= line.size())
            return false;
        const char e = line[pos++];
        switch (e) {
        case 'a': units.push_back(7); break;
        case 'b': units.push_back(8); break;
        case 'e': units.push_back(27); break;
        case 'f': units.push_back(12); break;
        case 'n': units.push_back(10); break;
        case 'r': units.push_back(13); break;
        case 't': units.push_back(9); break;
        case 'v': units.push_back(11); break;
        case 'x': {
            unsigned value = 0;
            int digits = 0;
            // At most four digits belong to the escape: \x00412 is 'A' followed by the character
            // '2'. Fewer are accepted, so \x41 is 'A' as well if no hex digit follows.
            while (digits < 4 && pos < line.size() && HexDigit(line[pos]) >= 0) {
                value = value * 16 + static_cast<unsigned>(HexDigit(line[pos++]));
                ++digits;
            }
            // With no digit after it, \x stands for the letter x.
            units.push_back(digits == 0 ? static_cast<uint16_t>('x') : static_cast<uint16_t>(value));
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                unsigned value = static_cast<unsigned>(e - '0');
                // Octal, up to three digits including the one already read: \101 is 'A'. The
                // largest, \777, is 511 and fits one unit.
                for (int digits = 1; digits < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++digits)
                    value = value * 8 + static_cast<unsigned>(line[pos++] - '0');
                units.push_back(static_cast<uint16_t>(value));
            } else {
                // "\\", "\"", "\[", "\]" and any other character stand for themselves.
                --pos;
                // The position was moved back so that a character of several bytes after the
                // backslash is decoded whole.
                AppendUtf16(units, DecodeUtf8(line, pos));
            }
            break;
        }
    }
    return false;
}

// Stops at maxDigits and leaves further digits to the caller, who then finds an unexpected
// character. With the limit of 8 used here the value cannot overflow 32 bits. False means there
// was no digit at all.
bool ReadHexNumber(std::string_view s, size_t& pos, int maxDigits, DWORD& value)
{
    value = 0;
    int digits = 0;
    while (digits < maxDigits && pos < s.size() && HexDigit(s[pos]) >= 0) {
        value = value * 16 + static_cast<DWORD>(HexDigit(s[pos++]));
        ++digits;
    }
    return digits > 0;
}

// "01,02,ff" (blanks allowed around the bytes, an empty list too).
bool ReadByteList(std::string_view s, std::vector<BYTE>& bytes)
{
    s = TrimBlanks(s);
    if (s.empty())
        return true;
    size_t pos = 0;
    for (;;) {
        while (pos < s.size() && IsBlank(s[pos]))
            ++pos;
        DWORD value = 0;
        // Two digits at most: "100" is read as 10, and the remaining 0 is refused because it is
        // not a comma.
        if (!ReadHexNumber(s, pos, 2, value))
            return false;
        bytes.push_back(static_cast<BYTE>(value));
        while (pos < s.size() && IsBlank(s[pos]))
            ++pos;
        if (pos == s.size())
            return true;
        if (s[pos] != ',')
            return false;
        ++pos;
        // A trailing comma before the end is how continued lines end.
        while (pos < s.size() && IsBlank(s[pos]))
            ++pos;
        if (pos == s.size())
            return true;
    }
}

// These types are kept in memory as UTF-8 text; data of the other types is kept as its raw bytes.
bool IsTextType(DWORD type)
{
    return type == 1 || type == 2 || type == 7;   // REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ
}

std::vector<BYTE> TextData(const std::string& text)
{
    // The quoted form does not show the terminating zero, so it is added here: "abc" becomes 4
    // bytes.
    std::vector<BYTE> data(text.begin(), text.end());
    data.push_back(0);
    return data;
}

// Text values written as hex(N) hold UTF-16LE, handed out as UTF-8.
std::vector<BYTE> Utf16BytesToData(const std::vector<BYTE>& bytes)
{
    // Unlike TextData this adds no zero, since the list spells out its own: 41 00 00 00 becomes
    // 'A' and a zero byte. An odd last byte is dropped.
    std::vector<uint16_t> units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(ReadLe16(&bytes[i]));
    const std::string text = Utf16ToUtf8(units);
    return std::vector<BYTE>(text.begin(), text.end());
}

// The data after "name=": a string, str(N):"...", dword:..., hex:..., hex(N):...
bool ReadValueData(std::string_view data, RegistryValue& value)
{
    data = TrimBlanks(data);
    size_t pos = 0;
    // Works on the enclosing pos, which must stand at the opening quote when it is called. Only
    // blanks may follow the closing quote.
    auto readQuoted = [&](DWORD type) {
        if (pos >= data.size() || data[pos] != '"')
            return false;
        ++pos;
        std::string text;
        if (!ReadEscapedText(data, pos, '"', text) || !TrimBlanks(data.substr(pos)).empty())
            return false;
        value.dwType = type;
        value.data = TextData(text);
        return true;
    };
    if (data.starts_with("\""))
        return readQuoted(1);
    if (data.starts_with("str(")) {
        pos = 4;
        // The type in the parentheses is hexadecimal, as StrTypePrefix writes it.
        DWORD type = 0;
        if (!ReadHexNumber(data, pos, 8, type) || !data.substr(pos).starts_with("):"))
            return false;
        pos += 2;
        return readQuoted(type);
    }
    if (data.starts_with("dword:")) {
        pos = 6;
        DWORD number = 0;
        if (!ReadHexNumber(data, pos, 8, number) || !TrimBlanks(data.substr(pos)).empty())
            return false;
        // The digits are written highest first but stored lowest byte first: dword:00000010
        // becomes 10 00 00 00.
        value.dwType = 4;
        value.data = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8), static_cast<BYTE>(number >> 16),
                      static_cast<BYTE>(number >> 24)};
        return true;
    }
    // Plain hex: means type 3, while hex(N): names its type. A hex(4) value keeps its bytes as
    // listed, whatever their number.
    DWORD type = 3;
    if (data.starts_with("hex:")) {
        pos = 4;
    } else if (data.starts_with("hex(")) {
        pos = 4;
        if (!ReadHexNumber(data, pos, 8, type) || !data.substr(pos).starts_with("):"))
            return false;
        pos += 2;
    } else {
        return false;
    }
    std::vector<BYTE> bytes;
    if (!ReadByteList(data.substr(pos), bytes))
        return false;
    value.dwType = type;
    // Only text types are converted; the bytes of other types would be damaged by it.
    value.data = IsTextType(type) ? Utf16BytesToData(bytes) : std::move(bytes);
    return true;
}

// ------------------------------------------------------------ Writing

void AppendEscaped(std::string& out, std::string_view text, std::string_view special)
{
    // Goes unit by unit, so a character above U+FFFF comes out as two escapes, which
    // ReadEscapedText joins again.
    for (const uint16_t unit : Utf8ToUtf16(text)) {
        if (unit >= 0x20 && unit < 0x7F) {
            const char c = static_cast<char>(unit);
            // The backslash is always escaped; special adds the delimiters of the place where the
            // text goes, brackets for a key and the quote for names and strings.
            if (c == '\\' || special.find(c) != std::string_view::npos)
                out += '\\';
            out += c;
        } else {
            char escape[8];
            // Always four digits. With fewer, a following character such as 'a' would be read back
            // as part of the number.
            snprintf(escape, sizeof escape, "\\x%04x", unit);
            out += escape;
        }
    }
}

std::string StrTypePrefix(DWORD type)
{
    char prefix[24];
    snprintf(prefix, sizeof prefix, "str(%x):", static_cast<unsigned>(type));
    return prefix;
}

void AppendHexBytes(std::string& out, const std::vector<BYTE>& bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02x", bytes[i]);
        if (i > 0) {
            out += ',';
            // A new line starts after every 24 bytes. The comma comes before the backslash, and
            // Parse removes the backslash and the two leading blanks when it joins the lines.
            if (i % 24 == 0)
                out += "\\\n  ";
        }
        out += hex;
    }
}

} // namespace

bool RegistryNamesEqual(std::string_view a, std::string_view b)
{
    return AsciiEqualNoCase(a, b);
}

// The pointer leads into values and is valid only until that list changes.
const RegistryValue* RegistryKey::FindValue(std::string_view name) const
{
    for (const RegistryValue& value : values) {
        if (RegistryNamesEqual(value.strName, name))
            return &value;
    }
    return nullptr;
}

RegistryValue MakeRegistryString(std::string_view name, std::string_view text)
{
    RegistryValue value;
    value.strName = name;
    value.dwType = 1;
    value.data = TextData(std::string(text));
    return value;
}

// Makes the lookup form of a path: "Software\Wine\" and "SOFTWARE\wine" both give "software\wine".
// Storing and searching both go through it, and its folding has to agree with RegistryNamesEqual.
std::string CRegistryFile::IndexName(std::string_view path)
{
    while (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    std::string name(path);
    for (char& c : name)
        c = AsciiLower(c);
    return name;
}

// The pointer leads into m_keys, so a later AddKey may invalidate it.
RegistryKey* CRegistryFile::FindKeyMutable(std::string_view path)
{
    const auto found = m_index.find(IndexName(path));
    return found == m_index.end() ? nullptr : &m_keys[found->second];
}

const RegistryKey* CRegistryFile::FindKey(std::string_view path) const
{
    // The cast only lets both versions share one lookup, which changes nothing; the result is
    // const again for the caller.
    return const_cast<CRegistryFile*>(this)->FindKeyMutable(path);
}

bool CRegistryFile::HasKey(std::string_view path) const
{
    // The length of path is used as an offset below, so a trailing backslash would shift the
    // comparison.
    while (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    if (FindKey(path) != nullptr)
        return true;
    // Wine lists a key without values of its own only through its subkeys.
    for (const RegistryKey& key : m_keys) {
        // Requiring a backslash right after the prefix keeps "Software\Auto" from matching
        // "Software\Autodesk", while "Software" matches through the backslash at index 8. This
        // scan of all keys runs only when the index has no entry.
        if (key.strPath.size() > path.size() && key.strPath[path.size()] == '\\' &&
            RegistryNamesEqual(std::string_view(key.strPath).substr(0, path.size()), path))
            return true;
    }
    return false;
}

void CRegistryFile::SetValue(std::string_view keyPath, const RegistryValue& value)
{
    RegistryKey* key = FindKeyMutable(keyPath);
    if (key == nullptr)
        key = AddKey(keyPath);
    // A value of the same name is replaced where it stands, so names stay unique within a key,
    // their order is kept, and the last of several duplicates in a file wins.
    for (RegistryValue& existing : key->values) {
        if (RegistryNamesEqual(existing.strName, value.strName)) {
            existing = value;
            return;
        }
    }
    key->values.push_back(value);
}

RegistryKey* CRegistryFile::AddKey(std::string_view path)
{
    while (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    // The size before push_back is the index the new key will get, so this line has to come first.
    // Callers must have found the path absent, since emplace would keep an older entry and leave
    // the new key unreachable.
    m_index.emplace(IndexName(path), m_keys.size());
    m_keys.push_back(RegistryKey{std::string(path), {}});
    return &m_keys.back();
}

bool CRegistryFile::Parse(std::string_view text)
{
    m_keys.clear();
    m_index.clear();
    // The lines are views into text and are used only during this call.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Accepts files with CR LF line ends.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty() || TrimBlanks(lines[0]) != kHeader)
        return false;

    bool ok = true;
    RegistryKey* current = nullptr;
    for (size_t i = 1; i < lines.size() && ok; ++i) {
        const std::string_view line = TrimBlanks(lines[i]);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;   // blank, comment, or metadata such as #time= and #arch=
        if (line[0] == '[') {
            size_t pos = 1;
            std::string path;
            if (!ReadEscapedText(line, pos, ']', path)) {
                ok = false;
                break;
            }
            // After the bracket: the time of the last change, in seconds.
            for (const char c : line.substr(pos)) {
                // The time is checked but not kept, so "[Software] 1690000000" passes and
                // "[Software] x" makes the whole text fail.
                if (!IsBlank(c) && !(c >= '0' && c <= '9'))
                    ok = false;
            }
            while (!path.empty() && path.back() == '\\')
                path.pop_back();
            // A key listed twice, in any letter case, is continued rather than added again.
            current = FindKeyMutable(path);
            if (current == nullptr)
                current = AddKey(path);
            continue;
        }
        // A value line needs a key above it to belong to.
        if (current == nullptr) {
            ok = false;
            break;
        }
        RegistryValue value;
        size_t pos = 0;
        if (line[0] == '@') {
            // strName stays empty, which is how the default value is stored.
            pos = 1;
        } else if (line[0] == '"') {
            pos = 1;
            if (!ReadEscapedText(line, pos, '"', value.strName)) {
                ok = false;
                break;
            }
        } else {
            ok = false;
            break;
        }
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        if (pos >= line.size() || line[pos] != '=') {
            ok = false;
            break;
        }
        // A copy, because continued lines are appended to it.
        std::string data(line.substr(pos + 1));
        // Hex data goes on over several lines, each ending in a backslash.
        while (!data.empty() && data.back() == '\\' && TrimBlanks(data).starts_with("hex")) {
            // The backslash goes before the next line is joined. The joined line is trimmed, so if
            // it ends in a backslash as well the loop goes on. Only hex data is continued; a
            // string never draws in the line after it.
            data.pop_back();
            // Moves the outer loop's index too, so continued lines are not read again as values.
            if (++i >= lines.size()) {
                ok = false;   // the file ends in the middle of the value
                break;
            }
            data += TrimBlanks(lines[i]);
        }
        if (!ok || !ReadValueData(data, value)) {
            ok = false;
            break;
        }
        // Copied so that the path does not refer to a key inside the list SetValue works on.
        const std::string keyPath = current->strPath;
        SetValue(keyPath, value);
        current = FindKeyMutable(keyPath);   // SetValue may have moved the keys
    }
    // Keys read before the bad line are dropped as well, so callers see all of the file or none.
    if (!ok) {
        m_keys.clear();
        m_index.clear();
    }
    return ok;
}

bool CRegistryFile::Load(const std::string& path)
{
    // Cleared before the file is opened, so a failed Load does not leave keys from an earlier one.
    m_keys.clear();
    m_index.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // Checked before memory is reserved; a size that cannot be determined comes back as -1.
    if (size < 0 || static_cast<unsigned long long>(size) > kMaxFileSize)
        return false;
    file.seekg(0, std::ios::beg);
    std::string text(static_cast<size_t>(size), '\0');
    if (!file.read(text.data(), size))
        return false;
    return Parse(text);
}

std::string CRegistryFile::Write() const
{
    std::string out(kHeader);
    out += "\n";
    for (const RegistryKey& key : m_keys) {
        out += "\n[";
        AppendEscaped(out, key.strPath, "[]");
        // Change times are not stored, so each key gets the time 0.
        out += "] 0\n";
        for (const RegistryValue& value : key.values) {
            if (value.strName.empty()) {
                out += '@';
            } else {
                out += '"';
                AppendEscaped(out, value.strName, "\"");
                out += '"';
            }
            out += '=';
            const auto& data = value.data;
            // The quoted form suits text with one zero, at its very end, because the reader adds
            // exactly that zero back. Text without it, empty data and lists such as "a", zero,
            // "b", zero go out as hex instead. The loop leaves out the last byte on purpose.
            const bool zeroEnded = !data.empty() && data.back() == 0;
            bool innerZero = false;
            for (size_t i = 0; i + 1 < data.size(); ++i)
                innerZero = innerZero || data[i] == 0;
            if (IsTextType(value.dwType) && zeroEnded && !innerZero) {
                if (value.dwType != 1)
                    out += StrTypePrefix(value.dwType);
                out += '"';
                // The final zero is left out here and restored by TextData.
                AppendEscaped(out, std::string_view(reinterpret_cast<const char*>(data.data()), data.size() - 1), "\"");
                out += '"';
            } else if (value.dwType == 4 && data.size() == 4) {
                // Only 4 bytes fit this form; a type 4 value of another size goes out as hex(4)
                // and keeps its length.
                char dword[16];
                snprintf(dword, sizeof dword, "dword:%08x",
                         static_cast<unsigned>(ReadLe32(data.data())));
                out += dword;
            } else {
                char type[24];
                if (value.dwType == 3)
                    snprintf(type, sizeof type, "hex:");
                else
                    snprintf(type, sizeof type, "hex(%x):", static_cast<unsigned>(value.dwType));
                out += type;
                // The counterpart of Utf16BytesToData: 'A' and a zero byte become 41,00,00,00, low
                // byte first.
                if (IsTextType(value.dwType)) {
                    std::vector<BYTE> bytes;
                    for (const uint16_t unit : Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) {
                        bytes.push_back(static_cast<BYTE>(unit & 0xFF));
                        bytes.push_back(static_cast<BYTE>(unit >> 8));
                    }
                    AppendHexBytes(out, bytes);
                } else {
                    AppendHexBytes(out, data);
                }
            }
            out += '\n';
        }
    }
    return out;
}
