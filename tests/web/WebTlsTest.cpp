// HTTPS: the handshake and requests over it, the protocol floor, and the
// start-up failures of a secure server.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "WebTestSupport.hpp"

using webtest::Client;
using webtest::literal;
using webtest::ServerFixture;

namespace {

// Throw-away keys with self-signed certificates (EC, and RSA for the suites
// that only an RSA key can offer), and a second key that does not belong to
// the EC certificate.
struct Credentials {
    std::string key, certificate, otherKey, rsaKey, rsaCertificate;
    explicit Credentials(const kvxtest::TempRoot &root) {
        key = root.file("tls/key.pem");
        certificate = root.file("tls/cert.pem");
        otherKey = root.file("tls/other.pem");
        rsaKey = root.file("tls/rsa-key.pem");
        rsaCertificate = root.file("tls/rsa-cert.pem");
        kvxtest::writeFile(root.file("tls/.keep"), "");
        std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                           key + "' -out '" + certificate +
                           "' -days 2 -subj /CN=localhost >/dev/null 2>&1 && "
                           "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out '" +
                           otherKey + "' >/dev/null 2>&1 && "
                           "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + rsaKey + "' -out '" +
                           rsaCertificate + "' -days 2 -subj /CN=localhost >/dev/null 2>&1";
        if (system(make.c_str()) != 0)
            throw std::runtime_error("openssl could not make the test certificate");
    }
};

// A TLS client restricted to the given protocol versions.
class TlsClient {
public:
    TlsClient(uint16_t port, int minVersion, int maxVersion, const char *ciphers = "DEFAULT") {
        context_ = SSL_CTX_new(TLS_client_method());
        // Let the client offer old protocols and suites at all: the refusal
        // under test must come from the server.
        SSL_CTX_set_security_level(context_, 0);
        SSL_CTX_set_cipher_list(context_, (std::string(ciphers) + ":@SECLEVEL=0").c_str());
        SSL_CTX_set_min_proto_version(context_, minVersion);
        SSL_CTX_set_max_proto_version(context_, maxVersion);
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
            return;
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd_);
        connected_ = SSL_connect(ssl_) == 1;
        ERR_clear_error();
    }
    ~TlsClient() {
        if (ssl_)
            SSL_free(ssl_);
        SSL_CTX_free(context_);
        close(fd_);
    }
    bool connected() const { return connected_; }
    SSL *ssl() { return ssl_; }
    int fd() const { return fd_; }
    bool send(const std::string &text) { return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0; }
    // Reads until the body of one sized reply is complete.
    std::string readReply() {
        std::string all;
        char buffer[4096];
        for (;;) {
            size_t end = all.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t at = all.find("Content-length: ");
                size_t length = at == std::string::npos ? 0 : strtoul(all.c_str() + at + 16, nullptr, 10);
                if (all.size() >= end + 4 + length)
                    return all;
            }
            int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n <= 0)
                return all;
            all.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    SSL_CTX *context_ = nullptr;
    SSL *ssl_ = nullptr;
    int fd_ = -1;
    bool connected_ = false;
};

struct TlsTest : ::testing::Test {
    ServerFixture fixture;
    Credentials credentials{fixture.root()};

    void secure(ServerFixture &server, bool rsa = false) {
        WebServer &s = server.server();
        s.secureServer = 1;
        s.securePort = 0;
        s.tlsKeyFile = rsa ? credentials.rsaKey : credentials.key;
        s.tlsCertificateFile = rsa ? credentials.rsaCertificate : credentials.certificate;
    }
    void startSecure() {
        secure(fixture);
        fixture.start();
    }
};

// The TLS 1.2 suites a client may get: forward secrecy and an AEAD cipher
// only, unless the operator names other suites.
struct SuiteCase {
    bool rsa;                // the server's key
    const char *configured;  // the operator's cipher setting; nullptr: none
    const char *offered;     // the client's only suite
    bool accepted;
};

