// The request reader: URI decoding and path checks, Host ports, versions,
// header syntax, queries, bodies and ranges; the pure helpers directly and
// the whole reader through a live connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <thread>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include "WebTestSupport.hpp"
#include "platform/time.h"

using webtest::Client;
using webtest::fetch;
using webtest::Reply;
using webtest::ServerFixture;

namespace {

// ---------------------------------------------------------------------------
// Helpers without a connection

TEST(CheckPath, AcceptsOnlyPathsThatStayBelowTheRoot) {
    // A null after marks a path that must be refused; its text is then not compared. In accepted
    // paths the dot segments stay as written, so "/a/../b" is only judged, not shortened: "/a"
    // goes one level down, ".." comes back to the root and "b" goes down again. "/a/../../x" is
    // refused because its second ".." would step above the root.
    struct Case {
        const char *uri;
        int valid;
        const char *after;
    } cases[] = {
        {"/", 1, "/"},
        {"/a/../b", 1, "/a/../b"},
        {"/a/./b/", 1, "/a/./b/"},
        {"\\a\\b", 1, "/a/b"},
        {"/../x", 0, nullptr},
        {"/a/../../x", 0, nullptr},
        {"/a//b", 0, nullptr},
        {"/.hidden", 0, nullptr},
        {"/a/..b", 0, nullptr},
        {"/..", 0, nullptr},
        {"/a/\\..\\..\\x", 0, nullptr},
        {"a/b", 0, nullptr},
    };
    for (const Case &c : cases) {
        WebRequest r;
        // The null connection is enough here because the path check works on the request's text
        // alone.
        WebRequest::init(&r, nullptr);
        // The path needs writable memory of its own, since checkPath changes it in place: "\a\b"
        // reads "/a/b" afterwards. A string literal could not be written to.
        r.uri = strdup(c.uri);
        EXPECT_EQ(WebRequest::checkPath(&r), c.valid) << c.uri;
        if (c.after) {
            EXPECT_STREQ(r.uri, c.after) << c.uri;
        }
        WebRequest::free(&r);
    }
}

// A zero byte is refused wherever it stands, at the start, in the middle or at the end. Once
// decoded, "/data.json%00.txt" would compare equal to "/data.json" in every C string function.
// Escapes are decoded once only, so "%2500" gives the four characters "a%00" after the slash and
// passes.
TEST(SetUri, DecodesEscapesAndRefusesAnyZeroByte) {
    struct Case {
        const char *target;
        const char *uri;  // nullptr: refused
    } cases[] = {
        {"/a%20b.html", "/a b.html"},
        {"/%41%7a", "/Az"},
        {"/a%2", nullptr},
        {"/a%zz", nullptr},
        {"/data.json%00.txt", nullptr},
        {"/JSONRPCServiceApp/JSON-RPC%00junk", nullptr},
        {"/x%00", nullptr},
        {"%00", nullptr},
        {"/a%2500", "/a%00"},  // an escaped percent sign is no zero byte
    };
    for (const Case &c : cases) {
        WebRequest r;
        WebRequest::init(&r, nullptr);
        // The truncated "%2" and the non-hex "%zz" must fail the whole call; they are not kept as
        // literal text.
        EXPECT_EQ(WebRequest::setUri(&r, c.target), c.uri ? 1 : 0) << c.target;
        if (c.uri && r.uri) {
            EXPECT_STREQ(r.uri, c.uri) << c.target;
        }
        WebRequest::free(&r);
    }
}

TEST(ParseQuery, DecodesPairsAndDropsEmptyNames) {
    // Six pieces give five entries. "b=" and "c" both get an empty value, "=x" has no name and is
    // dropped, "d=2=3" splits at its first equals sign only, and in "%41+b" the escape becomes "A"
    // and the plus a blank.
    char text[] = "a=1&b=&c&=x&d=2=3&e=%41+b";
    NameValueTable table;
    ASSERT_EQ(WebRequest::parseQuery(text, &table), 1);
    ASSERT_EQ(table.count(), 5u);
    const char *expected[][2] = {{"a", "1"}, {"b", ""}, {"c", ""}, {"d", "2=3"}, {"e", "A b"}};
    // Entries keep the order of the text, so they can be compared by index.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(table.entries[i].name, expected[i][0]);
        EXPECT_EQ(table.entries[i].value, expected[i][1]);
    }
    // Parsing stops at the first bad escape: "a=1" is already in the table when "%zz" fails, and
    // "c=3" is never reached. A caller that gets 0 therefore must not assume an empty table.
    char bad[] = "a=1&b=%zz&c=3";
    NameValueTable partial;
    EXPECT_EQ(WebRequest::parseQuery(bad, &partial), 0);
    EXPECT_EQ(partial.count(), 1u);  // pairs before the bad escape stay
    // A request without a query passes null here, and that counts as success.
    EXPECT_EQ(WebRequest::parseQuery(nullptr, &partial), 1);
}

