#include "job/SigningKey.h"

#include "platform/system/SafeFiles.h"
#include "platform/system/StdFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A public key in PEM is a few hundred bytes; a file much longer is not one.
constexpr size_t kMaxKeyFile = 65536;

// The key file's text; false with strProblem when it cannot be one.
bool ReadKeyFile(const char* pszFile, std::string& strPem, std::string& strProblem)
{
    // Only a regular file is read: a FIFO or device named as the key would
    // block the open or the read.
    FilePtr pFile(OpenRegularFileForReading(pszFile));
    if (!pFile) {
        strProblem = errno == EINVAL ? "it is not a regular file" : std::strerror(errno);
        return false;
    }
    strPem.resize(kMaxKeyFile + 1);
    strPem.resize(std::fread(strPem.data(), 1, strPem.size(), pFile.get()));
    if (std::ferror(pFile.get()) || strPem.size() > kMaxKeyFile) {
        strProblem = "it cannot be read as a key file";
        return false;
    }
    return true;
}

}  // namespace

SigningKeySetting ResolveSigningKey(const std::string& strKeyFile)
{
    SigningKeySetting setting;
    std::string strPem;
    if (!strKeyFile.empty()) {
        setting.nSource = SigningKeySource::Named;
        setting.strOrigin = strKeyFile;
        if (!ReadKeyFile(strKeyFile.c_str(), strPem, setting.strProblem))
            return setting;
    } else if (const char* pszBuiltIn = BuiltInSigningKeyPem(); pszBuiltIn[0] != '\0') {
        setting.nSource = SigningKeySource::BuiltIn;
        setting.strOrigin = "built into DOrevid";
        strPem = pszBuiltIn;
    } else {
        return setting;
    }
    std::string strError;
    if (!ReadPublisherKeyPem(strPem, setting.key, strError))
        setting.strProblem = "it is " + strError;
    return setting;
}
