// The string table: server locations, the language setting and the texts of
// the status window and of the transfer error.
#include "Resources.h"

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
