// The response head read line by line as libcurl hands the lines over:
// status lines a server may send oddly, responses that come before the
// final one, and the field values with their blanks and line ends.

#include "platform/http/HeaderParser.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

using dorevid_http::ResponseHead;

namespace {

ResponseHead HeadOf(std::initializer_list<const char*> lines)
{
    ResponseHead head;
    for (const char* line : lines)
        head.TakeLine(line);
    return head;
}

TEST(HeaderParserTest, StatusLineGivesCodeAndPrintableReason)
{
    const struct {
        const char* line;
        int status;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 404 Not Found\r\n", 404, "Not Found"},
        {"http/1.0 503 Service Unavailable\n", 503, "Service Unavailable"},
        {"HTTP/2 200\r\n", 200, ""},
        {"HTTP/1.1 200   OK  \r\n", 200, "OK"},
        {"HTTP/1.1 500 Bad\x01\t Thing\r\n", 500, "Bad Thing"},
        {"HTTP/1.1 20\r\n", 0, ""},      // a code of two digits is none
        {"HTTP/1.1 2x0 OK\r\n", 0, ""},
        {"HTTP/1.1\r\n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ResponseHead head = HeadOf({c.line});
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.reason, c.reason);
    }
    // A phrase shown to the user is cut short at 80 characters.
    const std::string reason = HeadOf({("HTTP/1.1 502 " + std::string(200, 'r') + "\r\n").c_str()}).reason;
    EXPECT_LE(reason.size(), 80u);
    EXPECT_GE(reason.size(), 70u);
    EXPECT_EQ(reason.find_first_not_of('r'), std::string::npos);
}

// Only the blank line after a final response ends the head: not one after a
// 1xx, nor after a redirect libcurl follows; a 304 or a 3xx without a
// Location is final.
TEST(HeaderParserTest, HeadEndsAfterTheFinalResponse)
{
    ResponseHead head = HeadOf({"HTTP/1.1 100 Continue\r\n", "\r\n"});
    EXPECT_FALSE(head.headersDone);
    head.TakeLine("HTTP/1.1 301 Moved Permanently\r\n");
    head.TakeLine("Location: /elsewhere\r\n");
    head.TakeLine("Retry-After: 5\r\n");
    head.TakeLine("\r\n");
    EXPECT_TRUE(head.redirectPending);
    EXPECT_FALSE(head.headersDone);
    // The next response starts afresh.
    head.TakeLine("HTTP/1.1 200 OK\r\n");
    EXPECT_FALSE(head.redirectPending);
    EXPECT_FALSE(head.locationSeen);
    EXPECT_EQ(head.retryAfter, -1);
    head.TakeLine("\n");
    EXPECT_TRUE(head.headersDone);

    EXPECT_TRUE(HeadOf({"HTTP/1.1 304 Not Modified\r\n", "Location: /x\r\n", "\r\n"}).headersDone);
    const ResponseHead noLocation = HeadOf({"HTTP/1.1 302 Found\r\n", "\r\n"});
    EXPECT_TRUE(noLocation.headersDone);
    EXPECT_FALSE(noLocation.redirectPending);

    // A body after a redirect libcurl chose not to follow makes it final.
    ResponseHead unfollowed = HeadOf({"HTTP/1.1 307 Temporary Redirect\r\n", "location: /y\r\n", "\r\n"});
    unfollowed.BodyBegins();
    EXPECT_TRUE(unfollowed.headersDone);
    EXPECT_FALSE(unfollowed.redirectPending);
}

TEST(HeaderParserTest, FieldValuesLoseBlanksAndLineEnd)
{
    const ResponseHead head = HeadOf({"HTTP/1.1 503 Busy\r\n", "LAST-MODIFIED:\t Mon, 01 Jan 2024 10:00:00 GMT \r\n",
                                      "retry-after:  42 \r\n"});
    EXPECT_EQ(head.lastModified, "Mon, 01 Jan 2024 10:00:00 GMT");
    EXPECT_EQ(head.retryAfter, 42);
    EXPECT_EQ(dorevid_http::TrimFieldValue(" \tvalue\t \r\n"), "value\t");
    EXPECT_EQ(dorevid_http::TrimFieldValue(" \r\n"), "");
}

// A cache on the way names itself (Via) or the age of its copy (Age); a
// redirect's cache fields do not carry over to the response that follows.
TEST(HeaderParserTest, ViaOrAgeTellsOfACacheOnTheWay)
{
    EXPECT_TRUE(HeadOf({"HTTP/1.1 200 OK\r\n", "Via: 1.1 localhost (squid/5.7)\r\n", "\r\n"}).fromCache);
    EXPECT_TRUE(HeadOf({"HTTP/1.1 200 OK\r\n", "age: 12\r\n", "\r\n"}).fromCache);
    EXPECT_FALSE(HeadOf({"HTTP/1.1 200 OK\r\n", "Vary: Accept\r\n", "\r\n"}).fromCache);
    EXPECT_FALSE(HeadOf({"HTTP/1.1 302 Found\r\n", "Via: 1.1 cdn\r\n", "Location: /x\r\n", "\r\n",
                         "HTTP/1.1 200 OK\r\n", "\r\n"})
                     .fromCache);
}

}  // namespace