TEST(ParseRange, ReadsTheThreeFormsAndRejectsTheRest) {
    // All texts are read against a size of 1000. An open end becomes the last byte, so "500-"
    // gives 500 to 999, and a suffix counts from the end, so "-100" gives 1000 - 100 = 900 to 999.
    // A last byte beyond the size is handed back as written: "900-2000" stays 2000 and is not cut
    // to 999.
    struct Case {
        const char *text;
        int valid;
        int64_t first, last;
    } cases[] = {
        {"0-99", 1, 0, 99},     {"500-", 1, 500, 999}, {"-100", 1, 900, 999}, {"900-2000", 1, 900, 2000},
        {"-", 0, 0, 0},         {"5-3", 0, 0, 0},      {"abc", 0, 0, 0},      {"1-2x", 0, 0, 0},
        {"-5x", 0, 0, 0},       {"7", 0, 0, 0},        {"0-99,200-299", 0, 0, 0},
    };
    for (const Case &c : cases) {
        // No case expects -7, so a result that was reported valid but never stored shows up as a
        // mismatch.
        int64_t first = -7, last = -7;
        EXPECT_EQ(parseRange(c.text, 1000, &first, &last), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(first, c.first) << c.text;
            EXPECT_EQ(last, c.last) << c.text;
        }
    }
}

