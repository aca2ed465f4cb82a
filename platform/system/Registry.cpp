// The registry under HKEY_CURRENT_USER, read from the Wine prefix's user.reg
// ($WINEPREFIX, default ~/.wine). Read only: each opened key holds a copy of
// its values as the file had them when it was opened.
#include "platform/system/RegistryFile.h"
#include "platform/system/System.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace {

// Answers registry calls from a text file: RegOpenKeyEx parses the file anew and copies one key's
// values into a handle on the heap, and RegQueryValueEx searches that copy. The handle belongs to
// the caller until RegCloseKey deletes it. HKEY_CURRENT_USER is a static handle without values, so
// a query on it opens a temporary key first.
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;

std::string UserRegistryFile()
{
    const char* prefix = getenv("WINEPREFIX");
    if (prefix != nullptr && prefix[0] != '\0')
        return std::string(prefix) + "/user.reg";
    const char* home = getenv("HOME");
    std::string folder = (home != nullptr) ? home : "";
    // An unset and an empty HOME are treated alike; the password database then supplies the home
    // directory of the effective user.
    if (folder.empty()) {
        if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr)
            folder = pw->pw_dir;
    }
    return folder + "/.wine/user.reg";
}

} // namespace

// An HKEY points to one of these. bRoot marks the static root, which must not be deleted.
struct RegKeyHandle {
    bool bRoot = false;
    std::string strPath;
    std::vector<RegistryValue> values;
};

namespace {
RegKeyHandle g_currentUserRoot{true, "", {}};
}

const HKEY HKEY_CURRENT_USER = &g_currentUserRoot;

LONG RegOpenKeyEx(HKEY hKey, const char* lpSubKey, DWORD /*ulOptions*/, REGSAM /*samDesired*/, HKEY* phkResult)
{
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (hKey == nullptr)
        return ERROR_INVALID_HANDLE;
    // Paths are relative to hKey: "Software" opened first and "Wine" below it give
    // "Software\Wine". A null or empty subkey opens the same key again.
    std::string path = hKey->strPath;
    if (lpSubKey != nullptr && lpSubKey[0] != '\0') {
        if (!path.empty())
            path += '\\';
        path += lpSubKey;
    }
    while (!path.empty() && path.back() == '\\')
        path.pop_back();

    CRegistryFile file;
    // A missing, unreadable or malformed file has no keys.
    if (!file.Load(UserRegistryFile()) || (!path.empty() && !file.HasKey(path)))
        return ERROR_FILE_NOT_FOUND;
    auto* handle = new RegKeyHandle;
    handle->strPath = path;
    // A key known only through its subkeys has no entry of its own, so it opens successfully with
    // no values.
    if (const RegistryKey* key = file.FindKey(path))
        handle->values = key->values;
    *phkResult = handle;
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY hKey, const char* lpValueName, DWORD* /*lpReserved*/, DWORD* lpType, BYTE* lpData,
                     DWORD* lpcbData)
{
    if (hKey == nullptr)
        return ERROR_INVALID_HANDLE;
    if (lpData != nullptr && lpcbData == nullptr)
        return ERROR_INVALID_PARAMETER;
    HKEY key = hKey;
    HKEY opened = nullptr;
    if (hKey->bRoot) {
        if (RegOpenKeyEx(hKey, nullptr, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
            return ERROR_FILE_NOT_FOUND;
        key = opened;
    }
    // A null name means the default value, which is stored under the empty name.
    const std::string name = lpValueName != nullptr ? lpValueName : "";
    const RegistryValue* value = nullptr;
    for (const RegistryValue& candidate : key->values) {
        if (RegistryNamesEqual(candidate.strName, name))
            value = &candidate;
    }
    LONG result = ERROR_SUCCESS;
    if (value == nullptr) {
        result = ERROR_FILE_NOT_FOUND;
    } else {
        // Type and size are reported even when the buffer is too small: a 5-byte value with room
        // for 3 gives ERROR_MORE_DATA and sets *lpcbData to 5, so the caller can retry. With a
        // null lpData only the size is asked for.
        const DWORD size = static_cast<DWORD>(value->data.size());
        if (lpType != nullptr)
            *lpType = value->dwType;
        if (lpData != nullptr && *lpcbData < size)
            result = ERROR_MORE_DATA;
        else if (lpData != nullptr && size > 0)
            memcpy(lpData, value->data.data(), size);
        if (lpcbData != nullptr)
            *lpcbData = size;
    }
    // Closed only now, because value points into the temporary key's own list.
    if (opened != nullptr)
        RegCloseKey(opened);
    return result;
}

LONG RegCloseKey(HKEY hKey)
{
    if (hKey == nullptr)
        return ERROR_INVALID_HANDLE;
    if (!hKey->bRoot)
        delete hKey;
    return ERROR_SUCCESS;
}
