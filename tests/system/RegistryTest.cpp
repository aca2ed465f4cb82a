/*
 * Runs the registry calls and the CRegistryFile parser against text in the format of Wine's
 * user.reg. The fixture's tests write that file into a scratch prefix and then open and query
 * keys, so the text has to be on disk before a key is opened. ReadCurVer is the shared path for
 * most of them and folds a failed open and a failed read into one result. The RegistryFileFormat
 * tests leave the disk out and hand text straight to Parse, which accepts a text as a whole or
 * keeps nothing of it.
 */
#include "platform/system/RegistryFile.h"
#include "platform/system/System.h"
#include "SystemTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The files below spell the first part "Software", so each lookup that succeeds through these
// constants also depends on names being compared without case.
const char* const kAcad2004 = "SOFTWARE\\Autodesk\\AutoCAD\\R16.0";
const char* const kAcadLt2004 = "SOFTWARE\\Autodesk\\AutoCAD LT\\R9";

// A Wine prefix of its own for each test, as $WINEPREFIX.
class Registry : public testing::Test {
protected:
    void WriteUserReg(const std::string& text) { WriteTextFile(prefix / "user.reg", text); }

    // What the AutoCAD 2004 files dialog does for one key: open it and read
    // "CurVer" into 32 bytes. Returns the result of the read, or of the open.
    LONG ReadCurVer(const char* keyPath, DWORD* pcbData = nullptr, std::string* text = nullptr)
    {
        HKEY key = nullptr;
        LONG result = RegOpenKeyEx(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, &key);
        if (result != ERROR_SUCCESS)
            return result;
        BYTE buffer[32];
        // A byte the query did not write then shows up as 0xAA in the text, and cannot pass for a
        // terminating zero that happened to be there.
        memset(buffer, 0xAA, sizeof buffer);
        // Goes in as the room in the buffer and comes out as the bytes of the value. It is handed
        // on after a failed read too, because with ERROR_MORE_DATA it holds the size needed.
        DWORD size = sizeof buffer;
        result = RegQueryValueEx(key, "CurVer", nullptr, nullptr, buffer, &size);
        if (pcbData != nullptr)
            *pcbData = size;
        // The explicit length keeps the terminating zero in the text. On ERROR_MORE_DATA size can
        // be 40 while the buffer has 32 bytes, so copying is limited to a successful read.
        if (text != nullptr && result == ERROR_SUCCESS)
            text->assign(reinterpret_cast<const char*>(buffer), size);
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        return result;
    }

    ScratchFolder prefix;
    // Must stay below prefix, whose path it takes when it is built. Members are destroyed in
    // reverse, so the variable is put back before the folder is removed.
    ScopedEnv winePrefix{"WINEPREFIX", prefix.Path()};
};

// As Wine writes it: escaped backslashes, a time after the bracket, metadata.
const char* const kUserReg =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\Autodesk\\\\AutoCAD\\\\R16.0] 1690000000\n"
    "#time=1d9b2a7c4e5f600\n"
    "\"CurVer\"=\"ACAD-201:409\"\n"
    "\n"
    "[Software\\\\Autodesk\\\\AutoCAD LT\\\\R9] 1690000000\n"
    "\"Other\"=dword:00000001\n";

TEST_F(Registry, KeyWithCurVerIsReadWithItsTerminatingZero)
{
    WriteUserReg(kUserReg);
    DWORD size = 0;
    std::string text;
    ASSERT_EQ(ReadCurVer(kAcad2004, &size, &text), ERROR_SUCCESS);
    EXPECT_EQ(size, 13u);   // "ACAD-201:409" and its zero
    // The length 13 takes in the literal's own zero; without it the string would end at 12
    // characters and differ from what was read.
    EXPECT_EQ(text, std::string("ACAD-201:409", 13));
}

TEST_F(Registry, KeyWithoutCurVerOpensButHasNoValue)
{
    WriteUserReg(kUserReg);
    // This key exists with only "Other" in it, so the code comes from the query. The next line
    // gets the same code from the open.
    EXPECT_EQ(ReadCurVer(kAcadLt2004), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ReadCurVer("SOFTWARE\\Autodesk\\AutoCAD\\R15.0"), ERROR_FILE_NOT_FOUND);   // no such key
}

TEST_F(Registry, ValueLargerThanTheBufferFailsWithMoreData)
{
    CRegistryFile file;
    // The lengths sit on both sides of ReadCurVer's 32 bytes: 39 characters and a zero make 40, 31
    // and a zero make 32. Paths have single backslashes here; doubling them belongs to the file's
    // text.
    file.SetValue("Software\\Autodesk\\AutoCAD\\R16.0", MakeRegistryString("CurVer", std::string(39, 'x')));
    file.SetValue("Software\\Autodesk\\AutoCAD LT\\R9", MakeRegistryString("CurVer", std::string(31, 'y')));
    WriteUserReg(file.Write());

    DWORD size = 0;
    EXPECT_EQ(ReadCurVer(kAcad2004, &size), ERROR_MORE_DATA);   // 40 bytes do not fit 32
    EXPECT_EQ(size, 40u);                                       // the size it would need
    std::string text;
    ASSERT_EQ(ReadCurVer(kAcadLt2004, &size, &text), ERROR_SUCCESS);   // 31 + zero fit exactly
    EXPECT_EQ(size, 32u);
    // Added as a char, the zero counts as one more byte. Added as the literal "\0" it would be an
    // empty C string and add nothing.
    EXPECT_EQ(text, std::string(31, 'y') + '\0');
}