TEST(HttpDate, ParsesTheThreeFormsAsOneDate) {
    // The fourth text is the first form again with leading blanks, lower-case names and a
    // parameter after a semicolon, none of which may change the date. The third form puts the year
    // last and pads the day with a blank.
    const char *forms[] = {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994", "  sun, 06 nov 1994 08:49:37 GMT; length=12"};
    for (const char *form : forms) {
        HttpDate d;
        ASSERT_EQ(HttpDate::parse(form, &d), 1) << form;
        char text[64];
        ASSERT_EQ(HttpDate::formatRfc1123(&d, text, sizeof text), 1);
        EXPECT_STREQ(text, "Sun, 06 Nov 1994 08:49:37 GMT") << form;
        // Writing the date back and turning it into seconds checks the parsed fields in two
        // independent ways.
        EXPECT_EQ(HttpDate::toSeconds(&d), 784111777) << form;
    }
    // These lack the weekday, name no real month, end after the weekday, or are empty.
    const char *notDates[] = {"06 Nov 1994 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT", "Sun,", ""};
    for (const char *text : notDates) {
        HttpDate d;
        EXPECT_EQ(HttpDate::parse(text, &d), 0) << text;
    }
    // The year rules apply in turn: 1900 comes off a full year, then a year
    // below 70 is in the 2000s.
    const struct {
        const char *text;
        int year; // since 1900
    } years[] = {{"Sat, 01 Jan 2000 00:00:00 GMT", 100}, {"Sat, 01-Jan-05 00:00:00 GMT", 105},
                 {"Thu, 01-Jan-70 00:00:00 GMT", 70}, {"Thu, 01 Jan 1969 00:00:00 GMT", 169}};
    // Worked through: 2000 - 1900 = 100 stays, 05 is below 70 and becomes 105, and 70 is kept as
    // 1970. The full year 1969 first becomes 69, which then falls under the second rule and ends
    // as 169, the year 2069.
    for (const auto &c : years) {
        HttpDate d;
        ASSERT_EQ(HttpDate::parse(c.text, &d), 1) << c.text;
        EXPECT_EQ(d.year, c.year) << c.text;
    }
    // The year is set by hand, because parsing turns 69 into 169 and so cannot produce it.
    HttpDate before1970;
    before1970.year = 69;
    // The buffer starts with text so that the last check can tell a cleared buffer from an
    // untouched one: on refusal the caller still gets a valid empty string.
    char text[64] = "x";
    EXPECT_EQ(HttpDate::formatRfc1123(&before1970, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

TEST(HttpDate, UtcFieldsAgreeWithTheCLibraryAcrossCalendarEdges) {
    // The moments sit on both sides of calendar edges: the second before and the start of 29
    // February 1972, the same pair in 2000 (a century year that is a leap year) followed by 1
    // March, the last second of 2000 with its day number 365, 29 February 2024, the turn from 2099
    // to 2100, the start of 3000 and the last second of 9999.
    const int64_t moments[] = {0,          68169599,   68169600,   951782399, 951782400,  951868800,
                               978307199,  1709164800, 4102444799, 4102444800, 32503680000, 253402300799};
    for (int64_t seconds : moments) {
        HttpDate d;
        ASSERT_EQ(HttpDate::fromUtc(seconds, &d), 1) << seconds;
        time_t t = static_cast<time_t>(seconds);
        struct tm expected;
        // The C library's UTC conversion serves as the reference, so no expected fields have to be
        // written out by hand.
        ASSERT_NE(gmtime_r(&t, &expected), nullptr);
        // The eight fields are compared as one list, so a failure prints both dates in full. The
        // two lists must keep the same field order.
        EXPECT_EQ(std::vector<int>({d.year, d.month, d.day, d.hours, d.minutes, d.seconds, d.weekDay, d.yearDay}),
                  std::vector<int>({expected.tm_year, expected.tm_mon, expected.tm_mday, expected.tm_hour,
                                    expected.tm_min, expected.tm_sec, expected.tm_wday, expected.tm_yday}))
            << seconds;
        // Converting back must give the same second, which ties toSeconds to fromUtc over the
        // whole span.
        EXPECT_EQ(HttpDate::toSeconds(&d), seconds);
    }
    HttpDate d;
    // Moments before 1970 are refused, as the formatter refuses years below 70.
    EXPECT_EQ(HttpDate::fromUtc(-1, &d), 0);
}

TEST(HttpDate, LogFormIsLocalTimeWithItsOffset) {
    // EST5 is a fixed zone five hours behind UTC with no summer time, so the result does not
    // depend on where the test runs. The call to tzset makes the C library take up the changed
    // variable.
    setenv("TZ", "EST5", 1);
    tzset();
    HttpDate d;
    HttpDate::fromUtc(784111777, &d);
    char text[64];
    // The date is held in UTC, and only the log form moves it to local time: 08:49:37 less five
    // hours is 03:49:37, with the offset written behind it.
    ASSERT_EQ(HttpDate::formatLog(&d, text, sizeof text), 1);
    EXPECT_STREQ(text, "06/Nov/1994:03:49:37 -0500");
    // The parts add up to 11 for the date, 1 colon, 8 for the time, 1 blank and 5 for the offset.
    EXPECT_EQ(strlen(text), 26u);
    // The environment belongs to the whole process, so the zone is taken out again before other
    // tests run.
    unsetenv("TZ");
    tzset();
}

TEST(ReasonPhrase, KnowsTheTableAndNothingElse) {
    EXPECT_STREQ(httpReasonPhrase(505), "HTTP Version Not Supported");
    EXPECT_STREQ(httpReasonPhrase(414), "Request-URI Too Long");
    EXPECT_STREQ(httpReasonPhrase(302), "Moved Temporarily");
    // 450 and 599 lie inside the usual status classes but have no entry; they get the fallback
    // text and not a null pointer or a neighbour's phrase.
    for (int status : {0, 99, 450, 599})
        EXPECT_STREQ(httpReasonPhrase(status), "No Reason") << status;
}

// ---------------------------------------------------------------------------
// Through a connection

// Echoes the request as the reader saw it, so tests can look inside.
int echoHandler(WebRequest *r) {
    // Returning 0 declines the request and lets the server go on to its files, which is why the
    // tests can fetch /index.html with this handler in place. The comparison is on C text, so a
    // zero byte inside the path would cut it short here.
    if (strcmp(r->uri, "/echo") != 0)
        return 0;
    // The body may have at most 64 bytes; the tests send 65 to pass that limit. Returning 1 after
    // a failed read still claims the request, so nothing else tries to serve it, and the handler
    // writes no text of its own.
    if (!WebRequest::readBody(r, 64))
        return 1;
    // The text is built only after the body has been read, because for a POST r->query then holds
    // the body. Host and headers are read this late on purpose too: they must have survived the
    // reading of the body.
    std::string text = std::string("method=") + std::to_string(r->method) + "\nport=" + std::to_string(r->port) +
                       "\nhost=" + (r->host ? r->host : "(none)") + "\nversion=" + std::to_string(r->majorVersion) +
                       "." + std::to_string(r->minorVersion) + "\nquery=" + (r->query ? r->query : "(none)") +
                       "\nx-long=" + (WebRequest::getHeader(r, "x-long") ? WebRequest::getHeader(r, "x-long") : "") +
                       "\nranges=" + std::to_string(r->ranges.count()) + "\n";
    r->status = 200;
    // The length has to be known before writeHead sends the headers, and the text follows the
    // head.
    WebRequest::setContentLength(r, text.size());
    WebRequest::writeHead(r);
    WebRequest::writeText(r, text.c_str());
    return 1;
}

// GoogleTest builds a new fixture for each test, so each one gets its own server and files. Both
// the files and the handler are in place before the server starts.
struct ReaderFixture : ::testing::Test {
    ServerFixture fixture;
    void SetUp() override {
        fixture.addFile("index.html", "<p>home</p>");
        fixture.addFile("a b.html", "spaced");
        fixture.addFile("sub/page.html", "page");
        WebServer::addHandler(&fixture.server(), echoHandler);
        fixture.start();
    }
};

// The name only labels failures. The request is either complete or just the part a test adds to
// its own request line, so look at the sending code before adding a case.
struct StatusCase {
    const char *name;
    std::string request;
    int status;
};

TEST_F(ReaderFixture, AnswersEachMalformedOrHostileRequestWithItsStatus) {
    // Some cases sit right at a limit: ports run from 1 to 65535, and a body of 65 bytes is one
    // more than the handler takes. Major version 256 would turn into 0 if it were cut to eight
    // bits. "%252e%252e" is decoded once to the plain name "%2e%2e", which does not exist, so the
    // answer is 404 and not 400. The handler's body reader also turns away a PUT and a POST that
    // gives no length.
    const StatusCase cases[] = {
        {"escaped space", "GET /a%20b.html HTTP/1.0\r\n\r\n", 200},
        {"short escape", "GET /a%2 HTTP/1.0\r\n\r\n", 400},
        {"bad escape", "GET /a%zz HTTP/1.0\r\n\r\n", 400},
        {"method alone", "GET\r\n\r\n", 400},
        {"bad version", "GET / HTTP/x\r\n\r\n", 400},
        {"version 2", "GET / HTTP/2.0\r\n\r\n", 505},
        {"version 256 is not 0", "GET / HTTP/256.0\r\n\r\n", 505},
        {"no blank after colon", "GET /index.html HTTP/1.1\r\nHost:example\r\n\r\n", 200},
        {"blank before colon", "GET / HTTP/1.1\r\nHost :example\r\n\r\n", 400},
        {"empty name", "GET / HTTP/1.1\r\n: example\r\n\r\n", 400},
        {"asterisk", "OPTIONS * HTTP/1.1\r\n\r\n", 400},
        {"relative target", "GET index.html HTTP/1.1\r\n\r\n", 400},
        {"unknown method", "BREW /index.html HTTP/1.1\r\n\r\n", 405},
        {"lower-case method", "get /index.html HTTP/1.1\r\n\r\n", 405},
        {"IPv6 host", "GET /index.html HTTP/1.1\r\nHost: [::1]\r\n\r\n", 200},
        {"IPv6 host and port", "GET /index.html HTTP/1.1\r\nHost: [::1]:8443\r\n\r\n", 200},
        {"port 0", "GET /index.html HTTP/1.1\r\nHost: server:0\r\n\r\n", 400},
        {"port with text", "GET /index.html HTTP/1.1\r\nHost: server:12x\r\n\r\n", 400},
        {"port 65535", "GET /index.html HTTP/1.1\r\nHost: server:65535\r\n\r\n", 200},
        {"port 65536", "GET /index.html HTTP/1.1\r\nHost: server:65536\r\n\r\n", 400},
        {"port 99999", "GET /index.html HTTP/1.1\r\nHost: server:99999\r\n\r\n", 400},
        {"empty port", "GET /index.html HTTP/1.1\r\nHost: server:\r\n\r\n", 400},
        // Traversal in every spelling: plain, escaped, mixed case, escaped
        // slash and backslash, raw backslash, hidden names.
        {"dot-dot", "GET /../etc/passwd HTTP/1.0\r\n\r\n", 400},
        {"escaped dots", "GET /%2e%2e/etc/passwd HTTP/1.0\r\n\r\n", 400},
        {"escaped upper", "GET /%2E%2E/etc/passwd HTTP/1.0\r\n\r\n", 400},
        {"escaped slash", "GET /sub%2f..%2f..%2fetc%2fpasswd HTTP/1.0\r\n\r\n", 400},
        {"escaped backslash", "GET /sub%5c..%5c..%5cetc%5cpasswd HTTP/1.0\r\n\r\n", 400},
        {"raw backslash", "GET /sub\\..\\..\\etc\\passwd HTTP/1.0\r\n\r\n", 400},
        {"dot escaped one", "GET /.%2e/etc/passwd HTTP/1.0\r\n\r\n", 400},
        {"deep escape", "GET /sub/%2e%2e/%2e%2e/etc/passwd HTTP/1.0\r\n\r\n", 400},
        {"hidden file", "GET /.htpasswd HTTP/1.0\r\n\r\n", 400},
        {"hidden escaped", "GET /%2ehtpasswd HTTP/1.0\r\n\r\n", 400},
        {"conf file", "GET /../conf/agent.passwd HTTP/1.0\r\n\r\n", 400},
        {"double slash", "GET /sub//page.html HTTP/1.0\r\n\r\n", 400},
        {"double escape is a name", "GET /%252e%252e/etc/passwd HTTP/1.0\r\n\r\n", 404},
        {"up and down again", "GET /sub/../index.html HTTP/1.0\r\n\r\n", 200},
        // An escaped zero byte would end the path as C text: the file or
        // handler named before it would answer for another name.
        {"zero byte before a suffix", "GET /index.html%00.txt HTTP/1.0\r\n\r\n", 400},
        {"zero byte after a handler", "GET /echo%00junk HTTP/1.0\r\n\r\n", 400},
        {"zero byte at the end", "GET /index.html%00 HTTP/1.0\r\n\r\n", 400},
        {"zero byte first", "GET /%00/index.html HTTP/1.0\r\n\r\n", 400},
        {"missing file", "GET /nothing.html HTTP/1.0\r\n\r\n", 404},
        {"POST body over the limit", "POST /echo HTTP/1.0\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'x'), 400},
        {"POST length with blanks", "POST /echo HTTP/1.0\r\nContent-Length:\t10 \r\n\r\n0123456789", 200},
        {"POST length with text", "POST /echo HTTP/1.0\r\nContent-Length: 10x\r\n\r\n0123456789", 400},
        {"POST negative length", "POST /echo HTTP/1.0\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST without length", "POST /echo HTTP/1.0\r\n\r\n", 400},
        {"PUT to the body reader", "PUT /echo HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 400},
    };
    for (const StatusCase &c : cases) {
        // Each request is sent by a fetch of its own, so a refusal that closes the connection
        // cannot disturb the next case.
        Reply reply = fetch(fixture.port(), c.request);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << c.request;
    }
}

TEST_F(ReaderFixture, AnErrorPageNamesTheStatusAndClosesTheConnection) {
    Client client(fixture.port());
    // The client asks to keep the connection, so the "close" in the reply is the server's own
    // decision.
    client.send("GET /nothing HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    Reply reply;
    ASSERT_TRUE(client.readReply(reply));
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_EQ(reply.header("Content-type"), "text/html");
    EXPECT_EQ(reply.body, "<HTML><HEAD><TITLE>Error 404</TITLE></HEAD><BODY><H1>Error 404</H1><P>Not Found</P><p><HR>"
                          "<b><i>ORVEX Web Server</i></b> version 0.4.5.9 SSL</p></BODY></HTML>");
}

TEST_F(ReaderFixture, ReadsHostQueryVersionFoldedHeadersAndBodies) {
    Reply reply = fetch(fixture.port(), "GET /echo?x=1&y HTTP/1.1\r\nHost: agent.example:8443\r\n"
                                        "X-Long: a\r\n\tb\r\nRange: bytes=0-1, 5-6\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    // The folded header shows how a fold is joined: the carriage return and the line feed each
    // become a blank and the tab stays, hence two blanks and a tab between "a" and "b". The port
    // is split off the host.
    EXPECT_EQ(reply.body, "method=1\nport=8443\nhost=agent.example\nversion=1.1\nquery=x=1&y\n"
                          "x-long=a  \tb\nranges=2\n");
    // The body takes the place of the query in the target, so "ignored" must not show up. Without
    // a Host header the port is 80.
    reply = fetch(fixture.port(), "POST /echo?ignored HTTP/1.0\r\nContent-Length: 7\r\n\r\nfoo=bar");
    EXPECT_NE(reply.body.find("method=4\n"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("query=foo=bar\n"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("port=80\n"), std::string::npos) << reply.body;
    // An empty body is still a body: the query is an empty string and not null, which the handler
    // would print as "(none)".
    reply = fetch(fixture.port(), "POST /echo HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    EXPECT_NE(reply.body.find("query=\n"), std::string::npos) << reply.body;
}

TEST_F(ReaderFixture, HeaderValuesLoseTheBlanksAroundThemAndRangeListsSplitAtCommas) {
    Reply reply = fetch(fixture.port(), "GET /echo HTTP/1.1\r\nHost:agent.example:8443 \t\r\n"
                                        "X-Long:\t spaced  value \t\r\nRange:bytes=0-1,5-6,\t9-\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    // Only the blanks around a value go; the two inside "spaced  value" stay. The port still
    // parses although a blank and a tab follow it, and the open range "9-" after a tab counts as
    // the third.
    EXPECT_EQ(reply.body, "method=1\nport=8443\nhost=agent.example\nversion=1.1\nquery=(none)\n"
                          "x-long=spaced  value\nranges=3\n");
}

// Framing that two readers could take differently is refused, and the
// connection ends with the refusal: nothing after it is read as a request.
TEST_F(ReaderFixture, AmbiguousFramingIsRefusedAndEndsTheConnection) {
    // This is a complete, valid request that asks to stay connected. If the server read on after a
    // refusal, it would answer it with 200 and the test would see the extra data.
    const std::string smuggled = "GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
    // With this number as a length, the second request would be swallowed as the body of the
    // first, while a length of 0 would leave it to be read as a request. That is the disagreement
    // the first two cases set up.
    const std::string size = std::to_string(smuggled.size());
    // Where chunks are named, the body is valid chunked data: were the
    // length beside them not refused, the chunks would be read and answered.
    const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
    // The request field holds only header lines and perhaps a body here. The last two cases differ
    // in kind: when chunked is not the last coding the end of the body cannot be found, which is
    // 400, while "gzip, chunked" has a clear end but a coding the server does not know, which is
    // 501.
    const StatusCase cases[] = {
        {"lengths that differ", "Content-Length: 0\r\nContent-Length: " + size + "\r\n\r\n", 400},
        {"a length list that differs", "Content-Length: " + size + ", 0\r\n\r\n", 400},
        {"length and chunked", "Content-Length: " + size + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, 400},
        {"chunked and length", "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n" + chunks, 400},
        {"two hosts", "Host: a.example\r\nHost: b.example\r\nContent-Length: 0\r\n\r\n", 400},
        {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n\r\n", 400},
        {"unknown coding before chunked", "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunks, 501},
    };
    for (const StatusCase &c : cases) {
        Client client(fixture.port());
        client.send("POST /echo HTTP/1.1\r\nConnection: keep-alive\r\n" + c.request + smuggled);
        Reply reply;
        ASSERT_TRUE(client.readReply(reply)) << c.name;
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.header("Connection"), "close") << c.name;
        // Silence up to the close is the real proof that the bytes after the refused request were
        // not taken as another one.
        EXPECT_TRUE(client.closedWithoutData()) << c.name;
    }
    // The same length repeated is one length.
    for (const char *lengths : {"Content-Length: 7\r\nContent-Length: 7\r\n", "Content-Length: 7 , 7\r\n"}) {
        // Repeated headers and a list within one header are both accepted when the values agree,
        // and the seven bytes must then arrive as the body.
        Reply reply = fetch(fixture.port(), std::string("POST /echo HTTP/1.1\r\n") + lengths + "\r\nfoo=bar");
        EXPECT_EQ(reply.status, 200) << lengths;
        EXPECT_NE(reply.body.find("query=foo=bar\n"), std::string::npos) << lengths;
    }
    EXPECT_EQ(fetch(fixture.port(), "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n").status, 400)
        << "HTTP/1.0 has no chunks";
}

// A zero byte or a carriage return that does not end the line cannot be
// in a request head: readers that cut the text there and readers that keep
// it would take the request differently, so it is refused, and the
// connection ends with the refusal.
TEST_F(ReaderFixture, AZeroByteOrABareCarriageReturnInTheHeadIsRefusedAndEndsTheConnection) {
    using namespace std::string_literals;
    const std::string smuggled = "GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
    const std::string post = "POST /echo HTTP/1.1\r\nConnection: keep-alive\r\n";
    const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
    // The s suffix makes a std::string that keeps the bytes behind \0; a plain literal would end
    // there when added to post. In the first case a reader that cuts at the zero byte sees a
    // length of 7, which fits "foo=bar" exactly, so it would accept what another reader refuses.
    // The second does the same with "chunked" and valid chunks.
    const StatusCase cases[] = {
        {"zero byte in a length", post + "Content-Length: 7\0, 0\r\n\r\nfoo=bar"s, 400},
        {"zero byte after chunked", post + "Transfer-Encoding: chunked\0x\r\n\r\n"s + chunks, 400},
        {"zero byte in a name", post + "X-A\0b: c\r\nContent-Length: 0\r\n\r\n"s, 400},
        {"carriage return in a value", post + "X-Long: a\rb\r\nContent-Length: 0\r\n\r\n", 400},
        {"carriage return before the line end", post + "X-Long: a\r\r\nContent-Length: 0\r\n\r\n", 400},
        {"carriage return in a folded line", post + "X-Long: a\r\n\tb\rc\r\nContent-Length: 0\r\n\r\n", 400},
        {"zero byte in the request line", "GET /index.html\0 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"s, 400},
        {"carriage return in the request line", "GET /index.html\r HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", 400},
    };
    for (const StatusCase &c : cases) {
        Client client(fixture.port());
        client.send(c.request + smuggled);
        Reply reply;
        ASSERT_TRUE(client.readReply(reply)) << c.name;
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.header("Connection"), "close") << c.name;
        EXPECT_TRUE(client.closedWithoutData()) << c.name;
    }
    // A line that ends with a bare line feed is still one line.
    Reply reply = fetch(fixture.port(), "POST /echo HTTP/1.1\nX-Long: a\nContent-Length: 7\n\nfoo=bar");
    EXPECT_EQ(reply.status, 200);
    // The value is matched up to its line feed, so nothing of the line end may be left in it.
    EXPECT_NE(reply.body.find("\nx-long=a\n"), std::string::npos) << reply.body;
}

// The query is the decoded body as the echo handler reports it.
struct BodyCase {
    const char *name;
    std::string body;
    int status;
    const char *query;  // nullptr: not looked at
};

TEST_F(ReaderFixture, ChunkedBodiesAreDecodedAndMalformedOnesRefused) {
    // Sizes are hexadecimal: "A" announces ten bytes and "28" forty. Two chunks of forty fit the
    // handler's 64 bytes singly but not together, so the limit must count the whole body.
    // "10000000000000005" is 2^64 + 5, which would wrap to 5 and then match "hello". In
    // "3\r\nhello" the bytes "lo" stand where the line end must be. Bare line feeds are refused
    // here, though the head allows them.
    const BodyCase cases[] = {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", 200, "hello"},
        {"extensions, hex case and trailers",
         "3;name=\"v\"\r\nabc\r\nA ; x\r\n0123456789\r\n0;end\r\nX-Trailer: 1\r\nX-Other:2\r\n\r\n", 200,
         "abc0123456789"},
        {"nothing", "0\r\n\r\n", 200, ""},
        {"leading zeros", "0005\r\nhello\r\n000\r\n\r\n", 200, "hello"},
        {"not hex", "z\r\nhello\r\n0\r\n\r\n", 400, nullptr},
        {"no size", "\r\nhello\r\n0\r\n\r\n", 400, nullptr},
        {"signed size", "+5\r\nhello\r\n0\r\n\r\n", 400, nullptr},
        {"blank before the size", " 5\r\nhello\r\n0\r\n\r\n", 400, nullptr},
        {"data longer than its size", "3\r\nhello\r\n0\r\n\r\n", 400, nullptr},
        {"bare line feeds", "5\nhello\n0\n\n", 400, nullptr},
        {"size beyond 64 bits", "10000000000000005\r\nhello\r\n0\r\n\r\n", 400, nullptr},
        {"over the handler's maximum", "28\r\n" + std::string(40, 'a') + "\r\n28\r\n" + std::string(40, 'b') +
                                           "\r\n0\r\n\r\n",
         400, nullptr},
        {"ends early", "5\r\nhel", 400, nullptr},
        {"trailer without an end", "0\r\nX-Trailer: 1\r\n", 400, nullptr},
    };
    for (const BodyCase &c : cases) {
        Client client(fixture.port());
        client.send("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body);
        // Only the sending side is closed, so the reply can still be read. Without it, the bodies
        // that end early would have the reader wait for its timeout.
        shutdown(client.fd(), SHUT_WR);  // what is sent is all there is
        Reply reply;
        ASSERT_TRUE(client.readReply(reply)) << c.name;
        EXPECT_EQ(reply.status, c.status) << c.name;
        if (c.query) {
            // The line feeds on both sides make this a match of the whole value, so extra or
            // missing bytes fail.
            EXPECT_NE(reply.body.find(std::string("\nquery=") + c.query + "\n"), std::string::npos)
                << c.name << ": " << reply.body;
        }
    }
}

TEST_F(ReaderFixture, AChunkedBodyKeepsTheConnectionForTheNextRequest) {
    Client client(fixture.port());
    // Both requests go out together, so the second may already be buffered while the first body is
    // read. The chunk reader has to stop right behind the final empty line and leave the rest for
    // the next request.
    client.send("POST /echo HTTP/1.1\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                "4\r\nfoo=\r\n3\r\nbar\r\n0\r\n\r\nGET /index.html HTTP/1.1\r\n\r\n");
    Reply first, second;
    ASSERT_TRUE(client.readReply(first));
    EXPECT_EQ(first.status, 200);
    EXPECT_NE(first.body.find("\nquery=foo=bar\n"), std::string::npos) << first.body;
    EXPECT_EQ(first.header("Connection"), "Keep-Alive");
    ASSERT_TRUE(client.readReply(second));
    EXPECT_EQ(second.body, "<p>home</p>");
}

// The chunk lines need the connection's buffer, which still holds the head
// (and the Host the handler reads after the body).
TEST_F(ReaderFixture, AChunkedBodyBehindANearlyFullHeadArrivesInPieces) {
    Client client(fixture.port());
    client.send("POST /echo HTTP/1.1\r\nHost: agent.example:8443\r\nX-Pad: " + std::string(3900, 'p') +
                "\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n");
    // The cuts fall at awkward places: between the carriage return and line feed of a size line,
    // between a size and its line end, and before the last empty line. The chunks "ab", "cde" and
    // "f" must still join to "abcdef".
    for (const char *piece : {"ab\r\n3\r", "\ncde\r\n1", "\r\nf\r\n0\r\n", "\r\n"}) {
        // The pause gives the server time to read each piece before the next one arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        client.send(piece);
    }
    Reply reply;
    ASSERT_TRUE(client.readReply(reply));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "method=4\nport=8443\nhost=agent.example\nversion=1.1\nquery=abcdef\nx-long=\nranges=0\n");
}

TEST_F(ReaderFixture, ExpectContinueIsAnsweredOnlyWhenTheBodyIsWanted) {
    Client client(fixture.port());
    // The body is held back until the interim reply comes, as a real client would do; a server
    // that waited silently for it would fail the next read.
    client.send("POST /echo HTTP/1.1\r\nConnection: keep-alive\r\nExpect: 100-continue\r\nContent-Length: 7\r\n\r\n");
    Reply interim, reply;
    ASSERT_TRUE(client.readReply(interim));
    EXPECT_EQ(interim.head, "HTTP/1.1 100 Continue\r\n");
    client.send("foo=bar");
    ASSERT_TRUE(client.readReply(reply));
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("\nquery=foo=bar\n"), std::string::npos) << reply.body;
    // The second round uses the same connection, so the sending of 100 must start afresh for each
    // request. It also spells the value with a capital C and frames the body in chunks.
    client.send("POST /echo HTTP/1.1\r\nExpect: 100-Continue\r\nTransfer-Encoding: chunked\r\n\r\n");
    ASSERT_TRUE(client.readReply(interim));
    EXPECT_EQ(interim.status, 100);
    client.send("3\r\nabc\r\n0\r\n\r\n");
    ASSERT_TRUE(client.readReply(reply));
    EXPECT_NE(reply.body.find("\nquery=abc\n"), std::string::npos) << reply.body;

    // Refused before the body: the final reply comes at once, without 100.
    for (const char *request : {"POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 65\r\n\r\n",
                                "POST /index.html HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"}) {
        // The first request announces one byte more than the handler takes; the second goes to a
        // file, which the echo handler declines. Neither client sends its body.
        Client refused(fixture.port());
        refused.send(request);
        ASSERT_TRUE(refused.readReply(reply)) << request;
        EXPECT_GE(reply.status, 400) << request;
        EXPECT_TRUE(refused.closedWithoutData()) << request;
    }
    // HTTP/1.0 knows no interim replies.
    Client old(fixture.port());
    old.send("POST /echo HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 7\r\n\r\nfoo=bar");
    // Finding the final status line at offset 0 proves that no interim reply went out before it.
    EXPECT_EQ(old.readToClose().find("HTTP/1.1 200 OK\r\n"), 0u);
}

TEST_F(ReaderFixture, AVersionlessRequestReadsNoHeaders) {
    Client client(fixture.port());
    // No empty line follows, so a reader that looked for headers would go on waiting instead of
    // answering.
    client.send("GET /index.html\r\n");
    Reply reply;
    ASSERT_TRUE(client.readReply(reply));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "<p>home</p>");
    EXPECT_EQ(reply.header("Connection"), "close");
}

TEST_F(ReaderFixture, AHeadThatDoesNotFitTheBufferGets431AndTheConnectionEnds) {
    Client client(fixture.port());
    // The header line alone is longer than the buffer, so its end can never be found there.
    client.send("GET /index.html HTTP/1.1\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n");
    Reply refused;
    ASSERT_TRUE(client.readReply(refused));
    EXPECT_EQ(refused.status, 431);
    EXPECT_TRUE(client.closedWithoutData());
    // The worker is free again.
    EXPECT_EQ(fetch(fixture.port(), "GET /index.html HTTP/1.0\r\n\r\n").status, 200);
}

TEST_F(ReaderFixture, APathTooLongForTheFilesPathGets414) {
    // Files path, "/" and the name come to 4097 bytes; the request head
    // itself still fits the connection's buffer.
    std::string name(4096 - fixture.files().size(), 'n');
    // The name is well formed and merely absent, so without the length check the answer would be
    // 404.
    Reply reply = fetch(fixture.port(), "GET /" + name + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.status, 414);
    EXPECT_NE(reply.body.find("Request-URI Too Long"), std::string::npos);
}

TEST(ReaderTimeout, ASilentClientIsDroppedAfterTheTimeoutWithoutReplyOrLogLine) {
    ServerFixture fixture;
    std::string log = fixture.root().file("access.log");
    // The log is opened before any client connects, so an empty file at the end means that nothing
    // was logged.
    WebServer::openLog(&fixture.server(), log.c_str());
    fixture.server().timeout = 1;  // 10 ms at the test time scale
    fixture.start();
    Client client(fixture.port());
    EXPECT_TRUE(client.closedWithoutData(3000));
    Client partial(fixture.port());
    // The empty line that ends the head is left out. A client that stalls halfway through its head
    // is dropped just like one that says nothing.
    partial.send("GET /index.html HTTP/1.1\r\nHost: x\r\n");
    EXPECT_TRUE(partial.closedWithoutData(3000));
    // The server is stopped before the log is read, so no line can be written after the check.
    fixture.stop();
    EXPECT_EQ(kvxtest::readFile(log), "");
}

// A body that trickles in gets the timeout for all of it, not per piece.
TEST(ReaderTimeout, ABodyMustArriveWholeWithinTheTimeout) {
    ServerFixture fixture;
    fixture.server().timeout = 20;  // 200 ms at the test time scale
    WebServer::addHandler(&fixture.server(), echoHandler);
    fixture.start();
    const uint32_t deadlineMs = static_cast<uint32_t>(plat_scaled_ms(20 * 1000));
    // Each piece carries one byte of body, plain or as a complete chunk, so both ways of framing
    // are held to the same limit.
    const struct {
        const char *framing;
        const char *piece;
    } cases[] = {{"Content-Length: 60", "x"}, {"Transfer-Encoding: chunked", "1\r\nx\r\n"}};
    for (const auto &c : cases) {
        Client client(fixture.port());
        const auto start = std::chrono::steady_clock::now();
        client.send(std::string("POST /echo HTTP/1.1\r\n") + c.framing + "\r\n\r\n");
        std::atomic<bool> answered{false};
        // One piece every fifth of the timeout: each read is quick, the whole
        // would take twelve timeouts, and would be answered 200 if the
        // timeout held for each piece alone.
        std::thread trickle([&] {
            // At most 60 pieces, each after a fifth of the timeout: 60 * 40 ms = 2400 ms against
            // 200 ms. The flag ends the loop early once the reply is in.
            for (int i = 0; i < 60 && !answered; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(deadlineMs / 5));
                client.send(c.piece);
            }
        });
        Reply reply;
        bool replied = client.readReply(reply, false, 10000);
        // The time is taken before the join, which may still have to wait for a sleeping sender.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // The flag must be set before the join, or the join would wait for all the pieces. The
        // join must come before the ASSERT, which leaves the function on failure: destroying a
        // thread that was not joined ends the process.
        answered = true;
        trickle.join();
        ASSERT_TRUE(replied) << c.framing;
        EXPECT_EQ(reply.status, 400) << c.framing;
        EXPECT_GE(elapsed.count(), deadlineMs) << c.framing;
        EXPECT_TRUE(client.closedWithoutData()) << c.framing;
    }
}

// Waits until the steady clock (the one the reader's tick counts in whole
// milliseconds) is between the given microseconds of a millisecond.
void waitForPartOfAMillisecond(int from, int to) {
    // This spins instead of sleeping, because a sleep can easily overshoot a window of some 200
    // microseconds. If the thread loses the processor and misses the window, the next millisecond
    // offers it again.
    for (;;) {
        auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count() %
                      1000;
        if (micros >= from && micros < to)
            return;
    }
}

// The body's deadline is never short of the timeout, wherever in their
// milliseconds the body starts and its last wait begins. Counted from the
// whole millisecond the tick showed at the start, a wait that begins early
// in a later millisecond would end up to a millisecond short. The reader
// runs on this thread, so nothing but the waits lies between the start and
// the end.
TEST(ReaderTimeout, ABodyGetsAtLeastTheWholeTimeout) {
    // This server is never started; it only lends its timeout to the connection built below.
    ServerFixture fixture;
    fixture.server().timeout = 20;  // 200 ms at the test time scale
    const int64_t timeoutMicros = static_cast<int64_t>(plat_scaled_ms(20 * 1000)) * 1000;
    for (int round = 0; round < 3; ++round) {
        int pair[2];
        // pair[0] is the reader's end and pair[1] plays the client. What is sent waits in the
        // socket, so one thread can do both parts in turn.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const std::string head = "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
        ASSERT_EQ(::send(pair[1], head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        WebConnection connection;
        connection.server = &fixture.server();
        connection.socket.fd = pair[0];
        WebRequest request;
        WebRequest::init(&request, &connection);
        // This reads the head only; the ten bytes it announces are still to come.
        ASSERT_EQ(WebRequest::read(&request), 1);
        // Say the body starts at 5.8 ms while the tick shows 5, so a deadline counted from the
        // tick is 205. If the last wait then begins at 6.2 with the tick at 6, it lasts 199 ms and
        // ends at 205.2, only 199.4 ms after the start. The two windows bring about just this
        // case.
        waitForPartOfAMillisecond(700, 900);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(WebRequest::startBody(&request), 1);
        char body[10];
        ASSERT_EQ(::send(pair[1], "x", 1, 0), 1);
        // One of the ten bytes is there, so this call returns it at once and the body stays
        // unfinished.
        EXPECT_EQ(WebRequest::readBodyPart(&request, body, sizeof body), 1);
        waitForPartOfAMillisecond(100, 300);
        // The other nine bytes never come, so this call waits until the deadline and reports
        // failure.
        EXPECT_EQ(WebRequest::readBodyPart(&request, body, sizeof body), -1);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        // The comparison is in microseconds, since a shortfall of less than a millisecond would
        // vanish in whole milliseconds.
        EXPECT_GE(elapsed.count(), timeoutMicros) << "round " << round;
        WebRequest::free(&request);
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

} // namespace
