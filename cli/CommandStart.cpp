#include "cli/CommandStart.h"

#include "cli/CommandResult.h"
#include "cli/TerminalHost.h"
#include "cli/TerminalTexts.h"
#include "items/Items.h"
#include "res/Languages.h"

#include "platform/system/System.h"

#include <cstdio>

namespace {

bool IsLanguageOffered(const LanguageOffer& languages, char chLetter)
{
    const LanguageInfo* pLanguage = FindOfferableLanguage(chLetter);
    return pLanguage != nullptr && (languages.nMask & pLanguage->nMaskBit) != 0;
}

// The letters a user could choose, as "E (English), G (German)".
std::string LanguageChoicesText(const LanguageOffer& languages)
{
    std::string s;
    for (const char chLetter : LanguageChoices(languages))
        s += std::string(s.empty() ? "" : ", ") + chLetter + " (" + TerminalLanguageName(chLetter) + ")";
    return s;
}

// The choice of the command line as the selection dialogs would have left
// it. EXIT_DONE, or EXIT_BAD_ARGUMENTS after its message.
int MakeJobOfOptions(const CommandLineOptions& options, CommandStart& start)
{
    JobDescription& job = start.job;
    const LanguageOffer& languages = start.languages;
    job.nItems = options.nItems;
    job.strDownloadFolder = start.settings.strDownloadFolder;
    job.strStateFolder = start.settings.strStateFolder;
    // The AutoCAD 2004 files are asked for only with the full product.
    job.bAcad2004Files = (options.nItems & ITEM_PRODUCT_WIN) != 0 && options.bAcad2004;
    job.chLanguage = languages.chWorking;

    // Only the product and the manual come in languages, and a language is
    // chosen only when the catalogue offers more than one.
    bool bLanguageBound = false;
    for (const DownloadItemInfo& item : g_downloadItems)
        bLanguageBound |= item.IsLanguageBound() && (options.nItems & item.nItem) != 0;
    if (!bLanguageBound)
        return EXIT_DONE;
    const char chChosen = options.chLanguage;
    if (languages.nCount >= 2) {
        if (chChosen != 0 && !IsLanguageOffered(languages, chChosen)) {
            const std::string strText = StrFormat("the language %c is not offered; the languages are %s.", chChosen,
                                                  LanguageChoicesText(languages).c_str());
            std::fprintf(stderr, "DOrevid: %s\n", strText.c_str());
            NoteCommandFailure("bad-arguments", strText);
            return EXIT_BAD_ARGUMENTS;
        }
        job.chLanguage = chChosen != 0 ? chChosen : 'E';
    } else if (chChosen != 0 && chChosen != languages.chWorking) {
        const std::string strText = StrFormat("this server offers no choice of language; the download is in %s.",
                                              LanguageChoicesText(languages).c_str());
        std::fprintf(stderr, "DOrevid: %s\n", strText.c_str());
        NoteCommandFailure("bad-arguments", strText);
        return EXIT_BAD_ARGUMENTS;
    }
    return EXIT_DONE;
}

}  // namespace

std::vector<char> LanguageChoices(const LanguageOffer& languages)
{
    std::vector<char> letters;
    if (languages.nCount < 2) {
        // No choice: the product and the manual come in this one language.
        letters.push_back(languages.chWorking);
        return letters;
    }
    for (const LanguageInfo& language : g_languages)
        if (language.pszCatalogueFile != nullptr && (languages.nMask & language.nMaskBit))
            letters.push_back(language.chLetter);
    return letters;
}

StartSettings StartSettingsOf(const CommandLineOptions& options)
{
    StartSettings settings = StartSettingsFromEnvironment();
    if (!options.strServer.empty())
        settings.strServer = ServerBaseUrl(options.strServer);
    if (!options.strTemp.empty())
        settings.strDownloadFolder = options.strTemp;
    if (!options.strSigningKey.empty())
        settings.strSigningKeyFile = options.strSigningKey;
    EngineSettings& engine = settings.engine;
    if (options.nRetries >= 0)
        engine.nRetries = options.nRetries;
    engine.dwConnectTimeoutMs = options.dwConnectTimeoutMs;
    engine.dwStallTimeoutMs = options.dwStallTimeoutMs;
    engine.nMaxReceiveRate = options.nLimitRate;
    if (options.nConnections > 0)
        engine.nConnections = options.nConnections;
    return settings;
}

int StartCommand(const CommandLineOptions& options, CEngineObserver& observer, bool bJob, CommandStart& start)
{
    start.settings = StartSettingsOf(options);
    start.engine = StartEngine(start.settings, &observer);
    if (start.engine.nResult != ENGINE_STARTED) {
        std::string strText =
            TerminalStartupFailureText(start.engine.nResult, start.engine.strKeyProblem, start.engine.release);
        std::fprintf(stderr, "%s\n", strText.c_str());
        // A key that cannot be used stops the start before there is an engine.
        if (start.engine.pEngine != nullptr) {
            const EngineFailure& failure = start.engine.pEngine->LastFailure();
            PrintFailureLine(failure);
            if (!failure.Empty())
                strText += "\n" + failure.Text();
        }
        NoteCommandFailure(StartupFailureName(start.engine.nResult), strText);
        return EXIT_STARTUP_FAILED;
    }
    start.languages = OfferedLanguages(start.engine.pCatalogue);
    return bJob ? MakeJobOfOptions(options, start) : EXIT_DONE;
}
