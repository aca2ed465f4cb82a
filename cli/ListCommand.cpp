// DOrevid --list: every item with its size, the AutoCAD 2004 files and the
// languages on offer, in words or as JSON.
#include "cli/CommandStart.h"
#include "cli/CommandResult.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/StopSignals.h"
#include "cli/TerminalTexts.h"
#include "engine/EngineObserver.h"
#include "items/Items.h"

#include <cstdio>
#include <vector>

int RunList(const CommandLineOptions& options)
{
    InstallStopSignals();
    CQuietObserver quiet;
    CommandStart start;
    if (const int nCode = StartCommand(options, quiet, false, start))
        return nCode;
    CDownloadEngine& engine = start.Engine();

    const std::vector<char> languages = LanguageChoices(start.languages);
    const int64_t nAcadSize = engine.GetItemSize(ITEM_ACAD2004_DATA);
    // Every item's size, asked together, in the order of the list.
    std::vector<uint32_t> items;
    for (const DownloadItemInfo& item : g_downloadItems)
        items.push_back(item.nItem);
    const std::vector<int64_t> sizes = engine.GetItemSizes(items);

    if (options.bJson) {
        std::printf("{\n  \"result\": \"done\",\n  \"exit\": 0,\n  \"signed\": %s,\n  \"items\": [\n",
                    engine.IsSigned() ? "true" : "false");
        for (size_t i = 0; i < DOWNLOAD_ITEM_COUNT; ++i) {
            const DownloadItemInfo& item = g_downloadItems[i];
            std::printf("    {\"key\": %s, \"label\": %s, %s}%s\n", JsonString(item.pszKey).c_str(),
                        JsonString(item.pszLabel).c_str(), JsonSize(sizes[i]).c_str(),
                        i + 1 < DOWNLOAD_ITEM_COUNT ? "," : "");
        }
        std::printf("  ],\n  \"acad2004\": {\"label\": %s, %s},\n  \"languages\": [\n",
                    JsonString(kAcad2004FilesLabel).c_str(), JsonSize(nAcadSize).c_str());
        for (size_t i = 0; i < languages.size(); ++i)
            std::printf("    {\"letter\": \"%c\", \"label\": %s}%s\n", languages[i],
                        JsonString(TerminalLanguageName(languages[i])).c_str(), i + 1 < languages.size() ? "," : "");
        std::printf("  ]\n}\n");
        NoteJsonWritten();
        return EXIT_DONE;
    }

    std::printf("%s\n", engine.IsSigned()
                            ? "The server's files are signed by the publisher; each is checked."
                            : "The server's files are not checked: DOrevid has no publisher's key (--signing-key).");
    std::printf("Items:\n");
    for (size_t i = 0; i < DOWNLOAD_ITEM_COUNT; ++i) {
        const DownloadItemInfo& item = g_downloadItems[i];
        std::printf("  %-9s %-22s %13s\n", item.pszKey, item.pszLabel, SizeText(sizes[i]).c_str());
    }
    std::printf("With product, --acad2004:\n  %-32s %13s\n", kAcad2004FilesLabel, SizeText(nAcadSize).c_str());
    std::printf("Languages:\n");
    for (const char chLetter : languages)
        std::printf("  %c  %s\n", chLetter, TerminalLanguageName(chLetter));
    std::fflush(stdout);
    return EXIT_DONE;
}
