// Large JSON-RPC bodies through the agent's endpoint on an in-process
// server: the heap is trimmed after them, at most once a second, and after
// the last one of a burst too. malloc_trim is counted by a definition of
// this program's own, which the agent's call binds to.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "CredentialManager.hpp"
#include "JsonRpcManager.hpp"
#include "MemoryTrim.hpp"
#include "UriHandlers.hpp"
#include "WebTestSupport.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_lock;
std::vector<Clock::time_point> g_trims;

std::vector<Clock::time_point> trims() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_trims;
}

} // namespace

extern "C" int malloc_trim(size_t pad) noexcept {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_trims.push_back(Clock::now());
    }
    static auto real = reinterpret_cast<int (*)(size_t)>(dlsym(RTLD_NEXT, "malloc_trim"));
    return real ? real(pad) : 0;
}

namespace {

// Waits for a trim after `since` (30 s at most); whether one came.
bool trimAfter(Clock::time_point since) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        const std::vector<Clock::time_point> seen = trims();
        if (!seen.empty() && seen.back() >= since)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Runs first in this program, while no trim thread exists yet.
TEST(MemoryTrim, ARefusedThreadIsTriedAgainByTheNextRequest) {
    failMemoryTrimThreadStarts(1);
    EXPECT_NO_THROW(requestMemoryTrim());
    const Clock::time_point again = Clock::now();
    EXPECT_NO_THROW(requestMemoryTrim());
    EXPECT_TRUE(trimAfter(again));
}

TEST(JsonRpcEndpoint, LargeBodiesTrimTheHeapAtMostOnceASecondAndAfterTheLastOne) {
    webtest::ServerFixture fixture;
    kvxtest::WorkIn work(fixture.root().path());
    kvxtest::writeFile("conf/.keep", "");
    std::string error;
    ASSERT_TRUE(CredentialManager::setPassword("conf/agent.passwd", "admin", "pw", error)) << error;
    JsonRpcManager::getInstance();
    registerUriHandlers(&fixture.server());
    fixture.start();

    // os.version ignores its parameters: the body is large, the work small.
    const std::string body = R"({"id":1,"method":"os.version","params":[")" + std::string(70000, 'x') + R"("]})";
    const std::string request = "POST /JSONRPCServiceApp/JSON-RPC HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Authorization: Basic " + CredentialManager::base64Encode("admin:pw") +
                                "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    const size_t before = trims().size();
    Clock::time_point lastSent;
    for (int i = 0; i < 20; ++i) {
        lastSent = Clock::now();
        EXPECT_EQ(200, webtest::fetch(fixture.port(), request).status);
    }
    // The last request's trim comes at most a second after the one before.
    trimAfter(lastSent);
    const std::vector<Clock::time_point> seen = trims();
    ASSERT_GT(seen.size(), before);
    EXPECT_GE(seen.back(), lastSent);
    for (size_t i = before + 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i] - seen[i - 1], std::chrono::milliseconds(1000)) << "trims " << i - 1 << " and " << i;
    fixture.stop();
}

} // namespace
