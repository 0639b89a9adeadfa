// Syslog hosts in the logging configuration, read and rewritten in a fresh
// install folder.
#include <gtest/gtest.h>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>

#include "AgentLogging.hpp"
#include "ReadFault.hpp"
#include "TempRoot.hpp"
#include "common/RorOvedeError.h"

namespace {

// Two of these lines are host lines, the active one and the commented one, which also ends in
// CRLF. The others are near misses: another key of the same appender, a host key without an equals
// sign, and a key without the appender prefix.
const char kProperties[] =
    "log4j.rootLogger=INFO, AppenderFile\n"
    "log4j.appender.AppenderSyslog.SyslogHost=first\n"
    "log4j.appender.AppenderSyslog.Facility=USER\n"
    "#log4j.appender.AppenderSyslog.SyslogHost=second\r\n"
    "log4j.appender.AppenderSyslog.SyslogHost\n"
    "SyslogHost=not-an-appender-line\n";

class AgentLoggerManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The manager opens conf/log4j.properties relative to the working directory, so each test
        // must run from inside its own root.
        ASSERT_EQ(0, chdir(root.path().c_str()));
        kvxtest::writeFile(root.file("conf/log4j.properties"), kProperties);
    }
    // Leaves the folder before the root member is destroyed, which happens after TearDown.
    void TearDown() override { ASSERT_EQ(0, chdir("/")); }
    std::vector<std::string> hosts() {
        std::vector<std::string> out;
        AgentLoggerManager::readHostNames(out);
        return out;
    }
    std::string properties() { return kvxtest::readFile(root.file("conf/log4j.properties")); }
    kvxtest::TempRoot root;
};

TEST_F(AgentLoggerManagerTest, HostLinesCountCommentedOnesToo) {
    // The second name must come back without the carriage return that ends its line.
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), hosts());
}

TEST_F(AgentLoggerManagerTest, NamesGoToTheHostLinesInOrderAndNothingElseChanges) {
    // Sets the mode explicitly so that the check after each rewrite does not depend on the umask.
    ASSERT_EQ(0, chmod("conf/log4j.properties", 0644));
    // The cases run one after another on the same file. Names beyond the two host lines are
    // dropped, so a, b, c reads back as a, b. A host line left without a name is no longer read
    // but keeps its place: after the empty list, the last case still finds room for two names.
    struct {
        std::vector<std::string> names;
        std::vector<std::string> read;
    } cases[] = {
        {{"one"}, {"one"}},
        {{"a", "b", "c"}, {"a", "b"}},
        {{}, {}},
        {{"[fe80::1%eth0]:514", "host-2.example"}, {"[fe80::1%eth0]:514", "host-2.example"}},
    };
    for (const auto &c : cases) {
        AgentLoggerManager::setHostNames(c.names);
        EXPECT_EQ(c.read, hosts());
        std::string text = properties();
        EXPECT_NE(std::string::npos, text.find("log4j.appender.AppenderSyslog.Facility=USER\n"));
        // The newlines on both sides make this match the whole line, so a rewrite that added a
        // value to it would fail.
        EXPECT_NE(std::string::npos, text.find("\nlog4j.appender.AppenderSyslog.SyslogHost\n"));
        EXPECT_NE(std::string::npos, text.find("\nSyslogHost=not-an-appender-line\n"));
        struct stat st;
        ASSERT_EQ(0, stat("conf/log4j.properties", &st));
        EXPECT_EQ(0644u, st.st_mode & 0777);
    }
}

TEST_F(AgentLoggerManagerTest, NamesThatCouldAddAPropertyAreRefusedAndTheFileKept) {
    // The line break would start a property of its own; the others hold a blank, an equals sign,
    // or 256 characters.
    for (const std::string &name : {std::string("h\nlog4j.appender.X.File=/etc/x"), std::string("a b"),
                                    std::string("x=y"), std::string(256, 'a')}) {
        try {
            AgentLoggerManager::setHostNames({name});
            ADD_FAILURE() << "accepted " << name;
        } catch (const ErrorLog4cxxCfgFileHandling &e) {
            EXPECT_EQ(200, e.code);
        }
        // Compared with the original text, as no name in this test may ever reach the file.
        EXPECT_EQ(kProperties, properties());
    }
}

