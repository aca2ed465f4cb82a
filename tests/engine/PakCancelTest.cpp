// ExtractPak and the user's abort: the observer's IsCancelled stops the
// unpacking, and once the abort is cleared the next run unpacks again.
#include "EngineFixture.h"

#include "archive/PakExtractor.h"
#include "publish/PakWriter.h"

using namespace enginetest;

TEST_F(EngineTest, ExtractPakStopsWhenTheObserverIsCancelled)
{
    ServeCatalogue(BuildCatalogue({MakeCatalogueEntry("x", "x", 1, 0, 0, 1)}));
    ASSERT_EQ(OpenEngine(), 0);
    const std::string strBig(1 << 20, 'b');
    WriteFile(dir + "setupwe.pak", BuildPakArchive({{"setup.exe", "MZ program", PAK_MODE_STORE},
                                                     {"data.cab", strBig, PAK_MODE_CODE}}));

    // An abort the user confirmed: nothing is unpacked.
    observer.ConfirmAbort();
    EXPECT_EQ(engine->ExtractPak((dir + "setupwe.pak").c_str(), dir.c_str()), PAK_CANCELLED);
    EXPECT_FALSE(std::filesystem::exists(dir + "setup.exe"));
    EXPECT_FALSE(std::filesystem::exists(dir + "data.cab"));

    observer.ClearCancel();
    EXPECT_EQ(engine->ExtractPak((dir + "setupwe.pak").c_str(), dir.c_str()), PAK_OK);
    EXPECT_EQ(ReadFile(dir + "setup.exe"), "MZ program");
    EXPECT_EQ(ReadFile(dir + "data.cab"), strBig);
    EXPECT_EQ(observer.UnpackTextSeen(),
              "Extracting file setup.exe ... done\n"
              "Extracting file data.cab ... done\n");
}
