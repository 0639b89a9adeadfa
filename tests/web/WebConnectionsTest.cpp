// Connections that wait: slow, silent and idle clients hold no worker, a
// head has one deadline for all its lines, the connection cap, request
// bodies nobody reads, and replies that end the connection.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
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

struct ConnectionsTest : ::testing::Test {
    ServerFixture fixture;
    // The waits under test are seconds long as configured; they run at a
    // hundredth of that here.
    webtest::TimeScale scale{0.01};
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

// A handler that keeps its worker until released ("/hold"), and the
// refusing one ("/refuse") for the other requests.
struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int holding = 0;
};
Hold g_hold;

int refuseOrHold(WebRequest *r) {
    if (strcmp(r->uri, "/hold") != 0)
        return webtest::refusingHandler(r);
    std::unique_lock<std::mutex> lock(g_hold.mutex);
    ++g_hold.holding;
    g_hold.changed.notify_all();
    g_hold.changed.wait(lock, [] { return g_hold.released; });
    r->status = 204;
    return 1;
}

// Releases the held workers however the test ends.
struct HeldWorkers {
    HeldWorkers() {
        std::lock_guard<std::mutex> lock(g_hold.mutex);
        g_hold.released = false;
        g_hold.holding = 0;
    }
    bool waitFor(int count) {
        std::unique_lock<std::mutex> lock(g_hold.mutex);
        return g_hold.changed.wait_for(lock, std::chrono::seconds(10), [count] { return g_hold.holding >= count; });
    }
    ~HeldWorkers() {
        std::lock_guard<std::mutex> lock(g_hold.mutex);
        g_hold.released = true;
        g_hold.changed.notify_all();
    }
};