TEST_F(AgentLoggerManagerTest, JsonFormsAndAMissingFile) {
    Json::Value request(Json::objectValue);
    request["hostNames"].append("syslog.example");
    // A null in the list is accepted and gives no host, whereas the number appended further down
    // makes the whole request throw.
    request["hostNames"].append(Json::Value());
    EXPECT_EQ(0, AgentLoggerManager::setSyslogHostNames(request)["status"].asInt());
    Json::Value expected(Json::arrayValue);
    expected.append("syslog.example");
    EXPECT_EQ(expected, AgentLoggerManager::getSyslogHostNames());
    request["hostNames"].append(5);
    EXPECT_THROW(AgentLoggerManager::setSyslogHostNames(request), std::runtime_error);

    unlink(root.file("conf/log4j.properties").c_str());
    // The first pass reads and the second sets; both must report the missing file with the same
    // code and message.
    for (int set = 0; set < 2; ++set) {
        try {
            if (set)
                AgentLoggerManager::setHostNames({"x"});
            else
                AgentLoggerManager::getSyslogHostNames();
            ADD_FAILURE() << "no error without the file";
        } catch (const RorOvedeError &e) {
            EXPECT_EQ(200, e.code);
            EXPECT_EQ("Unable to open the original config file: conf/log4j.properties", e.getMessage());
        }
    }
}

// Needs the read-fault switch (built with KVX_READ_FAULTS).
#ifdef KVX_READ_FAULTS
// A properties file that cannot be read whole is never written back from
// what was read: setting the hosts fails with the reason, the file stays.
TEST_F(AgentLoggerManagerTest, AFileThatCannotBeReadIsNeverRewritten) {
    for (const kvxtest::ReadFaultCase &c : kvxtest::kReadFaults) {
        kvxtest::ReadFault fault("conf/log4j.properties", c.error, c.after);
        // Reading and setting are both tried under the same fault, and each must give the system's
        // reason in its message.
        for (int set = 0; set < 2; ++set) {
            try {
                if (set)
                    AgentLoggerManager::setHostNames({"x"});
                else
                    hosts();
                ADD_FAILURE() << c.name << ": no error";
            } catch (const RorOvedeError &e) {
                EXPECT_EQ(200, e.code) << c.name;
                EXPECT_EQ(std::string("Unable to read the original config file: conf/log4j.properties (") +
                              strerror(c.error) + ")",
                          e.getMessage())
                    << c.name;
            }
        }
        EXPECT_EQ(kProperties, properties()) << c.name;
    }
}
#endif

TEST(ShippedLoggingConfiguration, TheLogRollsOverAt10MBKeepingFiveOldFiles) {
    kvxtest::TempRoot root;
    ASSERT_EQ(0, chdir(root.path().c_str()));
    ASSERT_EQ(0, mkdir("log", 0755));
    log4cxx::PropertyConfigurator::configure(KVX_DIST_DIR "/conf/log4j.properties");
    log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("AgentLoggerManager");
    const std::string line(1000, 'x');
    // The text alone is 71,780 lines of 1,000 characters, about 71.8 million bytes. The current
    // file and five old ones hold 6 x 10,485,760, about 62.9 million, so the oldest file must have
    // been dropped by the end.
    for (int i = 0; i < 7 * 10 * 1024 + 100; ++i)  // seven files' worth
        LOG4CXX_INFO(logger, line);
    // Closes the appenders before the sizes are taken, and keeps later tests from logging into
    // this folder.
    log4cxx::LogManager::resetConfiguration();
    struct stat st;
    for (const char *name : {"log/rorOvede.log", "log/rorOvede.log.1", "log/rorOvede.log.5"}) {
        ASSERT_EQ(0, stat(name, &st)) << name;
        // The slack leaves room for the line that carries a file past the limit.
        EXPECT_LE(st.st_size, 10 * 1024 * 1024 + 2048) << name;
    }
    // st still holds the last name of the loop, log/rorOvede.log.5, which must be a full file.
    // Changing the order of the names would change what is checked here.
    EXPECT_GE(st.st_size, 10 * 1024 * 1024 - 2048);
    EXPECT_NE(0, stat("log/rorOvede.log.6", &st));
    ASSERT_EQ(0, chdir("/"));
}

} // namespace
