// Command-line splitting by the Windows quoting rules: any text splits
// without a crash, and every argument it yields, quoted again, splits back
// to itself.
#include "platform/system/Launch.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string cmdLine(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> args = SplitCommandLine(cmdLine);

    std::string quoted;
    size_t total = 0;
    for (const std::string& a : args) {
        total += a.size();
        if (!quoted.empty())
            quoted += ' ';
        quoted += QuoteCommandLineArgument(a);
    }
    // Splitting only ever removes characters (blanks, quotes, backslashes).
    if (total > cmdLine.size())
        abort();
    if (SplitCommandLine(quoted) != args)
        abort();
    return 0;
}
