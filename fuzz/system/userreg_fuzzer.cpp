// The reader of the Wine prefix's user.reg: arbitrary text must never crash
// it, a refused text leaves no keys, and what it accepts it can write out and
// read back unchanged.
#include "platform/system/RegistryFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Require(bool condition)
{
    if (!condition)
        abort();
}

bool SameValues(const RegistryKey& a, const RegistryKey& b)
{
    if (a.values.size() != b.values.size())
        return false;
    for (size_t i = 0; i < a.values.size(); ++i) {
        const RegistryValue& x = a.values[i];
        const RegistryValue& y = b.values[i];
        if (x.strName != y.strName || x.dwType != y.dwType || x.data != y.data)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CRegistryFile file;
    if (!file.Parse(text)) {
        Require(file.GetKeys().empty());
        return 0;
    }
    for (const RegistryKey& key : file.GetKeys()) {
        Require(file.FindKey(key.strPath) == &key);
        Require(file.HasKey(key.strPath));
        for (const RegistryValue& value : key.values)
            Require(key.FindValue(value.strName) == &value);
    }

    CRegistryFile again;
    Require(again.Parse(file.Write()));
    Require(again.GetKeys().size() == file.GetKeys().size());
    for (size_t i = 0; i < file.GetKeys().size(); ++i) {
        Require(again.GetKeys()[i].strPath == file.GetKeys()[i].strPath);
        Require(SameValues(again.GetKeys()[i], file.GetKeys()[i]));
    }
    return 0;
}
