// Descriptors that run out before the connection cap: a server whose limit
// is below what MaxConnections needs, and descriptors used up by the rest of
// the process while connections are open.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "WebTestSupport.hpp"

extern char **environ;

using webtest::Client;
using webtest::Reply;
using webtest::ServerFixture;

namespace {

// Lines printed by the server, counted: how many hold the text.
int linesWith(const std::string &printed, const std::string &text) {
    int count = 0;
    for (size_t at = 0; (at = printed.find(text, at)) != std::string::npos; at += text.size())
        ++count;
    return count;
}

// The server program (orvexd) in a child process whose descriptor limit, soft
// and hard, is the given one, at the real time scale; its printed lines come
// through a pipe.
class LimitedServer {
public:
    LimitedServer(const std::string &folder, const std::string &config, rlim_t limit) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        // Everything the child needs exists before the fork: between fork and
        // exec it only calls what is safe there.
        std::vector<std::string> args = {ORVEXD, "-c", config, "-p", "0", folder};
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            if (strncmp(*e, "KVX_TIME_SCALE=", 15) != 0)
                env.emplace_back(*e);
        env.emplace_back("KVX_TIME_SCALE=1");
        std::vector<char *> argv, envp;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (std::string &e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        const rlimit limits{limit, limit};
        pid_ = fork();
        if (pid_ == 0) {
            if (setrlimit(RLIMIT_NOFILE, &limits) == 0 && dup2(out[1], 1) == 1)
                execve(ORVEXD, argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        output_ = out[0];
    }
    ~LimitedServer() {
        stop();
        if (output_ >= 0)
            close(output_);
    }

    // The port from the start-up line; 0 when the server ended or stayed
    // silent first.
    uint16_t port() {
        const std::string marker = " port ";
        size_t at;
        while ((at = printed_.find(marker)) == std::string::npos || printed_.find('\n', at) == std::string::npos)
            if (!readSome(10000))
                return 0;
        return static_cast<uint16_t>(atoi(printed_.c_str() + at + marker.size()));
    }
    // Everything printed, once the server has ended.
    std::string printed() {
        stop();
        while (readSome(10000)) {
        }
        return printed_;
    }

private:
    void stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool readSome(int timeoutMs) {
        pollfd p{output_, POLLIN, 0};
        char buffer[4096];
        ssize_t n = poll(&p, 1, timeoutMs) > 0 ? read(output_, buffer, sizeof buffer) : 0;
        if (n <= 0)
            return false;
        printed_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::string printed_;
};

// The soft descriptor limit of this process raised to at least the given
// number for the test, when the hard one allows it.
struct DescriptorRoom {
    rlimit saved{};
    bool enough = false;
    explicit DescriptorRoom(rlim_t wanted) {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit raised = saved;
        if (raised.rlim_cur < wanted)
            raised.rlim_cur = raised.rlim_max < wanted ? raised.rlim_max : wanted;
        enough = raised.rlim_cur >= wanted && setrlimit(RLIMIT_NOFILE, &raised) == 0;
    }
    ~DescriptorRoom() { setrlimit(RLIMIT_NOFILE, &saved); }
};

TEST(DescriptorLimitTest, AServerWhoseLimitIsBelowTheCapStillTakesNewClientsPastManyIdleOnes) {
    kvxtest::TempRoot root;
    const std::string folder = root.file("htdocs");
    kvxtest::writeFile(folder + "/index.html", "<p>home</p>");
    // The shipped cap, and idle connections that nothing else would end
    // within the test.
    const std::string config = root.file("orvex.conf");
    kvxtest::writeFile(config, "MaxConnections 1024\nTimeOut 3600\n");
    const int idleCount = 600;
    DescriptorRoom room(idleCount + 200);
    if (!room.enough)
        GTEST_SKIP() << "the hard descriptor limit leaves no room for " << idleCount << " clients";

    LimitedServer server(folder, config, 256);
    uint16_t port = server.port();
    ASSERT_NE(port, 0) << server.printed();
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < idleCount; ++i) {
        idle.emplace_back(new Client(port));
        ASSERT_GE(idle.back()->fd(), 0) << "client " << i;
    }
    // Answered while every idle client still holds its connection (a server
    // that waits for one of them to end would take an hour).
    Client fresh(port);
    Reply reply;
    ASSERT_TRUE(fresh.send("GET /index.html HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(fresh.readReply(reply, false, 5000));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "<p>home</p>");

    // The lower cap is said once, at start-up, and no accept failed.
    const std::string printed = server.printed();
    EXPECT_EQ(linesWith(printed, "MaxConnections 1024 needs more descriptors than the limit of 256"), 1) << printed;
    EXPECT_EQ(linesWith(printed, "accepts failed"), 0) << printed;
    EXPECT_EQ(linesWith(printed, "Socket Error"), 0) << printed;
}

// Every descriptor this process could still open taken but `spare`, as a
// library or a burst of file requests may take them; given back when this
// ends.
class DescriptorsUsedUp {
public:
    explicit DescriptorsUsedUp(int spare) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        // A small soft limit keeps the filling quick; the hard one stays.
        rlimit lowered = saved_;
        lowered.rlim_cur = saved_.rlim_cur < 1024 ? saved_.rlim_cur : 1024;
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;)
            held_.push_back(fd);
        for (int i = 0; i < spare && !held_.empty(); ++i) {
            close(held_.back());
            held_.pop_back();
        }
    }
    ~DescriptorsUsedUp() { giveBack(); }
    void giveBack() {
        for (int fd : held_)
            close(fd);
        held_.clear();
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> held_;
};

// "/ping" answers without opening anything.
int pong(WebRequest *r) {
    if (strcmp(r->uri, "/ping") != 0)
        return 0;
    r->status = 200;
    WebRequest::setContentType(r, "text/plain");
    WebRequest::sendBody(r, "pong", 4);
    return 1;
}

TEST(DescriptorLimitTest, WithNoDescriptorLeftTheLongestIdleConnectionMakesRoomForANewClient) {
    webtest::TimeScale scale(0.01);
    ServerFixture fixture;
    WebServer::addHandler(&fixture.server(), pong);
    fixture.start();
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.emplace_back(new Client(fixture.port()));
        Reply reply;
        ASSERT_TRUE(idle.back()->send("GET /ping HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
        ASSERT_TRUE(idle.back()->readReply(reply));
        ASSERT_EQ(reply.header("Connection"), "Keep-Alive");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    testing::internal::CaptureStdout();
    Reply reply;
    {
        // One left: the new client's own socket. The server's end of it
        // finds none.
        DescriptorsUsedUp used(1);
        Client fresh(fixture.port());
        ASSERT_GE(fresh.fd(), 0);
        ASSERT_TRUE(fresh.send("GET /ping HTTP/1.0\r\n\r\n"));
        EXPECT_TRUE(fresh.readReply(reply, false, 5000));
        // The one that waited longest went; the others keep their places.
        EXPECT_TRUE(idle[0]->closedWithoutData(5000));
        used.giveBack();
        EXPECT_FALSE(idle[1]->closedWithoutData(50));
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "pong");
    int lines = 0;
    EXPECT_EQ(webtest::countedInReports(printed, "accepts failed", &lines), 1) << printed;
    EXPECT_EQ(linesWith(printed, "Socket Error"), 0) << printed;
}

} // namespace
