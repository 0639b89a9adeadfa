// Connections that wait: slow, silent and idle clients hold no worker, a
// head has one deadline for all its lines, the connection cap, and request
// bodies nobody reads.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include "WebTestSupport.hpp"
#include "platform/time.h"

using webtest::Client;
using webtest::fetch;
using webtest::Reply;
using webtest::ServerFixture;

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The waits under test are seconds long as configured; they run at a
// hundredth of that here.
struct TimeScale {
    double saved = plat_time_scale();
    TimeScale() { plat_time_set_scale(0.01); }
    ~TimeScale() { plat_time_set_scale(saved); }
};

struct ConnectionsTest : ::testing::Test {
    ServerFixture fixture;
    TimeScale scale;
    void SetUp() override { fixture.addFile("index.html", "<p>home</p>"); }

    // One keep-alive request on the client; the connection stays open.
    static bool servedKeptOpen(Client &client) {
        Reply reply;
        return client.send("GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n") &&
               client.readReply(reply, false, 5000) && reply.status == 200 &&
               reply.header("Connection") == "Keep-Alive";
    }
};

TEST_F(ConnectionsTest, SlowHeadsLeaveTheWorkersToOtherClients) {
    fixture.start();
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 50; ++i) {
        slow.emplace_back(new Client(fixture.port()));
        ASSERT_TRUE(slow.back()->send("GET /index.html HTTP/1.1\r\nHo"));
    }
    for (int i = 0; i < 10; ++i) {
        auto start = Clock::now();
        Reply reply = fetch(fixture.port(), "GET /index.html HTTP/1.0\r\n\r\n");
        EXPECT_EQ(reply.status, 200) << "client " << i;
        EXPECT_LT(msSince(start), 2000) << "client " << i;
    }
    // The slow ones are still served once their heads are whole.
    for (auto &client : slow) {
        ASSERT_TRUE(client->send("st: x\r\n\r\n"));
        Reply reply;
        ASSERT_TRUE(client->readReply(reply));
        EXPECT_EQ(reply.body, "<p>home</p>");
    }
}

TEST_F(ConnectionsTest, TwoHundredIdleKeptConnectionsDoNotStopANewClient) {
    fixture.start();
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.emplace_back(new Client(fixture.port()));
        ASSERT_TRUE(servedKeptOpen(*idle.back())) << "connection " << i;
    }
    auto start = Clock::now();
    EXPECT_EQ(fetch(fixture.port(), "GET /index.html HTTP/1.0\r\n\r\n").status, 200);
    EXPECT_LT(msSince(start), 2000);
    // Each idle connection still takes its next request.
    EXPECT_TRUE(servedKeptOpen(*idle.front()));
    EXPECT_TRUE(servedKeptOpen(*idle.back()));
}

TEST_F(ConnectionsTest, AHeadTrickledLineByLineEndsAtTheTotalDeadline) {
    fixture.server().timeout = 100;  // 1 s at this scale, for each line and for the head
    fixture.start();
    Client client(fixture.port());
    auto start = Clock::now();
    ASSERT_TRUE(client.send("GET /index.html HTTP/1.1\r\n"));
    // A line every 250 ms keeps every single line well within its time.
    bool closed = false;
    for (int line = 0; line < 16 && !closed; ++line) {
        pollfd p{client.fd(), POLLIN, 0};
        if (poll(&p, 1, 250) > 0) {
            char byte;
            // An end or a reset (lines still unread when it closed); no reply.
            ASSERT_LE(recv(client.fd(), &byte, 1, 0), 0) << "the server answered a head that never ended";
            closed = true;
            break;
        }
        client.send("X-Line-" + std::to_string(line) + ": more\r\n");
    }
    long elapsed = msSince(start);
    EXPECT_TRUE(closed);
    EXPECT_GE(elapsed, 900);
    EXPECT_LT(elapsed, 2500);
}

TEST_F(ConnectionsTest, TheCapRefusesOneConnectionOverItUntilAnotherCloses) {
    fixture.server().maxConnections = 3;
    fixture.start();
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < 3; ++i) {
        open.emplace_back(new Client(fixture.port()));
        ASSERT_TRUE(servedKeptOpen(*open.back()));
    }
    testing::internal::CaptureStdout();
    Client over(fixture.port());
    bool refused = over.closedWithoutData(2000);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(refused);
    EXPECT_NE(printed.find("refused: 3 connections open (MaxConnections)"), std::string::npos) << printed;

    open.pop_back();  // the server sees the close while the connection waits
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        Client again(fixture.port());
        Reply reply;
        served = again.send("GET /index.html HTTP/1.0\r\n\r\n") && again.readReply(reply, false, 1000) &&
                 reply.status == 200;
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(served);
}

// ---------------------------------------------------------------------------
// Bodies nobody reads

struct UnreadBody {
    const char *name;
    std::string head;           // the first request, up to its body
    std::string bodyLater;      // sent after the first reply ("" when in one piece)
    const char *connection;     // the first reply's Connection header
    bool secondServed;          // the second request on the same connection
};

TEST_F(ConnectionsTest, ABodyOfAGetIsNeverTakenForTheNextRequest) {
    fixture.addFile("next.txt", "next");
    fixture.start();
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\n\r\n";
    const std::string sized = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n";
    const UnreadBody cases[] = {
        {"body in the same packet", "GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\n" + sized + smuggled, "",
         "Keep-Alive", true},
        {"body after the reply", "GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\n" + sized, smuggled,
         "Keep-Alive", true},
        {"HEAD with a body", "HEAD /index.html HTTP/1.1\r\nConnection: keep-alive\r\n" + sized + smuggled, "",
         "Keep-Alive", true},
        {"chunked body", "GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             std::to_string(smuggled.size()) + "\r\n" + smuggled + "\r\n0\r\n\r\n",
         "", "close", false},
        {"body past the limit", "GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 1000000\r\n\r\n",
         "", "close", false},
    };
    for (const UnreadBody &c : cases) {
        Client client(fixture.port());
        ASSERT_TRUE(client.send(c.head)) << c.name;
        Reply first;
        ASSERT_TRUE(client.readReply(first, c.head.compare(0, 4, "HEAD") == 0)) << c.name;
        EXPECT_EQ(first.status, 200) << c.name;
        EXPECT_EQ(first.header("Connection"), c.connection) << c.name;
        if (!c.bodyLater.empty())
            client.send(c.bodyLater);
        client.send("GET /next.txt HTTP/1.1\r\n\r\n");
        Reply second;
        bool got = client.readReply(second, false, 2000);
        if (c.secondServed) {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(second.status, 200) << c.name;
            EXPECT_EQ(second.body, "next") << c.name;
            EXPECT_TRUE(client.closedWithoutData(2000)) << c.name << ": a third reply came";
        } else {
            EXPECT_FALSE(got) << c.name << ": " << second.head;
        }
    }
}

} // namespace
