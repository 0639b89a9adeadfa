// The file handler's edges: symbolic links that leave the document folder,
// and large files (sent by the kernel on plain connections) with ranges and
// HEAD exact to the byte.
#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "WebTestSupport.hpp"

using webtest::Client;
using webtest::fetch;
using webtest::Reply;
using webtest::ServerFixture;

namespace {

// The fixture is built but not started: each test first writes its files, links and file times,
// then calls start(), and only then sends requests.
struct FilesTest : ::testing::Test {
    ServerFixture fixture;
    // The target is stored in the link exactly as given, so a relative one such as "../secret.txt"
    // is resolved from the folder that holds the link, not from the test's working folder. A
    // failed ASSERT here returns from this helper only; the test goes on with the failure
    // recorded.
    void link(const std::string &target, const std::string &name) {
        ASSERT_EQ(symlink(target.c_str(), (fixture.files() + "/" + name).c_str()), 0) << name;
    }
};

// A null body means that the file must not be served: the reply is then searched for leaked text
// instead of being compared.
struct LinkCase {
    const char *uri;
    int status;
    const char *body;
};

TEST_F(FilesTest, LinksLeavingTheFolderAreNotFoundAndLinksInsideWork) {
    const kvxtest::TempRoot &root = fixture.root();
    // Both files outside hold the word "outside", which the check for refused links searches for.
    // Keep that word in them, and out of the refused URIs, in case an error page repeats the URI.
    kvxtest::writeFile(root.file("secret.txt"), "outside");
    kvxtest::writeFile(root.file("outside/inner.txt"), "outside too");
    fixture.addFile("inside.txt", "inside");
    fixture.addFile("docs/page.txt", "page");
    link(root.file("secret.txt"), "leak");                 // a file outside, absolute
    link("../secret.txt", "leak-relative");                // the same, relative
    link(root.file("outside"), "outdir");                  // a folder outside
    // This link dangles until the next line creates chain-2; symlink() does not need its target to
    // exist. Checking only the first hop would not be enough here, since chain-2 itself lies
    // inside the folder.
    link("chain-2", "chain-1");                            // a chain that ends outside
    link(root.file("secret.txt"), "chain-2");
    link("inside.txt", "good");                            // links that stay inside
    link("docs", "gooddir");
    link(fixture.files() + "/inside.txt", "good-absolute");
    link("/", "rootdir");
    fixture.start();

    const LinkCase cases[] = {
        {"/leak", 404, nullptr},         {"/leak-relative", 404, nullptr}, {"/outdir/inner.txt", 404, nullptr},
        {"/outdir/", 404, nullptr},      {"/chain-1", 404, nullptr},       {"/rootdir/etc/passwd", 404, nullptr},
        {"/good", 200, "inside"},        {"/gooddir/page.txt", 200, "page"}, {"/good-absolute", 200, "inside"},
    };
    for (const LinkCase &c : cases) {
        Reply reply = fetch(fixture.port(), std::string("GET ") + c.uri + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(reply.status, c.status) << c.uri;
        // The status alone would not show a 404 whose body still carried the file's text.
        if (c.body)
            EXPECT_EQ(reply.body, c.body) << c.uri;
        else
            EXPECT_EQ(reply.body.find("outside"), std::string::npos) << c.uri;
    }

    Reply listing = fetch(fixture.port(), "GET /?plain HTTP/1.0\r\n\r\n");
    EXPECT_EQ(listing.status, 200);
    // The newline before and the space after tie the match to a whole name at the start of a line,
    // so "leak" is not found inside a longer name.
    for (const char *hidden : {"leak", "outdir", "chain-1", "chain-2", "rootdir"})
        EXPECT_EQ(listing.body.find(std::string("\n") + hidden + " "), std::string::npos) << hidden << listing.body;
    // The space in "good " keeps "gooddir/" and "good-absolute" from satisfying the check for the
    // plain link.
    for (const char *shown : {"good ", "gooddir/", "good-absolute", "inside.txt"})
        EXPECT_NE(listing.body.find(shown), std::string::npos) << shown << listing.body;
}

// Bytes that differ from their neighbours, so that a part from the wrong
// place shows.
std::string patterned(size_t size) {
    std::string data(size, '\0');
    // The i * 7 term alone repeats every 256 bytes; i / 251 breaks that period. Byte 0 is 0, while
    // byte 256 is (1792 + 1) & 0xff = 1, so data shifted by 256 bytes does not match.
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return data;
}

// Multi-part bodies are compared whole, so this must equal the server's boundary to the character.
const std::string kBoundary = "##123456789###BOUNDARY";

// The slice of the file that the reply must carry; length is also the Content-length expected from
// both GET and HEAD.
struct LargeFileCase {
    const char *range;  // nullptr: none
    int status;
    size_t first, length;
};

TEST_F(FilesTest, LargeFilesRangesAndHeadAreExactToTheByte) {
    const size_t size = 300000;
    const std::string data = patterned(size);
    fixture.addFile("big.bin", data);
    fixture.start();

    // Range ends are inclusive: 1000-200999 is 200000 bytes. A suffix counts from the end, so
    // -70000 starts at 230000. An end past the file is cut to its last byte: 100000-999999 yields
    // 200000 bytes.
    const LargeFileCase cases[] = {
        {nullptr, 200, 0, size},
        {"bytes=1000-200999", 206, 1000, 200000},
        {"bytes=-70000", 206, size - 70000, 70000},
        {"bytes=299999-", 206, size - 1, 1},
        {"bytes=100000-999999", 206, 100000, size - 100000},
    };
    // All on one kept connection: a byte too many or too few would show in
    // the reply that follows.
    Client client(fixture.port());
    for (const LargeFileCase &c : cases) {
        std::string request = "GET /big.bin HTTP/1.1\r\nConnection: keep-alive\r\n";
        if (c.range)
            request += std::string("Range: ") + c.range + "\r\n";
        ASSERT_TRUE(client.send(request + "\r\n"));
        Reply reply;
        ASSERT_TRUE(client.readReply(reply)) << (c.range ? c.range : "whole");
        EXPECT_EQ(reply.status, c.status) << (c.range ? c.range : "whole");
        EXPECT_EQ(reply.header("Content-length"), std::to_string(c.length));
        // Comparing inside EXPECT_TRUE keeps a failure from printing up to 300000 binary bytes.
        EXPECT_TRUE(reply.body == data.substr(c.first, c.length)) << (c.range ? c.range : "whole");

        // HEAD must announce the length of the matching GET yet send no body; stray body bytes
        // would be taken for the start of the next round's reply.
        ASSERT_TRUE(client.send("HEAD /big.bin HTTP/1.1\r\nConnection: keep-alive\r\n" +
                                (c.range ? std::string("Range: ") + c.range + "\r\n" : std::string()) + "\r\n"));
        Reply head;
        ASSERT_TRUE(client.readReply(head, true));
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.header("Content-length"), std::to_string(c.length));
    }

    Client multi(fixture.port());
    multi.send("GET /big.bin HTTP/1.1\r\nRange: bytes=0-99, 250000-250099\r\n\r\n");
    std::string raw = multi.readToClose();
    const std::string &boundary = kBoundary;
    std::string expected = "\r\n--" + boundary +
                           "\r\nContent-type: application/octet-stream\r\nContent-range: bytes 0-99/300000\r\n"
                           "Content-length: 100\r\n\r\n" +
                           data.substr(0, 100) + "\r\n--" + boundary +
                           "\r\nContent-type: application/octet-stream\r\nContent-range: bytes 250000-250099/300000\r\n"
                           "Content-length: 100\r\n\r\n" +
                           data.substr(250000, 100) + "\r\n--" + boundary + "--\r\n";
    // The first blank line ends the reply's head; later ones belong to the parts. The body itself
    // opens with a line break before the first boundary, which the offset of 4 leaves in place.
    size_t bodyAt = raw.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    EXPECT_TRUE(raw.substr(bodyAt + 4) == expected);
}

// Both ends are inclusive, so the length is last - first + 1: {0, 149} is 150 bytes.
struct Part {
    size_t first, last;
};

struct OverlapCase {
    const char *name;
    std::string range;
    std::vector<Part> parts;  // as sent
};

// Ranges that overlap or touch are sent as one part, in the place of the
// first of them: however the list is spelled, a reply carries each byte of
// the file at most once, and exceeds the file by its part headers at most.
TEST_F(FilesTest, RangesThatOverlapOrTouchAreMergedSoNoReplyExceedsTheFile) {
    const size_t size = 300000;
    const std::string data = patterned(size);
    fixture.addFile("big.bin", data);
    fixture.start();
    // One "0-" and fifteen more make sixteen ranges; unmerged, they would send 4800000 bytes for a
    // file of 300000.
    std::string sixteenWholes = "bytes=0-";
    for (int i = 1; i < 16; ++i)
        sixteenWholes += ",0-";
    // Merging can cascade: 5-24 overlaps both 0-9 and 20-29, leaving 0-29. 1500-2500 extends
    // 1000-1999 to 1000-2500, which stays ahead of 0-9 because it was asked for first. 400000-
    // starts past the end and is dropped without failing the range beside it.
    const OverlapCase cases[] = {
        {"the whole file sixteen times", sixteenWholes, {{0, size - 1}}},
        {"two that overlap", "bytes=0-99,50-149", {{0, 149}}},
        {"two that touch", "bytes=100-199,0-99", {{0, 199}}},
        {"a suffix and an open end alike", "bytes=-1000,299000-", {{299000, size - 1}}},
        {"a third that bridges two", "bytes=0-9,20-29,5-24", {{0, 29}}},
        {"merged in the place of the first", "bytes=1000-1999,0-9,1500-2500", {{1000, 2500}, {0, 9}}},
        {"apart and in the order asked", "bytes=500-599,0-9,1000-1009", {{500, 599}, {0, 9}, {1000, 1009}}},
        {"one left beside a rejected one", "bytes=0-9,400000-", {{0, 9}}},
    };
    for (const OverlapCase &c : cases) {
        Reply reply = fetch(fixture.port(), "GET /big.bin HTTP/1.1\r\nRange: " + c.range + "\r\n\r\n");
        EXPECT_EQ(reply.status, 206) << c.name;
        // Allows 200 bytes of framing for each part, so a single merged part may reach 300200
        // bytes at most.
        EXPECT_LE(reply.body.size(), size + 200 * c.parts.size()) << c.name;
        // A single remaining part is sent as a plain 206: its position stands in the reply's own
        // Content-range, and the body is the bare bytes without boundaries.
        if (c.parts.size() == 1) {
            const Part &p = c.parts[0];
            EXPECT_EQ(reply.header("Content-range"),
                      "bytes " + std::to_string(p.first) + "-" + std::to_string(p.last) + "/" + std::to_string(size))
                << c.name;
            EXPECT_TRUE(reply.body == data.substr(p.first, p.last - p.first + 1)) << c.name;
            continue;
        }
        std::string expected;
        for (const Part &p : c.parts)
            expected += "\r\n--" + kBoundary + "\r\nContent-type: application/octet-stream\r\nContent-range: bytes " +
                        std::to_string(p.first) + "-" + std::to_string(p.last) + "/" + std::to_string(size) +
                        "\r\nContent-length: " + std::to_string(p.last - p.first + 1) + "\r\n\r\n" +
                        data.substr(p.first, p.last - p.first + 1);
        expected += "\r\n--" + kBoundary + "--\r\n";
        EXPECT_TRUE(reply.body == expected) << c.name;
    }
}

// Status 206 means that the condition held and the range was served, 200 that the whole file came
// instead.
struct IfRangeCase {
    const char *name;
    const char *ifRange;
    int status;
};

// A resumed download names the file it started with; any other file is sent
// whole, so that no client glues parts of two files together.
TEST_F(FilesTest, IfRangeServesTheRangeOnlyOfTheSameFile) {
    const std::string data(1000, 'd');
    fixture.addFile("doc.txt", data);
    fixture.addFile("future.txt", data);
    const std::string doc = fixture.files() + "/doc.txt";
    const std::string future = fixture.files() + "/future.txt";
    struct utimbuf dated = {784111777, 784111777};  // Sun, 06 Nov 1994 08:49:37 GMT
    ASSERT_EQ(utime(doc.c_str(), &dated), 0);
    time_t later = time(nullptr) + 3600;
    // An hour ahead keeps the file's date in the future for the whole test.
    struct utimbuf ahead = {later, later};
    ASSERT_EQ(utime(future.c_str(), &ahead), 0);
    fixture.start();

    // The date must match exactly: one second earlier or later both give 200. The quoted number
    // equals the file's time in seconds, but as an entity tag it must not pass for a date.
    const IfRangeCase cases[] = {
        {"the file's date", "Sun, 06 Nov 1994 08:49:37 GMT", 206},
        {"the file's date, another form", "Sunday, 06-Nov-94 08:49:37 GMT", 206},
        {"an earlier date", "Sun, 06 Nov 1994 08:49:36 GMT", 200},
        {"a later date", "Sun, 06 Nov 1994 08:49:38 GMT", 200},
        {"an entity tag", "\"784111777\"", 200},
        {"a weak entity tag", "W/\"784111777\"", 200},
        {"no date at all", "yesterday", 200},
    };
    for (const IfRangeCase &c : cases) {
        Reply reply = fetch(fixture.port(), std::string("GET /doc.txt HTTP/1.1\r\nRange: bytes=100-199\r\nIf-Range: ") +
                                                c.ifRange + "\r\n\r\n");
        EXPECT_EQ(reply.status, c.status) << c.name;
        // Bytes 100-199 are 100 bytes; the whole file is 1000.
        EXPECT_EQ(reply.body.size(), c.status == 206 ? 100u : 1000u) << c.name;
        EXPECT_EQ(reply.header("Content-type"), "text/plain") << c.name;
    }
    // Without a Range the condition has nothing to decide.
    EXPECT_EQ(fetch(fixture.port(), "GET /doc.txt HTTP/1.1\r\nIf-Range: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n").status,
              200);
    // A file dated later than now carries the time of the reply, which is
    // too weak a validator for a range.
    Reply first = fetch(fixture.port(), "GET /future.txt HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n");
    // The range works here without a condition, so the 200 below can only come from If-Range.
    ASSERT_EQ(first.status, 206);
    Reply resumed = fetch(fixture.port(), "GET /future.txt HTTP/1.1\r\nRange: bytes=10-\r\nIf-Range: " +
                                              first.header("Last-Modified") + "\r\n\r\n");
    EXPECT_EQ(resumed.status, 200);
    // The whole file must arrive, including the ten bytes the client already has.
    EXPECT_EQ(resumed.body, data);
}

} // namespace
