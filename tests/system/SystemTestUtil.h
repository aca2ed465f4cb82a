// Helpers of the system tests: a scratch folder and environment variables
// that are put back as they were.
#pragma once

#include "TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

// Scopes can be nested for one variable: the inner one ends first and brings back the outer one's
// value.
class ScopedEnv {
public:
    // value nullptr unsets the variable for the scope.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // Copied at once, because the setenv below may invalidate the pointer from getenv. An
        // empty m_old means the variable was unset, which is not the same as set to "".
        if (const char* old = getenv(name))
            m_old = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A string cannot ask for unsetting: an empty one sets the variable to "".
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

class ScratchFolder {
public:
    ScratchFolder()
    {
        m_path = testfiles::MakeTempDir("dorevid-system-");
    }
    ~ScratchFolder()
    {
        // With an error code given, remove_all reports failures there instead of throwing, which
        // in a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void WriteTextFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // chmod runs. The chmod gives the exact mode, whatever the umask.
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

inline std::string ReadTextFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