TEST_F(ConnectionsTest, AtTheCapTheLongestIdleConnectionMakesRoom) {
    fixture.server().maxConnections = 3;
    fixture.start();
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < 3; ++i) {
        open.emplace_back(new Client(fixture.port()));
        ASSERT_TRUE(servedKeptOpen(*open.back()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Reply reply = fetch(fixture.port(), "GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    // The first one waited longest; the others keep their places.
    EXPECT_TRUE(open[0]->closedWithoutData(2000));
    EXPECT_TRUE(servedKeptOpen(*open[2]));
    EXPECT_TRUE(servedKeptOpen(*open[1]));
}

TEST_F(ConnectionsTest, SilentSocketsAtTheCapDoNotLockOutAClient) {
    fixture.server().maxConnections = 5;
    fixture.start();
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 40; ++i)
        silent.emplace_back(new Client(fixture.port()));
    testing::internal::CaptureStdout();
    Reply reply = fetch(fixture.port(), "GET /index.html HTTP/1.0\r\n\r\n");
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(printed.find("refused"), std::string::npos) << printed;
}

TEST_F(ConnectionsTest, WhenEveryConnectionIsBusyNewOnesAreRefusedAndCountedOncePerSecond) {
    HeldWorkers held;
    fixture.server().maxConnections = 3;
    WebServer::addHandler(&fixture.server(), refuseOrHold);
    fixture.start();
    std::vector<std::unique_ptr<Client>> busy;
    for (int i = 0; i < 3; ++i) {
        busy.emplace_back(new Client(fixture.port()));
        ASSERT_TRUE(busy.back()->send("GET /hold HTTP/1.1\r\n\r\n"));
    }
    ASSERT_TRUE(held.waitFor(3));
    testing::internal::CaptureStdout();
    auto start = Clock::now();
    const int attempts = 30;
    for (int i = 0; i < attempts; ++i) {
        Client over(fixture.port());
        EXPECT_TRUE(over.closedWithoutData(2000)) << "attempt " << i;
    }
    // The ones after the first report come in the next one, a second later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    long elapsed = msSince(start);
    std::string printed = testing::internal::GetCapturedStdout();
    int lines = 0;
    EXPECT_EQ(webtest::countedInReports(printed, "connections refused", &lines), attempts) << printed;
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 1 + elapsed / 1000) << printed;
    EXPECT_NE(printed.find("connections refused: 3 connections open and busy (MaxConnections)"), std::string::npos)
        << printed;
}

// ---------------------------------------------------------------------------
// Replies that end the connection while the client is still sending

// Sends the whole request, as clients do before they read the reply; false
// when the server's end made the sending fail.
bool sendWhole(Client &client, const std::string &head, size_t bodySize) {
    return client.send(head + "Content-Length: " + std::to_string(bodySize) + "\r\n\r\n") &&
           client.send(std::string(bodySize, 'b'));
}

// True when bytes sent now are answered with a reset, as they are once the
// server's socket is closed: the next send then fails.
bool sendingIsReset(Client &client) {
    if (!client.send("more"))
        return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !client.send("more");
}

TEST_F(ConnectionsTest, ARefusedBodyDoesNotCostTheClientItsReply) {
    WebServer::addHandler(&fixture.server(), refuseOrHold);
    fixture.start();
    struct Size {
        size_t bytes;
        int rounds;
    };
    for (Size size : {Size{78, 20}, Size{65536, 20}, Size{1000000, 20}, Size{8u << 20, 5}, Size{32u << 20, 2}}) {
        int answered = 0;
        for (int round = 0; round < size.rounds; ++round) {
            Client client(fixture.port());
            Reply reply;
            if (sendWhole(client, "POST /refuse HTTP/1.1\r\nConnection: keep-alive\r\n", size.bytes) &&
                client.readReply(reply) && reply.status == 401 && reply.header("Connection") == "close" &&
                client.closedWithoutData(5000))
                ++answered;
        }
        EXPECT_EQ(answered, size.rounds) << size.bytes << " bytes";
    }
}

// Sends pieces of a body, one every pauseMs, while the server takes them
// in, for at most limitMs; true when the server cut the sending off.
bool cutOffWithin(Client &client, size_t piece, int pauseMs, long limitMs) {
    auto start = Clock::now();
    const std::string bytes(piece, 'b');
    while (msSince(start) < limitMs) {
        if (!client.send(bytes))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return false;
}

TEST_F(ConnectionsTest, TheDrainAfterAReplyEndsAtItsTotalTimeOrWhenTheClientPauses) {
    WebServer::addHandler(&fixture.server(), refuseOrHold);
    fixture.server().lingerTime = 100;     // 1 s at this scale
    fixture.server().lingerTimeout = 300;  // 3 s: only the total time ends the flood
    fixture.start();
    // A client that never stops sending is cut off once the time is up,
    // however many bytes that took.
    auto start = Clock::now();
    Client flood(fixture.port());
    ASSERT_TRUE(flood.send("POST /refuse HTTP/1.1\r\nContent-Length: 1000000000\r\n\r\n"));
    EXPECT_TRUE(cutOffWithin(flood, 1u << 20, 0, 60000)) << "the drain never ended";
    EXPECT_GE(msSince(start), 900);

    ServerFixture steady;
    WebServer::addHandler(&steady.server(), refuseOrHold);
    steady.server().lingerTime = 6000;    // 60 s
    steady.server().lingerTimeout = 200;  // 2 s after the last bytes that came
    steady.start();
    Client slow(steady.port());
    ASSERT_TRUE(slow.send("POST /refuse HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n"));
    Reply reply;
    ASSERT_TRUE(slow.readReply(reply));  // the reply ends with the server's end of sending
    EXPECT_EQ(reply.status, 401);
    // Bytes that keep coming keep the drain going past its pause limit...
    EXPECT_FALSE(cutOffWithin(slow, 100, 50, 5000)) << "cut off while the client was still sending";
    // ...and a client that stops sending is let go once the pause is over.
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    EXPECT_TRUE(sendingIsReset(slow));
}

TEST_F(ConnectionsTest, AtTheCapADrainingConnectionGoesBeforeAnIdleOne) {
    fixture.server().maxConnections = 2;
    WebServer::addHandler(&fixture.server(), refuseOrHold);
    fixture.start();
    // The idle one has waited longer than the drain has lasted.
    Client idle(fixture.port());
    ASSERT_TRUE(servedKeptOpen(idle));
    Client draining(fixture.port());
    ASSERT_TRUE(draining.send("POST /refuse HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n"));
    Reply refused;
    ASSERT_TRUE(draining.readReply(refused));
    EXPECT_FALSE(sendingIsReset(draining));
    EXPECT_EQ(fetch(fixture.port(), "GET /index.html HTTP/1.0\r\n\r\n").status, 200);
    EXPECT_TRUE(sendingIsReset(draining));
    EXPECT_TRUE(servedKeptOpen(idle));
}

TEST_F(ConnectionsTest, AHeadTooLargeForTheBufferIsAnswered) {
    fixture.start();
    struct LongHead {
        std::string head;
        int status;
    };
    const LongHead cases[] = {
        {"GET /index.html HTTP/1.1\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n", 431},
        {"GET /index.html HTTP/1.1\r\n" + std::string(200, 'h') + ": 1\r\nX: " + std::string(4000, 'a') + "\r\n", 431},
        {"GET /" + std::string(5000, 'p') + " HTTP/1.1\r\n\r\n", 414},
    };
    for (const LongHead &c : cases) {
        Client client(fixture.port());
        client.send(c.head);
        Reply reply;
        ASSERT_TRUE(client.readReply(reply)) << c.status;
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Connection"), "close");
        EXPECT_TRUE(client.closedWithoutData(2000)) << c.status;
    }
    // The connection slots and workers are free again.
    EXPECT_EQ(fetch(fixture.port(), "GET /index.html HTTP/1.0\r\n\r\n").status, 200);
}

// The server's end of a client's connection (the server runs in this
// process); -1 when there is none.
int serverEndOf(const Client &client) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(client.fd(), reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return -1;
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in peer{};
        length = sizeof peer;
        if (fd != client.fd() && getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == local.sin_port &&
            peer.sin_addr.s_addr == local.sin_addr.s_addr)
            return fd;
    }
    return -1;
}

// Queues bytes on a socket until it takes no more without waiting, in ever
// smaller pieces: the system makes room for a last small piece after a large
// one failed, and a little more once the receiver has settled its buffers.
void fillUp(int fd) {
    const std::string bytes(65536, 'r');
    for (int round = 0; round < 2; ++round) {
        for (size_t piece = bytes.size(); piece > 0; piece /= 16)
            for (size_t queued = 0; queued < (256u << 20) && send(fd, bytes.data(), piece, MSG_DONTWAIT) > 0;)
                queued += piece;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST_F(ConnectionsTest, AHeadTooLargeForAClientThatStoppedReadingDoesNotStopTheServer) {
    fixture.server().timeout = 3600;  // 36 s at this scale: any wait for the client would outlast the test
    fixture.start();
    Client stalled(fixture.port());
    ASSERT_TRUE(servedKeptOpen(stalled));
    // A head that fills the buffer, taken in.
    int serverEnd = serverEndOf(stalled);
    ASSERT_GE(serverEnd, 0);
    ASSERT_TRUE(stalled.send("GET /index.html HTTP/1.1\r\nX-Big: " + std::string(4095 - 33, 'a')));
    for (int i = 0; i < 1000 && webtest::unreadBytes(serverEnd) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Replies the client never read fill its connection: the server's end
    // takes no more without waiting. Then the byte that outgrows the buffer.
    fillUp(serverEnd);
    ASSERT_TRUE(stalled.send("a"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Another client is served while the stalled one still reads nothing.
    Client other(fixture.port());
    Reply reply;
    ASSERT_TRUE(other.send("GET /index.html HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(other.readReply(reply, false, 20000));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "<p>home</p>");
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
