// The text format of a Wine prefix's registry files (user.reg), read and
// written in memory. Registry.cpp reads user.reg through it; tests write
// their fixtures with it and the fuzz target feeds it arbitrary text.
//
//   WINE REGISTRY Version 2
//   [Software\\Autodesk\\AutoCAD\\R16.0] 1690000000
//   #time=1d9b2a7c4e5f600
//   "CurVer"="ACAD-201:409"
//   @="default value"
//   "Flags"=dword:00000010
//   "Blob"=hex:01,02,03        (long lists go on over lines ending in a backslash)
//   "Path"=str(2):"%USERPROFILE%\\x"
//   "Names"=hex(7):41,00,00,00,00,00
#pragma once

#include "platform/system/WinTypes.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct RegistryValue {
    std::string strName;      // "" for the key's default value (@)
    DWORD dwType = 0;         // REG_SZ, REG_DWORD, REG_BINARY, or the number of hex(N)
    std::vector<BYTE> data;   // as a value read hands it out: text in UTF-8
                              // with its terminating zero, a DWORD in 4
                              // little-endian bytes, binary data as it is
};

struct RegistryKey {
    std::string strPath;      // "Software\Autodesk\AutoCAD\R16.0" (single backslashes)
    std::vector<RegistryValue> values;

    // Value names compare without regard to ASCII letter case.
    const RegistryValue* FindValue(std::string_view name) const;
};

// Key and value names of the registry compare without regard to ASCII case.
bool RegistryNamesEqual(std::string_view a, std::string_view b);

class CRegistryFile {
public:
    // Reads the text of a registry file. A text that is not entirely in the
    // format (no header, a line that cannot be read, a value before any key)
    // is refused as a whole: Parse returns false and the file holds no keys.
    bool Parse(std::string_view text);
    // Parse of a file's content; false when it cannot be read or parsed.
    bool Load(const std::string& path);

    // The key of that path (backslash-separated, any letter case), or nullptr.
    const RegistryKey* FindKey(std::string_view path) const;
    // True for a key of its own and for a key that only has subkeys listed.
    bool HasKey(std::string_view path) const;
    const std::vector<RegistryKey>& GetKeys() const { return m_keys; }

    // Adds a value to a key (creating the key); a value of the same name is replaced.
    void SetValue(std::string_view keyPath, const RegistryValue& value);
    // The keys in the file format, so that Parse gives them back unchanged.
    std::string Write() const;

private:
    static std::string IndexName(std::string_view path);
    RegistryKey* FindKeyMutable(std::string_view path);
    RegistryKey* AddKey(std::string_view path);

    std::vector<RegistryKey> m_keys;
    std::unordered_map<std::string, size_t> m_index;   // lower-case path -> m_keys index
};

// A string value as RegQueryValueEx hands it out: the text and its zero.
RegistryValue MakeRegistryString(std::string_view name, std::string_view text);