TEST_F(Registry, NamesCompareWithoutRegardToCase)
{
    WriteUserReg(kUserReg);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software\\AUTODESK\\autocad\\r16.0", 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    // Starts at 0 so that the 13 expected below can only come from the call. With no buffer given,
    // a size of 0 is not reported as too small.
    DWORD size = 0;
    // No buffer: only the type and the size are asked for.
    EXPECT_EQ(RegQueryValueEx(key, "CURVER", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 13u);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // A key listed only through its subkeys exists too, and opens relative keys.
    HKEY autodesk = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Autodesk", 0, KEY_QUERY_VALUE, &autodesk), ERROR_SUCCESS);
    HKEY lt = nullptr;
    ASSERT_EQ(RegOpenKeyEx(autodesk, "autocad lt\\R9", 0, KEY_QUERY_VALUE, &lt), ERROR_SUCCESS);
    DWORD value = 0;
    // Has to be set again: it still holds 13 from the query above, more than the 4 bytes of value.
    size = sizeof value;
    EXPECT_EQ(RegQueryValueEx(lt, "other", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 1u);
    RegCloseKey(lt);
    RegCloseKey(autodesk);
    // "Software\Auto" is the beginning of an existing path but not a whole part of it. A lookup
    // that finds parent keys by comparing leading characters alone would wrongly open it.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Auto", 0, KEY_QUERY_VALUE, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, NoFileMeansNoKeys)
{
    // The prefix folder is there but empty, so a missing user.reg has to look the same to the
    // caller as a missing key.
    EXPECT_EQ(ReadCurVer(kAcad2004), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, DefaultPrefixIsDotWineInHome)
{
    ScratchFolder home;
    ScopedEnv homeVar("HOME", home.Path());
    // Hides the prefix the fixture has set. It ends with the test body, before the fixture's own
    // member restores the value from outside.
    ScopedEnv noPrefix("WINEPREFIX", nullptr);
    // Opening a file for writing does not create its folder, so this has to come before
    // WriteTextFile.
    mkdir((home / ".wine").c_str(), 0700);
    WriteTextFile(home / ".wine/user.reg", kUserReg);
    EXPECT_EQ(ReadCurVer(kAcad2004), ERROR_SUCCESS);
}

// Each of these breaks the file somewhere; the valid key before the damage
// must not count, whatever the damage is.
struct MalformedCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* name;
    const char* text;
};

// GoogleTest calls this to describe a parameter; otherwise it would dump the raw bytes of the
// struct, which are just two pointers. Printing the length keeps the control bytes of some texts
// out of the output.
void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << std::strlen(c.text) << " bytes";
}

class MalformedUserReg : public Registry, public testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedUserReg, KeyIsAbsent)
{
    WriteUserReg(GetParam().text);
    EXPECT_EQ(ReadCurVer(kAcad2004), ERROR_FILE_NOT_FOUND);
}

// A macro because only literals can be joined to their neighbours at compile time. Under a proper
// header and with nothing broken around it, this key would be found.
#define ACAD_KEY "[Software\\\\Autodesk\\\\AutoCAD\\\\R16.0] 1690000000\n\"CurVer\"=\"ACAD-201:409\"\n"
// The damage comes before the good key in some cases and after it in others, so stopping at the
// first match would not pass. In BinaryJunk the literal is split after \x7f because a hex escape
// swallows every hex digit that follows, and E is one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedUserReg,
    testing::Values(MalformedCase{"NoHeader", ACAD_KEY},
                    MalformedCase{"AnotherFormat", "REGEDIT4\n" ACAD_KEY},
                    MalformedCase{"UnterminatedString", "WINE REGISTRY Version 2\n" ACAD_KEY "\"Broken\"=\"no end\n"},
                    MalformedCase{"BadDword", "WINE REGISTRY Version 2\n" ACAD_KEY "\"Bad\"=dword:xyz\n"},
                    MalformedCase{"BadHex", "WINE REGISTRY Version 2\n" ACAD_KEY "\"Bad\"=hex:01,0g\n"},
                    MalformedCase{"HexContinuedPastTheEnd", "WINE REGISTRY Version 2\n" ACAD_KEY "\"Bad\"=hex:01,\\\n"},
                    MalformedCase{"UnclosedKey", "WINE REGISTRY Version 2\n" ACAD_KEY "[Unclosed\\\\Key\n"},
                    MalformedCase{"GarbageLine", "WINE REGISTRY Version 2\n" ACAD_KEY "garbage line\n"},
                    MalformedCase{"ValueBeforeAnyKey",
                                  "WINE REGISTRY Version 2\n\"Early\"=\"before any key\"\n" ACAD_KEY},
                    MalformedCase{"ControlBytesAndAnEmptyValue",
                                  "WINE REGISTRY Version 2\n" ACAD_KEY "\x01\x02 not a registry [[[\n\"CurVer\"=\n"},
                    MalformedCase{"BinaryJunk", "\x7f" "ELF\x01\x02\xff\xfe\n\n[[[\"\"\\"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef ACAD_KEY

TEST(RegistryFileFormat, ReadsEveryKindOfValue)
{
    // Lines end in CR LF here, unlike in the other texts, and "Blob" goes on over a line break
    // after its backslash.
    const char* text =
        "WINE REGISTRY Version 2\r\n"
        "[Software\\\\Test\\\\Key] 1690000000\r\n"
        "@=\"default\"\r\n"
        "\"Escapes\"=\"a\\\\b\\\"c\\n\\x00e9\\101\"\r\n"
        "\"Dword\"=dword:12345678\r\n"
        "\"Blob\"=hex:00,01,\\\r\n"
        "  fe,ff\r\n"
        "\"Expand\"=str(2):\"%HOME%\"\r\n"
        "\"Wide\"=hex(2):41,00,42,00,00,00\r\n"
        "\"Empty\"=hex:\r\n"
        "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\r\n";
    CRegistryFile file;
    ASSERT_TRUE(file.Parse(text));
    const RegistryKey* key = file.FindKey("SOFTWARE\\TEST\\KEY");
    ASSERT_NE(key, nullptr);
    // The lookup was in capitals, but the path keeps the file's spelling, with its doubled
    // backslashes reduced to single ones.
    EXPECT_EQ(key->strPath, "Software\\Test\\Key");

    struct Expected {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // The "@" value has the empty name. dword:12345678 is stored lowest byte first, as 78 56 34
    // 12. Octal \101 is 64 + 1 = 65, an 'A'. "Wide" holds the 16-bit units 0041, 0042 and 0000,
    // which become the three bytes 'A', 'B' and 0.
    const Expected expected[] = {
        {"", 1, {'d', 'e', 'f', 'a', 'u', 'l', 't', 0}},
        {"Escapes", 1, {'a', '\\', 'b', '"', 'c', '\n', 0xC3, 0xA9, 'A', 0}},   // \x00e9 is é in UTF-8
        {"Dword", 4, {0x78, 0x56, 0x34, 0x12}},
        {"Blob", 3, {0x00, 0x01, 0xFE, 0xFF}},
        {"Expand", 2, {'%', 'H', 'O', 'M', 'E', '%', 0}},
        {"Wide", 2, {'A', 'B', 0}},
        {"Empty", 3, {}},
        {"Qword", 0xB, {1, 0, 0, 0, 0, 0, 0, 0}},
    };
    // The loop below looks up expected names only, so a surplus value would go unnoticed without
    // this count.
    ASSERT_EQ(key->values.size(), std::size(expected));
    for (const Expected& e : expected) {
        const RegistryValue* value = key->FindValue(e.name);
        ASSERT_NE(value, nullptr) << e.name;
        EXPECT_EQ(value->dwType, e.type) << e.name;
        EXPECT_EQ(value->data, e.data) << e.name;
    }

    // Written again, the file reads back the same.
    CRegistryFile again;
    ASSERT_TRUE(again.Parse(file.Write())) << file.Write();
    const RegistryKey* copy = again.FindKey("Software\\Test\\Key");
    ASSERT_NE(copy, nullptr);
    // Equal counts keep the index below within both lists. Comparing by position also requires
    // that writing and reading keep the order of the values.
    ASSERT_EQ(copy->values.size(), key->values.size());
    for (size_t i = 0; i < key->values.size(); ++i) {
        EXPECT_EQ(copy->values[i].strName, key->values[i].strName);
        EXPECT_EQ(copy->values[i].dwType, key->values[i].dwType);
        EXPECT_EQ(copy->values[i].data, key->values[i].data);
    }
}

TEST(RegistryFileFormat, RefusedTextLeavesNoKeys)
{
    CRegistryFile file;
    ASSERT_TRUE(file.Parse("WINE REGISTRY Version 2\n[A] 1\n\"v\"=\"1\"\n"));
    EXPECT_TRUE(file.HasKey("a"));
    // The closing quote is missing. The same object is used again on purpose: keys from the
    // earlier, accepted text must go as well.
    EXPECT_FALSE(file.Parse("WINE REGISTRY Version 2\n[A] 1\n\"v\"=\"1\n"));
    EXPECT_FALSE(file.HasKey("a"));
    EXPECT_TRUE(file.GetKeys().empty());
}

} // namespace
