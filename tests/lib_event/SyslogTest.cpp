// Events through log4cxx's syslog appender to a UDP listener on loopback.
//
// A binary of its own: log4cxx 1.0's datagram socket is deleted through a
// base of another size when the appender closes, which AddressSanitizer
// reports as a type mismatch; the check is off here only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "AgtLibEvent.h"
#include "TempRoot.hpp"

extern "C" const char *__asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace {

// The compact line goes to a syslog host through log4cxx's syslog appender,
// as the logging configuration sets it: here a UDP listener on loopback.
TEST(EventSyslog, CompactLineReachesASyslogListener) {
    kvxtest::TempRoot root_;
    buildAenCatalogRange();
    ASSERT_EQ(0u, hba_initEventBuffer());
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
    socklen_t len = sizeof addr;
    ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len));
    timeval tv = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    // The configuration the agent ships, with its syslog host pointed at the
    // listener and its file appender into the state root.
    std::string shipped = kvxtest::readFile(KVX_SHIPPED_LOG_CONFIG);
    ASSERT_NE(std::string::npos, shipped.find("SyslogHost=localhost")) << shipped;
    shipped.replace(shipped.find("SyslogHost=localhost"), strlen("SyslogHost=localhost"),
                    "SyslogHost=127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    shipped.replace(shipped.find("File=log/rorOvede.log"), strlen("File=log/rorOvede.log"),
                    "File=" + root_.file("rorOvede.log"));
    const std::string props = root_.file("log4j.properties");
    kvxtest::writeFile(props, shipped);
    log4cxx::PropertyConfigurator::configure(props);
    hba_eventBufferUpdate(2, 2, 3, 1000, "20:00:00:00:C9:00:00:01", "Base port offline.", "", 0);
    char buf[2048] = {};
    const ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    close(fd);
    hba_freeEventBuffer();
    log4cxx::LogManager::resetConfiguration();
    ASSERT_GT(n, 0) << "nothing arrived at the syslog listener";
    const std::string got(buf, static_cast<size_t>(n));
    // <PRI>: facility USER (1) * 8 + warning (4).
    EXPECT_EQ(0u, got.find("<12>")) << got;
    EXPECT_NE(std::string::npos, got.find("nxmagent: hba: ")) << got;
    EXPECT_NE(std::string::npos, got.find(", [2-2], 1, 3, Unknown, Unknown, 20:00:00:00:C9:00:00:01, Base port offline. "))
        << got;
}

} // namespace
