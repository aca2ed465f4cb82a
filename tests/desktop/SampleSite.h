// The maker's web server as the desktop tests serve it on the loopback test
// server: the product package in English and German, split into parts and
// listed in netsetup.lib, the English manual only, and two driver installers.
#pragma once

#include "TestServer.h"
#include "catalogue/Catalogue.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace desktop {

constexpr const char* kProductPath = "/ftp/freedownload_713/";
constexpr const char* kDriverPath = "/ftp/GBND/";
constexpr const char* kDocsPath = "/ftp/Docu/";

class SampleSite {
public:
    // With nProductBytes, qddata.z is made as large as it takes for the
    // English product package to have that many bytes, served from a
    // repeated pattern in parts of 8 MiB (a selection of hundreds of
    // megabytes that is never held in memory); otherwise every file is small.
    explicit SampleSite(testsupport::TestServer& server, int64_t nProductBytes = 0);

    // The files the job writes into QD_WIN_<letter>/, with their bytes
    // (qddata.z only when it is small).
    std::map<std::string, std::string> ProductFiles(char chLanguage, bool bAcad2004) const;
    // Writes the package files of the language into folder as a finished
    // download leaves them, so that the job finds them complete.
    void WriteCompleteProduct(const std::filesystem::path& folder, char chLanguage) const;

    // URL paths of a product file's parts, in order.
    const std::vector<std::string>& Parts(const std::string& strFile) const { return m_parts.at(strFile); }
    // Requests for any part of any product file.
    int ProductPartRequests() const;

    const std::string& Data(const std::string& strFile) const { return m_data.at(strFile); }
    const std::string& SetupExe(char chLanguage) const { return m_setup.at(chLanguage); }
    const std::string& Manual() const { return m_manual; }
    const std::string& Driver(const std::string& strName) const { return m_drivers.at(strName); }
    // The size the selection dialog shows for the product in English.
    int64_t ProductSize(char chLanguage) const;

    static constexpr size_t kPartSize = 16384;
    static constexpr size_t kManualSize = 30000;
    static constexpr size_t kDriverSize = 50000;  // each installer

private:
    void AddProductFile(const std::string& strName, const std::string& strData);
    void AddBigProductFile(const std::string& strName, int64_t nSize);

    testsupport::TestServer& m_server;
    std::vector<CatalogueEntry> m_entries;
    std::map<std::string, std::string> m_data;
    std::map<std::string, int64_t> m_sizes;
    std::map<std::string, std::vector<std::string>> m_parts;
    std::map<char, std::string> m_setup;
    std::map<std::string, std::string> m_drivers;
    std::string m_manual;
};

}  // namespace desktop
