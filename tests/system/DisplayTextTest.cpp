// Texts from outside as messages show them: no control character reaches
// the terminal or a box, and no password of a URL.

#include "platform/system/System.h"

#include <gtest/gtest.h>

TEST(DisplayText, EscapesControlCharactersOnly)
{
    const struct {
        std::string in;
        const char* pszOut;
    } cases[] = {
        {"qddata.z", "qddata.z"},
        {"line\nnext", "line\\nnext"},
        {"a\rb\tc", "a\\rb\\tc"},
        {"\x1b[2J\a", "\\x1b[2J\\x07"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e"},  // UTF-8 as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayText(c.in), c.pszOut) << c.pszOut;
}

TEST(DisplayText, MasksTheOnePasswordOfAUrl)
{
    const struct {
        const char* pszIn;
        const char* pszOut;
    } cases[] = {
        {"https://host/ftp/x", "https://host/ftp/x"},
        {"https://user@host/ftp/x", "https://user@host/ftp/x"},
        {"https://user:secret@host:8080/ftp/x", "https://user:***@host:8080/ftp/x"},
        {"http://user:p@ss:w@rd@host/a@b", "http://user:***@host/a@b"},
        {"https://host:8443/a:b@c", "https://host:8443/a:b@c"},
        {"https://user:secret@host", "https://user:***@host"},
        {"not a url: x@y", "not a url: x@y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskUrlPassword(c.pszIn), c.pszOut) << c.pszIn;
    EXPECT_EQ(DisplayUrl("http://u:pw@h/\n"), "http://u:***@h/\\n");
}
