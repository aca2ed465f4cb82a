// The set-up of the single-file download suites: an engine on the loopback
// server and the driver installer gbnd14.exe downloaded into GBND14.
#pragma once

#include "EngineFixture.h"

namespace enginetest {

class DownloadFileTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ServeCatalogue(BuildCatalogue({MakeCatalogueEntry("x", "x", 1, 0, 0, 1)}));
        ASSERT_EQ(OpenEngine(), 0);
        folder = dir + "GBND14";
        std::filesystem::create_directories(folder);
        urlPath = "/" + std::string(FindStringResource(IDS_DRIVER_FOLDER)) + "/gbnd14.exe";
    }

    int Download() { return engine->DownloadFile(engine->m_strDriverUrl, "gbnd14.exe", folder.c_str()); }
    std::string LocalPath() const { return folder + "/gbnd14.exe"; }

    std::string folder;   // no closing separator, as the job passes it
    std::string urlPath;
};

}  // namespace enginetest
