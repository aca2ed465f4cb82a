// Which key the program checks with: the key built in at configure time
// (here the test key builtin-test-public.pem, built in by the same CMake
// function and template as the program's), and $DOREVID_SIGNING_KEY, which
// replaces it. A key named but unusable never falls back to another.
#include "job/SigningKey.h"

#include "TestFiles.h"
#include "TestPublisher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

PublisherKey KeyOfFile(const std::string& strPath)
{
    PublisherKey key;
    std::string strError;
    EXPECT_TRUE(ReadPublisherKeyPem(testfiles::ReadFile(strPath), key, strError)) << strError;
    return key;
}

class BuiltInKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testfiles::MakeTempDir("dorevid-builtin-key-");
        ASSERT_FALSE(dir.empty());
        unsetenv("DOREVID_SIGNING_KEY");
    }
    void TearDown() override
    {
        unsetenv("DOREVID_SIGNING_KEY");
        std::filesystem::remove_all(dir);
    }
    std::string dir;
};

TEST_F(BuiltInKeyTest, BuiltInKeyUnlessTheSettingsNameAnother)
{
    const PublisherKey builtIn = KeyOfFile(DOREVID_TEST_BUILTIN_KEY);
    SigningKeySetting setting = ResolveSigningKey("");
    EXPECT_EQ(setting.nSource, SigningKeySource::BuiltIn);
    EXPECT_TRUE(setting.HasKey()) << setting.strProblem;
    EXPECT_EQ(setting.key, builtIn);

    const testsupport::TestPublisher other;
    testfiles::WriteFile(dir + "/other.pem", other.PublicPem());
    setting = ResolveSigningKey(dir + "/other.pem");
    EXPECT_EQ(setting.nSource, SigningKeySource::Named);
    EXPECT_EQ(setting.key, other.Key());
    EXPECT_EQ(setting.strOrigin, dir + "/other.pem");
}

TEST_F(BuiltInKeyTest, UnusableNamedKeyIsAProblemNotTheBuiltInKey)
{
    const testsupport::TestPublisher publisher;
    testfiles::WriteFile(dir + "/private.pem", publisher.PrivatePem());
    testfiles::WriteFile(dir + "/big.pem", std::string(100000, 'x'));
    const struct {
        const char* pszName;
        std::string strFile;
        const char* pszProblem;
    } cases[] = {
        {"missing", dir + "/none.pem", "No such file or directory"},
        {"a folder", dir, "it is not a regular file"},
        {"the private key", dir + "/private.pem", "it is not a PEM public key"},
        {"too long for a key", dir + "/big.pem", "it cannot be read as a key file"},
    };
    for (const auto& c : cases) {
        const SigningKeySetting setting = ResolveSigningKey(c.strFile);
        EXPECT_EQ(setting.nSource, SigningKeySource::Named) << c.pszName;
        EXPECT_FALSE(setting.HasKey()) << c.pszName;
        EXPECT_EQ(setting.strProblem, c.pszProblem) << c.pszName;
    }
}

}  // namespace
