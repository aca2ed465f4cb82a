#include "app/SigningKey.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// A public key in PEM is a few hundred bytes; a file much longer is not one.
constexpr std::streamsize kMaxKeyFile = 65536;

}  // namespace

SigningKeySetting ResolveSigningKey()
{
    SigningKeySetting setting;
    std::string strPem;
    if (const char* pszFile = std::getenv("DOREVID_SIGNING_KEY"); pszFile != nullptr && pszFile[0] != '\0') {
        setting.nSource = SigningKeySource::Environment;
        setting.strOrigin = pszFile;
        std::ifstream in(pszFile, std::ios::binary);
        if (!in) {
            setting.strProblem = std::strerror(errno != 0 ? errno : ENOENT);
            return setting;
        }
        strPem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad() || static_cast<std::streamsize>(strPem.size()) > kMaxKeyFile) {
            setting.strProblem = "it cannot be read as a key file";
            return setting;
        }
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
