// Replies and connections: keep-alive sequencing, chunked and sized bodies,
// the default file handler (ranges, conditional GET, folders, listings,
// methods), handlers that fail, the worker pool and the access log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "WebTestSupport.hpp"

using webtest::Client;
using webtest::fetch;
using webtest::Reply;
using webtest::ServerFixture;

namespace {

// The multipart test builds its expected body around this text, so it has to equal the server's
// separator byte for byte. The two leading dashes of a delimiter are not part of it.
const std::string kBoundary = "##123456789###BOUNDARY";

// The letters repeat every 26 bytes, so a slice taken from a wrong offset differs unless the shift
// is a multiple of 26. Offset 900, for instance, holds 'q' (900 % 26 = 16).
std::string thousandBytes() {
    std::string s;
    for (int i = 0; i < 1000; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

// Test handlers: a streamed body, a handler that throws, and one that claims
// the request without answering it.
int streamHandler(WebRequest *r) {
    // Returning 0 leaves the request to the other handlers and the file handler; 1 claims it.
    if (strcmp(r->uri, "/stream") != 0)
        return 0;
    WebRequest::beginBody(r);
    WebRequest::setContentType(r, "text/plain");
    // Type and status are set before writeHead, since the head can't be changed once it is out.
    r->status = 200;
    WebRequest::writeHead(r);
    WebRequest::writeText(r, "hello ");
    // In chunked coding a chunk of size 0 ends the body. Were this empty write sent as a chunk,
    // the client would stop after "hello " and take the rest for the next reply.
    WebRequest::writeText(r, "");
    WebRequest::writeText(r, "world");
    return 1;
}

// A reply held whole in memory, as the JSON-RPC endpoint sends.
int wholeHandler(WebRequest *r) {
    if (strcmp(r->uri, "/whole") != 0)
        return 0;
    WebRequest::setContentType(r, "application/json");
    r->status = 200;
    // No beginBody or writeHead here: the full length, 12 bytes, is known at the call, so the
    // server can announce it in the head.
    WebRequest::sendBody(r, "{\"result\":1}", 12);
    return 1;
}

// Throws at two moments: before anything is written, when an error reply is still possible, and
// after the head and some body have gone out, when the status can't be taken back.
int throwingHandler(WebRequest *r) {
    if (strcmp(r->uri, "/throw") == 0)
        throw 42;  // not even a std::exception
    if (strcmp(r->uri, "/throw-late") == 0) {
        r->status = 200;
        WebRequest::beginBody(r);
        WebRequest::writeHead(r);
        WebRequest::writeText(r, "partial");
        throw std::runtime_error("late");
    }
    return 0;
}

// Returns 1 for its path without setting a status or writing a byte, so the server has to notice
// that no answer was made.
int silentHandler(WebRequest *r) { return strcmp(r->uri, "/silent") == 0; }

// GoogleTest builds a new object for each test, so files, handlers and settings don't carry over.
// SetUp leaves the server stopped; a test makes its own changes first and then calls
// fixture.start().
struct ServerTest : ::testing::Test {
    ServerFixture fixture;
    void SetUp() override {
        // These 11 bytes are the "Content-length: 11" that later tests expect.
        fixture.addFile("index.html", "<p>home</p>");
        fixture.addFile("data.bin", thousandBytes());
        // Each of the four compares the whole path with its own, so the order in which they are
        // added makes no difference to them.
        WebServer::addHandler(&fixture.server(), streamHandler);
        WebServer::addHandler(&fixture.server(), wholeHandler);
        WebServer::addHandler(&fixture.server(), throwingHandler);
        WebServer::addHandler(&fixture.server(), silentHandler);
    }
};

TEST_F(ServerTest, TheKeepAliveMaximumthReplyClosesTheConnection) {
    fixture.start();
    Client client(fixture.port());
    // Counting from 1 makes i the number of the reply. Replies 1 to 29 keep the connection, and
    // the 30th announces its end although the client asked to keep it.
    for (int i = 1; i <= 30; ++i) {
        ASSERT_TRUE(client.send("GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
        Reply reply;
        ASSERT_TRUE(client.readReply(reply)) << "request " << i;
        EXPECT_EQ(reply.status, 200);
        if (i < 30) {
            EXPECT_EQ(reply.header("Connection"), "Keep-Alive") << i;
            // The max value stays at 30 on each reply; it does not count down.
            EXPECT_EQ(reply.header("Keep-Alive"), "timeout=15, max=30") << i;
        } else {
            EXPECT_EQ(reply.header("Connection"), "close");
            EXPECT_FALSE(reply.hasHeader("Keep-Alive"));
        }
    }
    // The header merely promises the close. This waits for the end of the stream and checks that
    // no further bytes came with it.
    EXPECT_TRUE(client.closedWithoutData());
}

TEST_F(ServerTest, KeepAliveOneClosesEveryReplyAndNoHeaderMeansClose) {
    // With a maximum of one, the first reply is also the last, so the client's wish to keep the
    // connection is not granted.
    fixture.server().keepAliveMax = 1;
    fixture.start();
    Reply reply = fetch(fixture.port(), "GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(reply.header("Connection"), "close");
    // stop joins the server's thread, so the setting is not changed under a running server. start
    // looks the port up again, which is why fixture.port() is asked anew below.
    fixture.stop();
    fixture.server().keepAliveMax = 30;
    fixture.start();
    Client client(fixture.port());
    // HTTP/1.1 by itself would keep the connection by default. This server keeps it only when the
    // request says so, and the test holds it to that.
    client.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(client.readReply(reply));
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_TRUE(client.closedWithoutData());
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
    fixture.start();
    Client client(fixture.port());
    // All three requests go out in one send, before any reply is read. The last has no Connection
    // header, so its reply closes.
    client.send("GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                "HEAD /data.bin HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                "GET /data.bin HTTP/1.1\r\n\r\n");
    Reply first, second, third;
    ASSERT_TRUE(client.readReply(first));
    // A HEAD reply announces 1000 bytes but carries none. Without the flag, readReply would wait
    // for them and swallow the third reply.
    ASSERT_TRUE(client.readReply(second, true));
    ASSERT_TRUE(client.readReply(third));
    EXPECT_EQ(first.body, "<p>home</p>");
    EXPECT_EQ(second.header("Content-length"), "1000");
    EXPECT_EQ(third.body, thousandBytes());
    EXPECT_EQ(third.header("Connection"), "close");
}

TEST_F(ServerTest, HeadersComeInTheirFixedOrderAndSpelling) {
    fixture.start();
    Client client(fixture.port());
    client.send("GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    Reply reply;
    ASSERT_TRUE(client.readReply(reply));
    // regex_match has to cover the whole head, so an added, missing or moved header fails, not
    // just a misspelt one. The type is text/plain because no html entry is added to MimeTable
    // here.
    std::regex order("HTTP/1\\.1 200 OK\r\nContent-length: 11\r\nContent-type: text/plain\r\n"
                     "Last-Modified: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
                     "Connection: Keep-Alive\r\nKeep-Alive: timeout=15, max=30\r\n"
                     "Date: [^\r]+ GMT\r\nServer: ORVEX/0\\.4\\.5 SSL\r\n");
    EXPECT_TRUE(std::regex_match(reply.head, order)) << reply.head;
}

TEST_F(ServerTest, AdvertiseServerOffDropsTheServerHeader) {
    // Set before start, so that the server runs with it from its first request.
    fixture.server().advertiseServer = 0;
    fixture.start();
    Reply reply = fetch(fixture.port(), "GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.hasHeader("Server"));
}

TEST_F(ServerTest, StreamedBodiesAreChunkedOnlyForKeptHttp11Connections) {
    fixture.start();
    Client client(fixture.port());
    client.send("GET /stream HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    std::string expectedRaw = "6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n";
    Reply reply;
    ASSERT_TRUE(client.readReply(reply));
    // readReply joins the chunks, so the two writes of 6 and 5 bytes come back as one body of 11.
    EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(reply.body, "hello world");
    // The connection stays open for the next request.
    client.send("GET /index.html HTTP/1.1\r\n\r\n");
    // This reply can be read only if the chunked body ended exactly where its zero chunk said; a
    // byte left over would spoil the next status line.
    ASSERT_TRUE(client.readReply(reply));
    EXPECT_EQ(reply.status, 200);

    // HTTP/1.0 has no chunks: a body of unannounced length ends with the
    // connection, and the head says so.
    for (const char *path : {"/stream", "/"}) {
        // "/" is answered with a folder listing, as this test configures no default names. So both
        // a handler's stream and the server's own are checked.
        Client old(fixture.port());
        old.send(std::string("GET ") + path + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        // Read raw rather than through readReply, so that chunk sizes in the body would show.
        std::string raw = old.readToClose();
        EXPECT_EQ(raw.find("Transfer-Encoding"), std::string::npos) << path;
        EXPECT_EQ(raw.find("Keep-Alive"), std::string::npos) << path;
        EXPECT_NE(raw.find("\r\nConnection: close\r\n"), std::string::npos) << path;
        if (std::string(path) == "/stream") {
            // The 4 skips the blank line that ends the head; what follows must be the bare text.
            EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "hello world");
        }
    }
}

// One row per protocol version: the same reply must be framed by its length for 1.0, which knows
// no chunks, and by chunks for 1.1.
struct WholeCase {
    const char *version;
    const char *framing;  // the header that frames the body
    const char *value;
};

// A body at hand keeps an HTTP/1.0 connection too: it goes with its length.
TEST_F(ServerTest, AReplyHeldInMemoryIsFramedForEveryVersionAndKeepsTheConnection) {
    fixture.start();
    const WholeCase cases[] = {{"HTTP/1.0", "Content-length", "12"}, {"HTTP/1.1", "Transfer-Encoding", "chunked"}};
    for (const WholeCase &c : cases) {
        Client client(fixture.port());
        // One round would pass even with bad framing. From the second on, a reply is read
        // correctly only if the body before it ended at the right byte.
        for (int i = 0; i < 3; ++i) {
            client.send(std::string("POST /whole ") + c.version + "\r\nConnection: Keep-Alive\r\n\r\n");
            Reply reply;
            ASSERT_TRUE(client.readReply(reply)) << c.version << " " << i;
            EXPECT_EQ(reply.header(c.framing), c.value) << c.version;
            EXPECT_EQ(reply.header("Connection"), "Keep-Alive") << c.version;
            EXPECT_EQ(reply.body, "{\"result\":1}") << c.version;
        }
        // HEAD has no body to divide into chunks, so its head gives the length for both versions,
        // even where the POST above was chunked.
        client.send(std::string("HEAD /whole ") + c.version + "\r\nConnection: Keep-Alive\r\n\r\n");
        Reply head;
        ASSERT_TRUE(client.readReply(head, true)) << c.version;
        EXPECT_EQ(head.header("Content-length"), "12") << c.version;
        // Without a Connection header the connection ends, and then the length is announced for
        // HTTP/1.1 as well instead of chunks.
        client.send(std::string("POST /whole ") + c.version + "\r\n\r\n");
        Reply last;
        ASSERT_TRUE(client.readReply(last)) << c.version << ": the HEAD reply carried a body";
        EXPECT_EQ(last.header("Content-length"), "12") << c.version;
        EXPECT_EQ(last.header("Connection"), "close") << c.version;
        // Also catches 12 bare body bytes sent after the HEAD reply. They would stand before the
        // next status line, readReply would get status 0 from it and return without a body, and
        // the unread bytes would be found here.
        EXPECT_TRUE(client.closedWithoutData()) << c.version;
    }
}

TEST_F(ServerTest, AHandlerThatAnswersNothingGets500) {
    fixture.start();
    Reply reply = fetch(fixture.port(), "GET /silent HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    // The handler claimed the request, so the file handler doesn't get it and the result is 500,
    // not 404.
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.head.find("HTTP/1.1 500 Internal Server Error\r\n"), std::string::npos);
    EXPECT_NE(reply.body.find("<TITLE>Error 500</TITLE>"), std::string::npos);
    EXPECT_NE(reply.body.find("<P>Internal Server Error</P>"), std::string::npos);
}

TEST_F(ServerTest, AThrowingHandlerCostsItsRequestButNoWorker) {
    fixture.start();
    // More throws than workers: were a worker lost per throw, the last
    // requests would never be accepted.
    for (int i = 0; i < 12; ++i) {
        Client client(fixture.port());
        client.send("GET /throw HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
        Reply reply;
        // The explicit limit of three seconds bounds the wait, so a lost worker shows as a failed
        // read and not as a hanging test.
        ASSERT_TRUE(client.readReply(reply, false, 3000)) << i;
        EXPECT_EQ(reply.status, 500);
        // Closed although keep-alive was asked for: after a failed handler the connection is not
        // used again.
        EXPECT_EQ(reply.header("Connection"), "close");
        EXPECT_TRUE(client.closedWithoutData());
    }
    Client late(fixture.port());
    late.send("GET /throw-late HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    // Head and "partial" are already out when this handler throws, so no 500 can replace them. The
    // client gets what was written, followed by the close.
    std::string raw = late.readToClose();
    EXPECT_NE(raw.find("partial"), std::string::npos);
    // An ordinary request afterwards shows that the late throw left the server able to answer.
    EXPECT_EQ(fetch(fixture.port(), "GET /index.html HTTP/1.0\r\n\r\n").status, 200);
}

// ---------------------------------------------------------------------------
// Files

struct RangeCase {
    const char *range;
    int status;
    const char *contentRange;  // nullptr: none
    size_t first, length;
};

TEST_F(ServerTest, RangesAreLimitedToTheFile) {
    fixture.start();
    // An end past the file is cut: 900-2000 gives 900-999, 100 bytes. A suffix longer than the
    // file, -5000, gives all 1000 bytes but still as 206. A start at 1000 lies behind the last
    // byte, 999, and such a range is ignored with 200, as are a backward one and a unit in
    // capitals.
    const RangeCase cases[] = {
        {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
        {"bytes=900-2000", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=500-", 206, "bytes 500-999/1000", 500, 500},
        {"bytes=1000-", 200, nullptr, 0, 1000},
        {"bytes=5-3", 200, nullptr, 0, 1000},
        {"BYTES=0-99", 200, nullptr, 0, 1000},
    };
    const std::string data = thousandBytes();
    for (const RangeCase &c : cases) {
        Reply reply = fetch(fixture.port(), std::string("GET /data.bin HTTP/1.1\r\nRange: ") + c.range + "\r\n\r\n");
        EXPECT_EQ(reply.status, c.status) << c.range;
        // Reply::header gives "" for a missing header, so the rows with nullptr expect that none
        // was sent.
        EXPECT_EQ(reply.header("Content-range"), c.contentRange ? c.contentRange : "") << c.range;
        EXPECT_EQ(reply.body, data.substr(c.first, c.length)) << c.range;
        EXPECT_EQ(reply.header("Content-type"), "text/plain") << c.range;
    }
}

TEST_F(ServerTest, SeveralRangesMakeAWellFormedMultipartReplyThatCloses) {
    fixture.start();
    Client client(fixture.port());
    // Of the three ranges, 5000-6000 lies wholly beyond the 1000 bytes and is left out. 0-9 stays
    // as it is and -3 becomes 997-999, so two parts remain.
    client.send("GET /data.bin HTTP/1.1\r\nConnection: keep-alive\r\nRange: bytes=0-9, 5000-6000, -3\r\n\r\n");
    Reply reply;
    ASSERT_TRUE(client.readReply(reply));
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.header("Content-type"), "multipart/byteranges; boundary=" + kBoundary);
    // The reply has neither a length nor chunks, so only the end of the connection can end its
    // body. That is why keep-alive is refused here.
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_FALSE(reply.hasHeader("Content-length"));
    const std::string data = thousandBytes();
    // Each part opens with a line end, two dashes and the boundary, then has its own type, range
    // and length. The last delimiter carries two more dashes at its end.
    std::string expected = "\r\n--" + kBoundary + "\r\nContent-type: text/plain\r\n" +
                           "Content-range: bytes 0-9/1000\r\nContent-length: 10\r\n\r\n" + data.substr(0, 10) +
                           "\r\n--" + kBoundary +
                           "\r\nContent-type: text/plain\r\nContent-range: bytes 997-999/1000\r\nContent-length: 3\r\n\r\n" +
                           data.substr(997) + "\r\n--" + kBoundary + "--\r\n";
    EXPECT_EQ(reply.body, expected);
    // The list as clients spell it, without blanks.
    reply = fetch(fixture.port(), "GET /data.bin HTTP/1.1\r\nRange: bytes=0-9,5000-6000,-3\r\n\r\n");
    EXPECT_EQ(reply.body, expected);

    std::string many = "bytes=";
    // Builds 0-0, 1-1 and so on up to 16-16: seventeen ranges, one above the limit.
    for (int i = 0; i < 17; ++i)
        many += std::to_string(i) + "-" + std::to_string(i) + " ";
    reply = fetch(fixture.port(), "GET /data.bin HTTP/1.1\r\nRange: " + many + "\r\n\r\n");
    EXPECT_EQ(reply.status, 200) << "more than 16 ranges are ignored";
    // The header is dropped as a whole; the first sixteen ranges are not served either.
    EXPECT_EQ(reply.body, data);
}

TEST_F(ServerTest, IfModifiedSinceAnswers304UntilTheFileIsNewer) {
    std::string path = fixture.files() + "/data.bin";
    // Access and modification time. A fixed time lets the requests below name the very second of
    // the change and the one before it.
    struct utimbuf times = {784111777, 784111777};  // Sun, 06 Nov 1994 08:49:37 GMT
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    fixture.start();
    // The date equals the file's own time, and equal counts as not modified.
    Reply reply = fetch(fixture.port(), "GET /data.bin HTTP/1.1\r\nConnection: keep-alive\r\n"
                                        "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n");
    EXPECT_EQ(reply.status, 304);
    EXPECT_EQ(reply.body, "");
    // A 304 ends with its head, so the connection can be kept without any framing of a body.
    EXPECT_EQ(reply.header("Connection"), "Keep-Alive");
    // One second earlier than the file's time, so the file is newer. The range must then be
    // dropped too: 1000 bytes come, not 10.
    reply = fetch(fixture.port(), "GET /data.bin HTTP/1.1\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:36 GMT\r\n"
                                  "Range: bytes=0-9\r\n\r\n");
    EXPECT_EQ(reply.status, 200) << "a newer file ignores the range";
    EXPECT_EQ(reply.body.size(), 1000u);
    EXPECT_EQ(reply.header("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
    // A date that can't be read is treated as if the header were absent.
    reply = fetch(fixture.port(), "GET /data.bin HTTP/1.1\r\nIf-Modified-Since: yesterday\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
}

TEST_F(ServerTest, MethodsOtherThanGetAndHead) {
    fixture.start();
    // No file of this name was added, yet the answer is 200: OPTIONS doesn't depend on the path
    // being there.
    Reply reply = fetch(fixture.port(), "OPTIONS /anything HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Allow"), "GET, HEAD");
    EXPECT_EQ(reply.header("Content-length"), "0");
    EXPECT_EQ(reply.body, "");
    // The file exists, so the 405 is due to the method alone.
    for (const char *method : {"DELETE", "PUT", "POST", "TRACE"}) {
        reply = fetch(fixture.port(), std::string(method) + " /index.html HTTP/1.1\r\n\r\n");
        EXPECT_EQ(reply.status, 405) << method;
        EXPECT_EQ(reply.header("Allow"), "GET, HEAD") << method;
    }
    reply = fetch(fixture.port(), "HEAD /index.html HTTP/1.0\r\n\r\n", true);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-length"), "11");
}

TEST_F(ServerTest, ContentTypesComeFromTheTableOrTheFirstBytes) {
    // The table belongs to the whole process, not to the fixture, so this entry has to be undone
    // at the end of the test.
    MimeTable::add("text/html", "html");
    // Tab, line end and the byte 0x1a still pass as text.
    fixture.addFile("notes.unknown", "plain words\r\n\tand more\x1a");
    // The length is given because the literal would otherwise end at its zero byte, the very byte
    // that makes this file binary.
    fixture.addFile("blob.unknown", std::string("ab\0cd", 5));
    // The table is searched with regard to case, so HTML misses the html entry and the type comes
    // from the first bytes instead.
    fixture.addFile("upper.HTML", "<p>");
    fixture.start();
    struct {
        const char *path;
        const char *type;
    } cases[] = {{"/index.html", "text/html"},
                 {"/notes.unknown", "text/plain"},
                 {"/blob.unknown", "application/octet-stream"},
                 {"/upper.HTML", "text/plain"}};
    for (const auto &c : cases)
        EXPECT_EQ(fetch(fixture.port(), std::string("GET ") + c.path + " HTTP/1.0\r\n\r\n").header("Content-type"),
                  c.type)
            << c.path;
    MimeTable::init();
}

TEST_F(ServerTest, FoldersRedirectThenServeTheDefaultNameOrAListing) {
    // The sizes are picked for the size column: 5000 is still shown in bytes, while 12000 / 1024 =
    // 11.7 is cut to 11 K.
    fixture.addFile("docs/readme.txt", std::string(5000, 'r'));
    fixture.addFile("docs/big.dat", std::string(12000, 'b'));
    // 41 characters, too long for the column of 24. The listing keeps the first 10 and the last 11
    // with three dots between: 10 + 3 + 11 = 24.
    fixture.addFile("docs/a-very-long-file-name-for-the-listing.txt", "x");
    fixture.addFile("docs/<img src=x onerror=alert(1)>.txt", "x");
    fixture.addFile("docs/sub/inner.txt", "x");
    fixture.addFile("site/index.html", "site index");
    fixture.addFile("site/index.htm", "site htm");
    PtrList::addCopy(&fixture.server().defaultNames, "index.html");
    PtrList::addCopy(&fixture.server().defaultNames, "index.htm");
    fixture.start();

    // The redirect adds the final slash. Without it a browser would resolve the listing's relative
    // links against the parent folder.
    Reply reply = fetch(fixture.port(), "GET /docs HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("Location"), "/docs/");
    EXPECT_EQ(reply.header("Content-length"), "0");
    // %0d%0a decodes to a line end. Copied as it is into a reply header, it would begin a new
    // header line there.
    reply = fetch(fixture.port(), "GET /docs%0d%0aSet-Cookie:%20x HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(reply.hasHeader("Set-Cookie")) << reply.head;

    // The last configured default name is tried first.
    reply = fetch(fixture.port(), "GET /site/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.body, "site htm");

    reply = fetch(fixture.port(), "GET /docs/ HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-type"), "text/html");
    EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
    const std::string &html = reply.body;
    EXPECT_EQ(html.find("<HTML><HEAD><TITLE>Index of /docs/</TITLE></HEAD><BODY><H1>Index of /docs/</H1><PRE>"), 0u);
    // "../" takes 3 of the 24 columns, which leaves 21 blanks. The padding stands behind the link,
    // and folders show two dashes for a size.
    EXPECT_NE(html.find("<A HREF=\"../\">../</A>" + std::string(21, ' ') + " " + "   --  "), std::string::npos) << html;
    EXPECT_NE(html.find(">a-very-lon...listing.txt</A> "), std::string::npos) << html;
    // Name padded to 24 columns, a blank, then the size column.
    EXPECT_NE(html.find("readme.txt</A>" + std::string(14, ' ') + " " + " 5000 b    "), std::string::npos) << html;
    EXPECT_NE(html.find("big.dat</A>" + std::string(17, ' ') + " " + "   11 K    "), std::string::npos) << html;
    // Names are markup-safe: escaped text, encoded link.
    EXPECT_EQ(html.find("<img"), std::string::npos) << html;
    // The link holds the full name, the visible text the shortened one. The name is cut before it
    // is escaped, so "&lt;" counts as one character of the 24.
    EXPECT_NE(html.find("<A HREF=\"%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.txt\">&lt;img src=x...ert(1)&gt;.txt</A>"),
              std::string::npos)
        << html;
    // Folders first.
    EXPECT_LT(html.find("sub/</A>"), html.find("big.dat</A>"));
    EXPECT_NE(html.find("</PRE><p><HR><b><i>ORVEX Web Server</i></b> version 0.4.5.9 SSL</p></BODY></HTML>\r\n\r\n"),
              std::string::npos);

    reply = fetch(fixture.port(), "GET /docs/?plain HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.header("Content-type"), "text/plain");
    EXPECT_EQ(reply.body.find("Index of /docs/\r\n---------------\r\n\r\nName                      Size      "
                              "Date-Time             Type\r\n" +
                              std::string(80, '-') + "\r\n"),
              0u)
        << reply.body;
    // The file holds nothing but the letter r, yet its type is application/octet-stream: the
    // listing, unlike a GET, doesn't go by the first bytes. The date is matched by shape, as it
    // changes with each run.
    std::regex line("readme\\.txt                5000 b    \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d   "
                    "application/octet-stream\r\n");
    EXPECT_TRUE(std::regex_search(reply.body, line)) << reply.body;
    EXPECT_NE(reply.body.find("sub/                        --      "), std::string::npos) << reply.body;

    reply = fetch(fixture.port(), "GET /docs/?name-down HTTP/1.0\r\n\r\n");
    // Descending turns the whole order round, the grouping of folders included.
    EXPECT_LT(reply.body.find("readme.txt"), reply.body.find("big.dat"));
    EXPECT_GT(reply.body.find("sub/"), reply.body.find("big.dat")) << "descending puts folders last";
    // An unknown order and an empty query are both refused rather than answered with the default
    // listing.
    EXPECT_EQ(fetch(fixture.port(), "GET /docs/?size-up HTTP/1.0\r\n\r\n").status, 400);
    EXPECT_EQ(fetch(fixture.port(), "GET /docs/? HTTP/1.0\r\n\r\n").status, 400);

    // The root lists no "..".
    reply = fetch(fixture.port(), "GET /?plain HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.body.find("../"), std::string::npos) << reply.body;
    // The fixture itself puts .keep into this folder, so its absence shows that the listing hides
    // such names.
    EXPECT_EQ(reply.body.find(".keep"), std::string::npos) << reply.body;

    // HEAD of a chunked listing: a head and nothing after it.
    Client client(fixture.port());
    // Both requests go out together. Any byte of the listing sent after the HEAD reply would stand
    // before the second status line and spoil its status.
    client.send("HEAD /docs/ HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /index.html HTTP/1.1\r\n\r\n");
    Reply head, next;
    ASSERT_TRUE(client.readReply(head, true));
    ASSERT_TRUE(client.readReply(next));
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, "<p>home</p>");
}

// ---------------------------------------------------------------------------
// Workers and the access log

TEST_F(ServerTest, TheAccessLogHasOneMaskedLinePerAnsweredRequest) {
    // The log lies beside the served folder, not in it.
    std::string log = fixture.root().file("access.log");
    ASSERT_EQ(WebServer::openLog(&fixture.server(), log.c_str()), 1);
    fixture.start();
    fetch(fixture.port(), "GET /index.html HTTP/1.0\r\n\r\n");
    // The values of both password fields must be masked, while the user name and the other field
    // stay readable.
    fetch(fixture.port(), "GET /NXMWebStart?agentUser=admin&agentPasswd=s3cret&agentPasswd2=x&z=1 HTTP/1.0\r\n\r\n");
    // %50 is a capital P, so this name decodes to agentPasswd. Masking that compared the raw text
    // would miss it.
    fetch(fixture.port(), "GET /x?agent%50asswd=hidden HTTP/1.0\r\n\r\n");
    fetch(fixture.port(), "GET /" + std::string(1200, 'L') + " HTTP/1.0\r\n\r\n");
    Client silent(fixture.port());
    // The blank line that ends a head is missing, so this request is never answered and adds no
    // line. Hence four lines for five clients.
    silent.send("GET /never-finished HTTP/1.1\r\n");
    // Stopped before the log is read, since a reply can reach the client before its line is
    // written.
    fixture.stop();
    std::string text = kvxtest::readFile(log);
    std::vector<std::string> lines;
    // Takes only lines that end in a line feed; an unfinished last line would be missing from the
    // count.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    ASSERT_EQ(lines.size(), 4u) << text;
    // Each worker writes its line after its reply has gone out, so lines of
    // requests that follow each other closely may come in either order.
    auto lineWith = [&lines](const std::string &part) {
        for (const std::string &l : lines)
            if (l.find(part) != std::string::npos)
                return l;
        // No such line gives an empty string, which fails the checks below instead of matching by
        // chance.
        return std::string();
    };
    std::regex first("127\\.0\\.0\\.1 -  - \\[\\d\\d/[A-Z][a-z]{2}/\\d{4}:\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\\] "
                     "\"GET /index\\.html HTTP/1\\.0\" 200 \\d+");
    EXPECT_TRUE(std::regex_match(lineWith("/index.html"), first)) << text;
    EXPECT_NE(text.find("\"GET /NXMWebStart?agentUser=admin&agentPasswd=***&agentPasswd2=***&z=1 HTTP/1.0\" 404"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    // The request line is cut to 948 characters.
    const std::string cut = lineWith("LLLL");
    size_t open = cut.find('"');
    size_t close = cut.rfind('"');
    // The 948 characters between the outer quotes begin with "GET /", so 943 of the 1200 letters
    // remain and the protocol version is cut off.
    EXPECT_EQ(close - open - 1, 948u) << cut;
}

TEST_F(ServerTest, ControlBytesAndBackslashesReachTheLogAsHexEscapes) {
    std::string log = fixture.root().file("access.log");
    ASSERT_EQ(WebServer::openLog(&fixture.server(), log.c_str()), 1);
    fixture.start();
    // The path holds a carriage return, an escape byte, a backslash and a delete byte. The request
    // is refused with 400 but still logged.
    fetch(fixture.port(), "GET /a\rb\x1b[31m\\c\x7f HTTP/1.0\r\n\r\n");
    fixture.stop();
    std::string text = kvxtest::readFile(log);
    // The backslash is escaped as well, as \x5C. So a \x0D in the log stands for the byte and
    // can't have been sent as those four characters.
    EXPECT_NE(text.find("\"GET /a\\x0Db\\x1B[31m\\x5Cc\\x7F HTTP/1.0\" 400 "), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // One request, one line: nothing in the path may begin a second one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// The access log rolls as the agent's own log does: a file that would pass
// 10 MiB becomes access.log.1, the older ones move up to .5 and the oldest
// is dropped. The path is the one given at opening, even after the working
// folder changed.
TEST(AccessLog, RollsOverAtTenMebibytesKeepingFiveOldFiles) {
    kvxtest::TempRoot root;
    WebServer server;
    // The server is created but never run. Lines go straight to logLine, which makes their number
    // and size exact.
    WebServer::create(&server, "HTTPServer", 0, root.path().c_str(), nullptr, "127.0.0.1");
    {
        // The relative name is opened inside this block and the lines are written after it, so
        // each roll has to find the files from another working folder.
        kvxtest::WorkIn inRoot(root.path());
        ASSERT_EQ(WebServer::openLog(&server, "access.log"), 1);
    }
    // Lines of 1 KiB with their line end: 10240 fill a file.
    const size_t perFile = 10240;
    const size_t total = 6 * perFile + 100;
    const std::string filler(1014, 'x');
    char line[1100];
    for (size_t i = 0; i < total; ++i) {
        snprintf(line, sizeof line, "%08zu %s", i, filler.c_str());
        WebServer::logLine(&server, line);
    }
    WebServer::free(&server);
    for (size_t n = 0; n <= 5; ++n) {
        const std::string path = root.file(n ? "access.log." + std::to_string(n) : "access.log");
        const std::string text = kvxtest::readFile(path);
        const size_t lines = n ? perFile : 100;
        const size_t first = (6 - n) * perFile;  // number of its first line
        char expected[16];
        snprintf(expected, sizeof expected, "%08zu ", first);
        EXPECT_EQ(text.size(), lines * 1024) << path;
        // The first nine characters are the line number and its blank, which shows that no line
        // was lost or doubled where the files change.
        EXPECT_EQ(text.substr(0, 9), expected) << path;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        // Readable and writable by the owner alone, for the rolled files as well as for the new
        // one opened after a roll.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    EXPECT_NE(access(root.file("access.log.6").c_str(), F_OK), 0);
}

} // namespace