TEST_F(TlsTest, Tls12OffersOnlyForwardSecretAeadSuitesUnlessConfigured) {
    const SuiteCase cases[] = {
        {false, nullptr, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {false, nullptr, "ECDHE-ECDSA-AES256-GCM-SHA384", true},
        {false, nullptr, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {true, nullptr, "ECDHE-RSA-AES256-GCM-SHA384", true},
        {false, nullptr, "ECDHE-ECDSA-AES128-SHA", false},     // CBC with SHA-1
        {false, nullptr, "ECDHE-ECDSA-AES256-SHA384", false},  // CBC
        {false, nullptr, "ECDHE-ECDSA-AES128-CCM8", false},    // truncated tag
        {true, nullptr, "AES128-GCM-SHA256", false},           // static RSA: no forward secrecy
        {true, nullptr, "AES256-SHA", false},
        {true, nullptr, "DHE-RSA-AES128-SHA", false},
        {true, "AES128-GCM-SHA256", "AES128-GCM-SHA256", true},
    };
    for (const SuiteCase &c : cases) {
        ServerFixture server;
        secure(server, c.rsa);
        server.server().tlsCipherList = c.configured ? c.configured : "";
        server.server().logTlsErrors = 0;
        server.start();
        TlsClient client(server.port(), TLS1_2_VERSION, TLS1_2_VERSION, c.offered);
        EXPECT_EQ(client.connected(), c.accepted) << c.offered << (c.configured ? " (configured)" : "");
    }
}

TEST_F(TlsTest, ServesRequestsOverTls12OrLaterWithoutCompression) {
    fixture.addFile("index.html", "<p>secure</p>");
    startSecure();
    TlsClient client(fixture.port(), TLS1_2_VERSION, TLS1_3_VERSION);
    ASSERT_TRUE(client.connected());
    EXPECT_GE(SSL_version(client.ssl()), TLS1_2_VERSION);
    EXPECT_EQ(SSL_get_current_compression(client.ssl()), nullptr);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.send("GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
        std::string reply = client.readReply();
        EXPECT_EQ(reply.find("HTTP/1.1 200 OK\r\n"), 0u) << reply;
        EXPECT_NE(reply.find("Connection: Keep-Alive\r\n"), std::string::npos) << reply;
        EXPECT_EQ(reply.substr(reply.size() - 13), "<p>secure</p>");
    }
}

TEST_F(TlsTest, RefusesTls10And11Clients) {
    startSecure();
    for (int version : {TLS1_VERSION, TLS1_1_VERSION}) {
        TlsClient old(fixture.port(), version, version);
        EXPECT_FALSE(old.connected()) << std::hex << version;
    }
    // The same client allowed TLS 1.2 gets in: the refusal above is the
    // server's floor, not a client that cannot connect at all.
    TlsClient modern(fixture.port(), TLS1_VERSION, TLS1_2_VERSION);
    EXPECT_TRUE(modern.connected());
}

TEST_F(TlsTest, PlainHttpOnTheSecurePortGetsNoHttpReply) {
    startSecure();
    Client client(fixture.port());
    client.send("GET /index.html HTTP/1.1\r\n\r\n");
    std::string raw = client.readToClose(5000);
    EXPECT_EQ(raw.find("HTTP/"), std::string::npos) << raw;
}

// Standard output goes to a file while this lives, readable at any time:
// the server prints from its own thread.
class PrintedText {
public:
    explicit PrintedText(const std::string &path) : path_(path) {
        fflush(stdout);
        saved_ = dup(1);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~PrintedText() { restore(); }
    // Back to the terminal, for the checks' own messages.
    void restore() {
        if (saved_ < 0)
            return;
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    std::string text() const { return kvxtest::readFile(path_); }

private:
    std::string path_;
    int saved_ = -1;
};

// One failed handshake and the reason the library gives for it.
struct FailedHandshake {
    const char *reason;
    void (*client)(uint16_t port);
};

TEST_F(TlsTest, AFailedHandshakeIsReportedAtOnceWithThePeerAndTheReason) {
    const FailedHandshake cases[] = {
        {"http request",
         [](uint16_t port) {
             Client client(port);
             client.send("GET /index.html HTTP/1.1\r\n\r\n");
             client.readToClose(5000);
         }},
        {"unsupported protocol", [](uint16_t port) { TlsClient old(port, TLS1_1_VERSION, TLS1_1_VERSION); }},
    };
    for (const FailedHandshake &c : cases) {
        ServerFixture server;
        secure(server);
        server.start();
        PrintedText printed(fixture.root().file("printed.txt"));
        c.client(server.port());
        // The first failure goes out as it happens, before any other.
        const std::string expected =
            std::string("1 TLS handshakes failed: the last with 127.0.0.1: ") + c.reason + "\n";
        for (int i = 0; i < 1000 && printed.text() != expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        printed.restore();
        EXPECT_EQ(printed.text(), expected);
    }
}

TEST_F(TlsTest, FailedHandshakesAreCountedInALineASecondAtMostUnlessSilenced) {
    for (uint32_t log : {1u, 0u}) {
        ServerFixture server;
        secure(server);
        server.server().logTlsErrors = log;
        server.start();
        testing::internal::CaptureStderr();
        PrintedText printed(fixture.root().file("printed.txt"));
        // Connections that close without a word, as a port scan makes them.
        const int silent = 300;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < silent; ++i)
            Client client(server.port());
        // Every one is reported, the last ones too, while nothing else happens.
        const char *what = "TLS handshakes failed";
        int lines = 0;
        for (int i = 0; i < 3000 && log && webtest::countedInReports(printed.text(), what, &lines) < silent; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        long elapsed = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        server.stop();
        printed.restore();
        std::string text = printed.text();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "LogTlsErrors " << log;
        if (!log) {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_EQ(webtest::countedInReports(text, what, &lines), silent) << text;
        EXPECT_LE(lines, 1 + elapsed / 1000) << text;
        // Nothing but those lines, each naming the peer of the last failure.
        EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), lines) << text;
        int withPeer = 0;
        webtest::countedInReports(text, "TLS handshakes failed: the last with 127.0.0.1", &withPeer);
        EXPECT_EQ(withPeer, lines) << text;
    }
}

TEST_F(TlsTest, ARefusedBodyStillGetsItsReplyAndACloseNotification) {
    WebServer::addHandler(&fixture.server(), webtest::refusingHandler);
    startSecure();
    for (size_t size : {size_t(1000000), size_t(8u << 20), size_t(32u << 20)}) {
        for (int round = 0; round < 3; ++round) {
            TlsClient client(fixture.port(), TLS1_2_VERSION, TLS1_3_VERSION);
            ASSERT_TRUE(client.connected());
            ASSERT_TRUE(client.send("POST /refuse HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"))
                << size;
            ASSERT_TRUE(client.send(std::string(size, 'b'))) << size << " bytes, round " << round;
            std::string text;
            char buffer[4096];
            int n;
            while ((n = SSL_read(client.ssl(), buffer, sizeof buffer)) > 0)
                text.append(buffer, static_cast<size_t>(n));
            EXPECT_EQ(text.find("HTTP/1.1 401 "), 0u) << size << " bytes, round " << round << ": " << text;
            EXPECT_EQ(SSL_get_error(client.ssl(), n), SSL_ERROR_ZERO_RETURN) << size << " bytes, round " << round;
        }
    }
}

TEST_F(TlsTest, ASilentHandshakeEndsAtTheTimeOutAndIsCountedAsFailed) {
    webtest::TimeScale scale(0.01);
    fixture.server().timeout = 100;  // 1 s at this scale
    startSecure();
    PrintedText printed(fixture.root().file("printed.txt"));
    auto start = std::chrono::steady_clock::now();
    Client client(fixture.port());
    EXPECT_TRUE(client.closedWithoutData(5000));
    long elapsed = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    const std::string expected = "1 TLS handshakes failed: the last with 127.0.0.1: no handshake within TimeOut\n";
    for (int i = 0; i < 500 && printed.text() != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    printed.restore();
    EXPECT_GE(elapsed, 900);
    EXPECT_EQ(printed.text(), expected);
}

// Waits until the sockets take in no more of what the server sends: bytes
// wait to be read on each, and their counts stay the same.
bool fullUp(const std::vector<std::unique_ptr<TlsClient>> &clients) {
    std::vector<int> last(clients.size(), -1);
    for (int round = 0; round < 100; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bool settled = true;
        for (size_t i = 0; i < clients.size(); ++i) {
            int now = webtest::unreadBytes(clients[i]->fd());
            settled = settled && now > 0 && now == last[i];
            last[i] = now;
        }
        if (settled)
            return true;
    }
    return false;
}

TEST_F(TlsTest, ClientsThatStopReadingHoldTheirWorkersNoLongerThanTheTimeOut) {
    webtest::TimeScale scale(1);
    const long timeoutMs = 2000;
    fixture.server().timeout = timeoutMs / 1000;
    fixture.addFile("big.bin", std::string(20u << 20, 'z'));
    fixture.addFile("index.html", "<p>secure</p>");
    startSecure();
    // One for every worker, each sent a reply that is far larger than its
    // connection holds, of which it reads nothing.
    std::vector<std::unique_ptr<TlsClient>> stalled;
    for (int i = 0; i < 10; ++i) {
        stalled.emplace_back(new TlsClient(fixture.port(), TLS1_2_VERSION, TLS1_3_VERSION));
        ASSERT_TRUE(stalled.back()->connected()) << "client " << i;
        ASSERT_TRUE(stalled.back()->send("GET /big.bin HTTP/1.1\r\n\r\n")) << "client " << i;
    }
    ASSERT_TRUE(fullUp(stalled));
    // A stalled send ends the connection at once, its close notification
    // included: the next request waits for a worker at most one time-out.
    auto start = std::chrono::steady_clock::now();
    TlsClient honest(fixture.port(), TLS1_2_VERSION, TLS1_3_VERSION);
    ASSERT_TRUE(honest.connected());
    ASSERT_TRUE(honest.send("GET /index.html HTTP/1.0\r\n\r\n"));
    std::string reply = honest.readReply();
    long elapsed = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(reply.find("HTTP/1.1 200 OK\r\n"), 0u) << reply;
    EXPECT_LT(elapsed, timeoutMs + 1000);
}

TEST_F(TlsTest, SilentAndSlowClientsDoNotDelayOthersAndPipelinedRequestsAreAnswered) {
    fixture.addFile("index.html", "<p>secure</p>");
    startSecure();
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 20; ++i)
        silent.emplace_back(new Client(fixture.port()));
    // And some that finished the handshake but not their heads.
    std::vector<std::unique_ptr<TlsClient>> slow;
    for (int i = 0; i < 10; ++i) {
        slow.emplace_back(new TlsClient(fixture.port(), TLS1_2_VERSION, TLS1_3_VERSION));
        ASSERT_TRUE(slow.back()->connected());
        ASSERT_TRUE(slow.back()->send("GET /index.html HTTP/1.1\r\nHo"));
    }
    for (int i = 0; i < 10; ++i) {
        auto start = std::chrono::steady_clock::now();
        TlsClient client(fixture.port(), TLS1_2_VERSION, TLS1_3_VERSION);
        ASSERT_TRUE(client.connected()) << "client " << i;
        // Two requests in one record: the second is already decrypted when
        // the first reply is out, and must not wait for another event.
        ASSERT_TRUE(client.send("GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                                "GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
        std::string text;
        char buffer[4096];
        size_t second = std::string::npos;
        while ((second = text.find("HTTP/1.1 200 OK", 1)) == std::string::npos ||
               text.rfind("<p>secure</p>") < second) {
            int n = SSL_read(client.ssl(), buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(text.find("HTTP/1.1 200 OK\r\n"), 0u) << "client " << i << ": " << text;
        EXPECT_NE(second, std::string::npos) << "client " << i << ": " << text;
        EXPECT_NE(text.rfind("<p>secure</p>"), text.find("<p>secure</p>")) << "client " << i << ": " << text;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_LT(ms.count(), 2000) << "client " << i;
    }
    for (auto &client : slow) {
        ASSERT_TRUE(client->send("st: x\r\n\r\n"));
        std::string text = client->readReply();
        EXPECT_EQ(text.substr(text.size() - 13), "<p>secure</p>") << text;
    }
}

struct StartFailure {
    bool mismatchedKey;
    const char *ciphers;
    std::string output;
};

TEST_F(TlsTest, BadKeysAndCipherListsEndStartUpWithTheirMessages) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const StartFailure cases[] = {
        {true, nullptr, literal("Check both key and certificate files.\n") + ".*" +
                            literal("OpenSSL library initialization failed !\n")},
        {false, "NOSUCHCIPHER",
         literal("No cipher could be used.\n") + ".*" + literal("OpenSSL library initialization failed !\n")},
    };
    for (const StartFailure &c : cases) {
        WebServer &s = fixture.server();
        s.secureServer = 1;
        s.securePort = 0;
        s.bindAddress = "127.0.0.1";
        s.tlsKeyFile = c.mismatchedKey ? credentials.otherKey : credentials.key;
        s.tlsCertificateFile = credentials.certificate;
        s.tlsCipherList = c.ciphers ? c.ciphers : "";
        EXPECT_EXIT(
            {
                dup2(2, 1);
                WebServer::init(&s);
            },
            ::testing::ExitedWithCode(1), c.output);
    }
}

} // namespace
