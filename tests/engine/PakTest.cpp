// ExtractPak: the product archive is unpacked even when it lies on disk in
// another letter case than the job asks for.
#include "EngineFixture.h"

#include <cstring>

using namespace enginetest;

namespace {

void PutLe32(std::string& s, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
}

// An archive of stored members.
std::string MakeStoredPak(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string pak;
    PutLe32(pak, 0x6650616B);
    PutLe32(pak, 0x51444475);
    PutLe32(pak, static_cast<int32_t>(members.size()));
    for (const auto& [name, data] : members) {
        char rec[32] = {};
        std::strncpy(rec, name.c_str(), 31);
        pak.append(rec, 32);
        PutLe32(pak, 0);                                   // stored
        PutLe32(pak, static_cast<int32_t>(data.size()));  // unpacked size
        PutLe32(pak, static_cast<int32_t>(data.size()));  // stored size
        pak += data;
    }
    return pak;
}

} // namespace

TEST_F(EngineTest, ExtractPakFindsTheArchiveInAnyLetterCase)
{
    ServeCatalogue(BuildCatalogue({MakeCatalogueEntry("x", "x", 1, 0, 0, 1)}));
    ASSERT_EQ(OpenEngine(false), 0);
    WriteFile(dir + "SETUPWG.PAK", MakeStoredPak({{"setup.exe", "MZ program"}, {"readme.txt", "hello"}}));
    EXPECT_EQ(engine->ExtractPak((dir + "setupwG.pak").c_str(), dir.c_str()), 0);
    EXPECT_EQ(ReadFile(dir + "setup.exe"), "MZ program");
    EXPECT_EQ(ReadFile(dir + "readme.txt"), "hello");

    EXPECT_EQ(engine->ExtractPak((dir + "missing.pak").c_str(), dir.c_str()), -1);
}
