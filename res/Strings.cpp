// The string table: server locations, the language setting and the texts of
// the status window and of the transfer error.
#include "res/Strings.h"

#include <map>
#include <mutex>

#ifndef DOREVID_SERVER_URL
#define DOREVID_SERVER_URL "https://downloads.harvane.example"
#endif

namespace {

struct StringEntry {
    unsigned id;
    const char* text;
};

const StringEntry kStrings[] = {
    {IDS_SERVER_URL, DOREVID_SERVER_URL},
    {IDS_PRODUCT_FOLDER, "ftp/freedownload_713"},
    {IDS_DRIVER_FOLDER, "ftp/GBND"},
    // "ALL": offer every language the catalogue holds; a single letter
    // would fix the language.
    {IDS_LANGUAGE, "ALL"},
    {IDS_DOCS_FOLDER, "ftp/Docu"},
    {IDS_STATUS_CAPTION, "Download Status"},
    {IDS_STEP_FORMAT, "Downloading file %d of %d :"},
    {IDS_TRANSFER_ERROR,
     "An error occurred during file transfer:\n\nError: %d\n\nFile: %s\n\n"
     "Please try again. If the errors persists please contact us at:\n\n"
     "support@harvane.example"},
};

}  // namespace

const char* FindStringResource(unsigned id)
{
    for (const StringEntry& e : kStrings)
        if (e.id == id)
            return e.text;
    return nullptr;
}

namespace {

std::mutex g_stringMutex;
std::map<unsigned, std::string> g_stringOverrides;

}  // namespace

std::string LoadString(unsigned nID)
{
    {
        std::lock_guard<std::mutex> lock(g_stringMutex);
        auto it = g_stringOverrides.find(nID);
        if (it != g_stringOverrides.end())
            return it->second;
    }
    const char* text = FindStringResource(nID);
    return text != nullptr ? text : "";
}

void SetStringOverride(unsigned nID, const char* text)
{
    std::lock_guard<std::mutex> lock(g_stringMutex);
    if (text != nullptr)
        g_stringOverrides[nID] = text;
    else
        g_stringOverrides.erase(nID);
}
