// A server on an ephemeral loopback port for one test, and a raw HTTP client
// that sees exactly the bytes the server sends.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TempRoot.hpp"
#include "platform/time.h"
#include "web/FileHandler.hpp"
#include "web/WebServer.hpp"

namespace webtest {

struct Reply {
    int status = 0;
    std::string head;  // status line and headers as received
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Value of the first header of that name (any case); "" when absent.
    std::string header(const std::string &name) const;
    bool hasHeader(const std::string &name) const;
};

class Client {
public:
    explicit Client(uint16_t port);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool send(const std::string &bytes);
    // Reads one reply; false when the connection ends or stalls first.
    // A reply to HEAD carries no body whatever its headers say.
    bool readReply(Reply &reply, bool head = false, int timeoutMs = 5000);
    // Everything until the server closes (or the timeout passes).
    std::string readToClose(int timeoutMs = 5000);
    // True when the server closes the connection within the time given,
    // having sent nothing more.
    bool closedWithoutData(int timeoutMs = 5000);
    int fd() const { return fd_; }

private:
    bool fillSome(int timeoutMs);
    int fd_ = -1;
    std::string pending_;
    bool eof_ = false;
};

// The configured waits run at this factor of their length while this lives.
struct TimeScale {
    double saved = plat_time_scale();
    explicit TimeScale(double factor) { plat_time_set_scale(factor); }
    ~TimeScale() { plat_time_set_scale(saved); }
};

// One request on a fresh connection; the reply is read to its end.
Reply fetch(uint16_t port, const std::string &request, bool head = false);

// A started server with its files path in a fresh platform root. Tests adjust
// the record through configure() before start().
class ServerFixture {
public:
    ServerFixture();
    ~ServerFixture();

    WebServer &server() { return *server_; }
    const kvxtest::TempRoot &root() const { return root_; }
    std::string files() const { return files_; }
    // Writes a file below the files path.
    void addFile(const std::string &relative, const std::string &content);
    void start();
    void stop();
    uint16_t port() const { return port_; }

private:
    kvxtest::TempRoot root_;
    std::string files_;
    std::unique_ptr<WebServer> server_;
    std::thread thread_;
    uint16_t port_ = 0;
    bool running_ = false;
};

// A handler for "/refuse": 401, and the connection ends without its body
// being read, as after a failed password check.
int refusingHandler(WebRequest *request);

// Events the server reports counted, once a second at most ("<count> <what>:
// ..."): the counts in the printed text added up, and the number of lines.
int countedInReports(const std::string &printed, const std::string &what, int *lines);

// Bytes that have come to a socket and wait to be read; -1 on failure.
int unreadBytes(int fd);

// Regex text that matches the given text literally (for death-test output).
std::string literal(const std::string &text);

} // namespace webtest
