// The fixture of the end-to-end suites of the command line: a copy of the
// maker's server on the loopback test server (the product package in English
// and German split into parts and listed in netsetup.lib, the manual, two
// driver installers), built with the project's own catalogue and Pak
// writers, a private download folder, and the real executable run as a
// child process.
#pragma once

#include "ChildProcess.h"

#include "TestFiles.h"
#include "TestServer.h"
#include "publish/CatalogueWriter.h"
#include "publish/PakWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace unattendedtest {

namespace fs = std::filesystem;

constexpr const char* kProductPath = "/ftp/freedownload_713/";
constexpr const char* kDriverPath = "/ftp/GBND/";
constexpr const char* kDocsPath = "/ftp/Docu/";
constexpr size_t kPartSize = 32768;

// Deterministic bytes, different for every seed text.
inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The maker's server: the product package in English and German split into
// parts and listed in netsetup.lib, the English manual under the two names the
// program asks for, and two driver installers. With bScripts the product's
// setup program and the AutoCAD 2000 driver installer are shell scripts that
// say where they were started from.
class SampleTree {
public:
    explicit SampleTree(testsupport::TestServer& server, bool bScripts = false) : m_server(server)
    {
        for (char ch : std::string("EG")) {
            m_setupExe[ch] = bScripts ? std::string("#!/bin/sh\necho \"setup ran from $0\"\n")
                                      : "MZ" + testfiles::SeededBytes(std::string("setup") + ch, 3000);
            const std::string strArchive = BuildPakArchive({
                {"setup.exe", m_setupExe[ch], PAK_MODE_AUTO},
                {"readme.txt", std::string(4000, 'r'), PAK_MODE_CODE},
            });
            AddProductFile(std::string("setupw") + ch + ".pak", strArchive);
            AddProductFile(std::string("qd") + static_cast<char>(ch | 0x20) + ".z", testfiles::SeededBytes(std::string("lang") + ch, 40000));
        }
        AddProductFile("qdcsam.z", testfiles::SeededBytes("csam", 20000));
        AddProductFile("qdmsam.z", testfiles::SeededBytes("msam", 20000));
        // Four parts: a stop in the third leaves two on disk.
        AddProductFile("qddata.z", testfiles::SeededBytes("data", 4 * kPartSize));
        AddProductFile("qddataC6.z", testfiles::SeededBytes("c6", 50000));
        AddProductFile("qddataC7.z", testfiles::SeededBytes("c7", 30000));
        PublishCatalogue();

        m_manual = "%PDF" + testfiles::SeededBytes("manual", 70000);
        m_server.AddFile(std::string(kDocsPath) + "manual_E.pdf", m_manual);
        m_server.AddFile(std::string(kDocsPath) + "manual_e.pdf", m_manual);
        AddDriver("gbnd2000.exe", 1572864);  // 1.50 MB
        AddDriver("gbnd14.exe", 40000);
        if (bScripts) {
            m_drivers["gbnd2000.exe"] = "#!/bin/sh\necho \"driver ran from $0\"\n";
            m_server.AddFile(std::string(kDriverPath) + "gbnd2000.exe", m_drivers["gbnd2000.exe"]);
        }
    }

    void AddProductFile(const std::string& strName, const std::string& strData)
    {
        m_product[strName] = strData;
        for (const FilePart& part : SplitIntoParts(strName, strData.data(), strData.size(), kPartSize)) {
            m_entries.push_back(part.entry);
            m_parts[strName].push_back(kProductPath + std::string(part.entry.szPartName));
            m_server.AddFile(kProductPath + std::string(part.entry.szPartName),
                             strData.substr(part.nOffset, part.nLength));
        }
    }
    void PublishCatalogue()
    {
        const std::vector<unsigned char> bytes = BuildCatalogue(m_entries);
        m_server.AddFile(std::string(kProductPath) + "netsetup.lib", std::string(bytes.begin(), bytes.end()));
    }
    void AddDriver(const std::string& strName, size_t nSize)
    {
        m_drivers[strName] = "MZ" + testfiles::SeededBytes(strName, nSize - 2);
        m_server.AddFile(kDriverPath + strName, m_drivers[strName]);
    }

    // The product package as the job fetches it in language E.
    size_t ProductSizeE() const
    {
        size_t n = 0;
        for (const char* psz : {"setupwE.pak", "qde.z", "qdcsam.z", "qdmsam.z", "qddata.z", "qddataC6.z"})
            n += m_product.at(psz).size();
        return n;
    }

    testsupport::TestServer& m_server;
    std::vector<CatalogueEntry> m_entries;
    std::map<std::string, std::string> m_product;
    std::map<std::string, std::vector<std::string>> m_parts;  // URL paths in part order
    std::map<char, std::string> m_setupExe;
    std::map<std::string, std::string> m_drivers;
    std::string m_manual;
};

class UnattendedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_temp = testfiles::MakeTempDir("dorevid-unattended-");
        ASSERT_FALSE(m_temp.empty());
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_temp, ec);
    }

    // The download folder as the program writes it into its messages.
    std::string Temp() const { return m_temp.string() + "/"; }

    std::vector<std::string> Download(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "--unattended");
        args.insert(args.end(), {"--server", m_server.BaseUrl(), "--temp", m_temp.string()});
        return args;
    }
    ChildResult Run(const std::vector<std::string>& args, const ChildOptions& options = {}) const
    {
        ChildResult r = RunChild(DOREVID_EXE, args, options);
        EXPECT_FALSE(r.bTimedOut) << "DOrevid did not end; output so far:\n" << r.strOut << r.strErr;
        return r;
    }

    testsupport::TestServer m_server;
    SampleTree m_tree{m_server};
    fs::path m_temp;
};

}  // namespace unattendedtest
