// "orvex.conf": every key, its defaults, its line rules and its fatal cases,
// and the start-up failures of the listening socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Fifo.hpp"
#include "ReadFault.hpp"
#include "TempRoot.hpp"
#include "platform/time.h"
#include "WebTestSupport.hpp"
#include "web/FileHandler.hpp"
#include "web/WebServer.hpp"

using webtest::literal;

namespace {

// Gives each test its own state root and a server that holds only what WebServer::create sets. The
// tests then either read a configuration into it or set fields by hand and call WebServer::init,
// which is where the listening socket comes into play.
struct ConfigFixture : ::testing::Test {
    kvxtest::TempRoot root;
    WebServer server;

    void SetUp() override {
        // The MIME table is reached through static calls, not through a server, so it is set up
        // here apart from WebServer::create. A MimeTypes line in a test loads into this shared
        // table.
        MimeTable::init();
        WebServer::create(&server, "HTTPServer", 80, root.path().c_str(), nullptr, "0.0.0.0");
    }
    void TearDown() override { WebServer::free(&server); }

    // Reads on top of whatever the server already holds, so a key the text leaves out keeps its
    // earlier value. The result is readConfig's own: 1 for a file that was read, 0 for one that is
    // missing.
    int readText(const std::string &text) {
        std::string path = root.file("orvex.conf");
        kvxtest::writeFile(path, text);
        return WebServer::readConfig(path.c_str(), &server);
    }
};

// Name, port and bind address are the arguments given in SetUp; the other values come from create
// itself. Later tests lean on them, such as the LingerTime of 30 that an ignored line must leave
// alone.
TEST_F(ConfigFixture, CreateSetsTheDefaults) {
    EXPECT_EQ(server.name, "HTTPServer");
    EXPECT_EQ(server.port, 80);
    EXPECT_EQ(server.securePort, 443);
    EXPECT_EQ(server.keepAliveTimeout, 15u);
    EXPECT_EQ(server.keepAliveMax, 30u);
    EXPECT_EQ(server.timeout, 15u);
    EXPECT_EQ(server.maxConnections, 1024u);
    EXPECT_EQ(server.lingerTimeout, 5u);
    EXPECT_EQ(server.lingerTime, 30u);
    EXPECT_EQ(server.logTlsErrors, 1u);
    EXPECT_EQ(server.maxUploads, 4u);
    EXPECT_EQ(server.maxUploadSize, 512u);
    EXPECT_EQ(server.uploadMinFreePercent, 5u);
    EXPECT_EQ(server.uploadMinRate, 65536u);
    EXPECT_EQ(server.authFailureLimit, 10u);
    EXPECT_EQ(server.authFailureWindow, 60u);
    EXPECT_EQ(server.advertiseServer, 1u);
    EXPECT_EQ(server.secureServer, 0u);
    // A descriptor, not a name: -1 means that no log is open, and a log that fails to open leaves
    // it so.
    EXPECT_EQ(server.logFile, -1);
    EXPECT_EQ(server.logMaxSize, 10u);
    EXPECT_EQ(server.logBackups, 5u);
    EXPECT_EQ(server.bindAddress, "0.0.0.0");
    EXPECT_EQ(server.defaultHandler, &defaultFileHandler);
    EXPECT_TRUE(server.handlers.empty());
}

// Absence is the one read failure that returns, with 0. A file that exists but cannot be read ends
// the program instead, as a later test checks.
TEST_F(ConfigFixture, AMissingFileLeavesTheDefaults) {
    EXPECT_EQ(WebServer::readConfig(root.file("absent.conf").c_str(), &server), 0);
    EXPECT_EQ(server.port, 80);
}

// Each valid line and what it changes.
struct ValidCase {
    const char *text;
    // A plain function pointer is enough because the lambdas below capture nothing; each gets the
    // server only after the whole text was read.
    void (*check)(const WebServer &);
};

// The rows also fix the line rules: keys match in either case, a number may have a plus sign and
// ends at the first character that is no digit, and CR LF ends a line. For SSLCiphers the value
// runs to the line end, trailing blanks included.
const ValidCase kValid[] = {
    {"Port 8080 # comment\n", [](const WebServer &s) { EXPECT_EQ(s.port, 8080); }},
    {"Port 80abc\n", [](const WebServer &s) { EXPECT_EQ(s.port, 80); }},
    {"port   +81\r\n", [](const WebServer &s) { EXPECT_EQ(s.port, 81); }},
    {"TimeOut 30", [](const WebServer &s) {
         // One key sets two fields: the request timeout and the keep-alive timeout both go from 15
         // to 30.
         EXPECT_EQ(s.timeout, 30u);
         EXPECT_EQ(s.keepAliveTimeout, 30u);
     }},
    {"KeepAlive 1\n", [](const WebServer &s) { EXPECT_EQ(s.keepAliveMax, 1u); }},
    {"MaxConnections 50\n", [](const WebServer &s) { EXPECT_EQ(s.maxConnections, 50u); }},
    {"SecurePort 8443\n", [](const WebServer &s) { EXPECT_EQ(s.securePort, 8443); }},
    {"LingerTimeout 0\nLingerTime 3600\nLogTlsErrors no\n", [](const WebServer &s) {
         // Both ends of the ranges: 0 is a valid LingerTimeout, and 3600 is the highest
         // LingerTime, since 3601 is among the fatal lines below.
         EXPECT_EQ(s.lingerTimeout, 0u);
         EXPECT_EQ(s.lingerTime, 3600u);
         EXPECT_EQ(s.logTlsErrors, 0u);
     }},
    {"MaxUploads 1\nMaxUploadSize 2048\nUploadMinFreePercent 100\nUploadMinRate 1\n", [](const WebServer &s) {
         // Values at the edge of what is accepted: 0 uploads, a rate of 0 and 101 percent are all
         // fatal below.
         EXPECT_EQ(s.maxUploads, 1u);
         EXPECT_EQ(s.maxUploadSize, 2048u);
         EXPECT_EQ(s.uploadMinFreePercent, 100u);
         EXPECT_EQ(s.uploadMinRate, 1u);
     }},
    {"LogFileMaxSize 100\nLogFileBackups 0\n", [](const WebServer &s) {
         // The two keys differ in range: 100 is a valid file size, but the same number is fatal
         // for LogFileBackups, which in turn may be 0.
         EXPECT_EQ(s.logMaxSize, 100u);
         EXPECT_EQ(s.logBackups, 0u);
     }},
    {"AuthFailureLimit 0\nAuthFailureWindow 86400\n", [](const WebServer &s) {
         // A limit of 0 is accepted while a window of 0 is fatal, so the two keys cannot share one
         // lower bound.
         EXPECT_EQ(s.authFailureLimit, 0u);
         EXPECT_EQ(s.authFailureWindow, 86400u);
     }},
    {"AdvertiseServer NO\n", [](const WebServer &s) { EXPECT_EQ(s.advertiseServer, 0u); }},
    {"SecureServer Yes\r\n", [](const WebServer &s) { EXPECT_EQ(s.secureServer, 1u); }},
    {"SSLCiphers HIGH:!aNULL  \n", [](const WebServer &s) { EXPECT_EQ(s.tlsCipherList, "HIGH:!aNULL  "); }},
    {"Default index.html\nDefault index.htm\n", [](const WebServer &s) {
         // Default lines add to the list in the order read instead of replacing it. The count is
         // asserted first because the next two lines index into the list. The row after this one
         // shows that one line may hold several names, and that two blanks between them make no
         // empty name.
         ASSERT_EQ(s.defaultNames.count(), 2u);
         EXPECT_STREQ(s.defaultNames[0], "index.html");
         EXPECT_STREQ(s.defaultNames[1], "index.htm");
     }},
    {"Default a.html  b.html\n", [](const WebServer &s) { EXPECT_EQ(s.defaultNames.count(), 2u); }},
    {"\n   \n# only a comment\n\t# indented comment\n", [](const WebServer &s) { EXPECT_EQ(s.port, 80); }},
    // The last line needs no line ending; a lone CR ends a line too.
    {"Port 81\rKeepAlive 7", [](const WebServer &s) {
         EXPECT_EQ(s.port, 81);
         EXPECT_EQ(s.keepAliveMax, 7u);
     }},
};

TEST_F(ConfigFixture, ValidLinesTakeEffect) {
    for (const ValidCase &c : kValid) {
        SCOPED_TRACE(c.text);
        // Each row needs a server with the defaults again; otherwise the names of one Default row
        // would still be in the list when the next row counts its own. The last server made here
        // is the one TearDown frees.
        WebServer::free(&server);
        WebServer::create(&server, "HTTPServer", 80, root.path().c_str(), nullptr, "0.0.0.0");
        EXPECT_EQ(readText(c.text), 1);
        c.check(server);
    }
}

// The key and its blank take 11 characters and the 500 letters fill the line up to 511, so the tab
// is the first character cut off. The whole line is 545 characters long.
TEST_F(ConfigFixture, ALongLineKeepsItsFirst511CharactersAndSkipsTheRest) {
    // Were the rest read as a line of its own, "Bogus" would end the program.
    std::string line = "SSLCiphers " + std::string(500, 'A') + "\tBogus 1 and more text to pass 600";
    ASSERT_GT(line.size(), 520u);
    // The Port line shows where reading takes up again: after the line end of the long line, not
    // at character 512.
    EXPECT_EQ(readText(line + "\nPort 82\n"), 1);
    // An exact comparison, because this key keeps trailing blanks: had the tab been kept as well,
    // the value would be one character longer.
    EXPECT_EQ(server.tlsCipherList, std::string(500, 'A'));
    EXPECT_EQ(server.port, 82);
}

// The files are written first because a Path, key, certificate or MIME file that does not exist is
// fatal. The key and certificate hold one letter each and are still accepted, so readConfig does
// not check that they are usable for TLS.
TEST_F(ConfigFixture, PathAndFilesAreCheckedAndTaken) {
    kvxtest::writeFile(root.file("site/index.html"), "x");
    kvxtest::writeFile(root.file("tls/key.pem"), "k");
    kvxtest::writeFile(root.file("tls/cert.pem"), "c");
    kvxtest::writeFile(root.file("mime.types"), "text/html html htm\nimage/x-test tst\n");
    std::string text = "Path " + root.file("site") + "\nSSLKeyFile " + root.file("tls/key.pem") +
                       "\nSSLCertificateFile " + root.file("tls/cert.pem") + "\nMimeTypes " + root.file("mime.types") +
                       "\n";
    EXPECT_EQ(readText(text), 1);
    EXPECT_EQ(server.filesPath, root.file("site"));
    EXPECT_EQ(server.tlsKeyFile, root.file("tls/key.pem"));
    EXPECT_EQ(server.tlsCertificateFile, root.file("tls/cert.pem"));
    // One line of the types file gives several extensions the same type; htm is the second on its
    // line.
    EXPECT_STREQ(MimeTable::lookup("htm"), "text/html");
    EXPECT_STREQ(MimeTable::lookup("tst"), "image/x-test");
}

// ServerRoot changes the working folder of the whole process, test program included. The relative
// Path on the next line is found only if that change has already been made when the line is read.
TEST_F(ConfigFixture, ServerRootChangesTheFolderAtOnceForLaterLines) {
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    kvxtest::writeFile(root.file("srv/htdocs/a.txt"), "x");
    int result = readText("ServerRoot " + root.file("srv") + "\nPath htdocs\n");
    char now[PATH_MAX];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    std::string cwd = now;
    // Goes back before the results are compared, so that later tests do not run in a folder that
    // is removed with this test's root. The folder reached was copied into cwd just before.
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(result, 1);
    // getcwd gives a path with symbolic links resolved, so this equality needs a temporary root
    // whose own path contains none.
    EXPECT_EQ(cwd, root.file("srv"));
    // The path is kept as written, not made absolute, so its meaning goes on depending on the
    // working folder.
    EXPECT_EQ(server.filesPath, "htdocs");
}

// The Port line comes last on purpose: 8081 can only be set if none of the lines before it stopped
// the reading. A log file that cannot be opened counts as one of these, unlike a bad Path.
TEST_F(ConfigFixture, NonFatalLinesPrintAndReadingGoesOn) {
    testing::internal::CaptureStdout();
    // LingerMaxBytes: a key of earlier releases, which bounds nothing now.
    std::string text = "User nobody\nPidFile /run/x.pid\nLingerMaxBytes 1048576\nLogFile " +
                       root.file("no/such/folder/access.log") + "\nPort 8081\n";
    int result = readText(text);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(server.port, 8081);
    EXPECT_EQ(server.logFile, -1);
    EXPECT_NE(out.find("User option ignored\n"), std::string::npos) << out;
    EXPECT_NE(out.find("PidFile option ignored\n"), std::string::npos) << out;
    EXPECT_NE(out.find("LingerMaxBytes option ignored\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Can't open log file '" + root.file("no/such/folder/access.log") + "'\n"), std::string::npos)
        << out;
}

// LingerMaxBytes, a byte bound of the drain in earlier releases: its 0
// meant no drain, which is LingerTime 0 now; other values bound nothing.
TEST_F(ConfigFixture, LingerMaxBytesZeroOfAnEarlierFileClosesAtOnce) {
    // Lines act in file order, so the last one wins: 12 followed by a zero gives 0, and a zero
    // followed by 12 gives 12. The word none must not pass for zero, although a lenient number
    // parser would return 0 for it; the default of 30 stays.
    const struct {
        const char *text;
        uint32_t lingerTime;
        const char *printed;
    } cases[] = {
        {"LingerMaxBytes 0\n", 0, "LingerMaxBytes 0 read as LingerTime 0"},
        {"LingerTime 12\nLingerMaxBytes +0 # off\n", 0, "LingerMaxBytes 0 read as LingerTime 0"},
        {"LingerMaxBytes 0\nLingerTime 12\n", 12, "LingerMaxBytes 0 read as LingerTime 0"},
        {"LingerMaxBytes 1048576\n", 30, "LingerMaxBytes option ignored\n"},
        {"LingerMaxBytes none\n", 30, "LingerMaxBytes option ignored\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        WebServer::free(&server);
        WebServer::create(&server, "HTTPServer", 80, root.path().c_str(), nullptr, "0.0.0.0");
        testing::internal::CaptureStdout();
        EXPECT_EQ(readText(c.text), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(server.lingerTime, c.lingerTime);
        // Only the total time is changed by the old key; the pause limit keeps its default.
        EXPECT_EQ(server.lingerTimeout, 5u);
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
}

TEST_F(ConfigFixture, LogFileIsCreatedOwnerOnly) {
    std::string log = root.file("access.log");
    EXPECT_EQ(readText("LogFile " + log + "\n"), 1);
    ASSERT_GE(server.logFile, 0);
    struct stat st;
    // The mask drops the file type bits that st_mode also holds. What remains must be exactly read
    // and write for the owner.
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Fatal lines: the message on standard output and exit status 1.
struct FatalCase {
    std::string text;
    std::string message;
};

// Shows the configuration text in test names and failures, line ends escaped.
void PrintTo(const FatalCase &c, std::ostream *os) {
    // googletest finds this function by the type of its argument, so it has to stay in the same
    // namespace as FatalCase. Escaping both line ends keeps each case on one line and makes CR and
    // LF cases tell apart.
    for (char ch : c.text)
        *os << (ch == '\n' ? "\\n" : ch == '\r' ? "\\r" : std::string(1, ch));
}

class ConfigFatal : public ConfigFixture, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(ConfigFatal, EndsTheProgramWithItsMessage) {
    // In this style the child starts the program anew and runs the test up to the EXPECT_EXIT, so
    // it has its own fixture and state root. A path below the root therefore differs between
    // parent and child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FatalCase &c = GetParam();
    std::string path = root.file("orvex.conf");
    kvxtest::writeFile(path, c.text);
    // A death test looks only at the child's standard error, while the messages go to standard
    // output, hence the dup2. Should readConfig return, the exit status of 0 fails the test and
    // the word survived shows why.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            WebServer::readConfig(path.c_str(), &server);
            fprintf(stderr, "survived");
            exit(0);
        },
        ::testing::ExitedWithCode(1), literal(c.message + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigFatal,
    ::testing::Values(FatalCase{"SecureServer yes \n", "Invalid boolean value for SecureServer option"},
                      FatalCase{"SecureServer yes # on\n", "Invalid boolean value for SecureServer option"},
                      FatalCase{"AdvertiseServer on\n", "Invalid boolean value for AdvertiseServer option"},
                      FatalCase{"TimeOut 0\n", "Invalid TimeOut value '0'"},
                      FatalCase{"TimeOut 3601\n", "Invalid TimeOut value '3601'"},
                      FatalCase{"MaxConnections 0\n", "Invalid MaxConnections value '0'"},
                      FatalCase{"LingerTime 3601\n", "Invalid LingerTime value '3601'"},
                      FatalCase{"LogTlsErrors 1\n", "Invalid boolean value for LogTlsErrors option"},
                      FatalCase{"MaxUploads 0\n", "Invalid MaxUploads value '0'"},
                      FatalCase{"MaxUploadSize 0\n", "Invalid MaxUploadSize value '0'"},
                      FatalCase{"UploadMinFreePercent 101\n", "Invalid UploadMinFreePercent value '101'"},
                      FatalCase{"UploadMinRate 0\n", "Invalid UploadMinRate value '0'"},
                      FatalCase{"LogFileMaxSize 0\n", "Invalid LogFileMaxSize value '0'"},
                      FatalCase{"LogFileBackups 100\n", "Invalid LogFileBackups value '100'"},
                      FatalCase{"AuthFailureLimit -1\n", "Invalid AuthFailureLimit value '-1'"},
                      FatalCase{"AuthFailureWindow 0\n", "Invalid AuthFailureWindow value '0'"},
                      FatalCase{"Port abc\n", "Invalid port 'abc'"},
                      FatalCase{"Port 65536\n", "Invalid port '65536'"},
                      FatalCase{"Port 99999999999999999999\n", "Invalid port '99999999999999999999'"},
                      FatalCase{"Port\n", "Invalid port ''"},
                      FatalCase{"KeepAlive 0\n", "Invalid KeepAlive value '0'"},
                      FatalCase{"SecurePort -1\n", "Invalid SecurePort '-1'"},
                      FatalCase{"Path /no/such/folder\n", "Invalid path '/no/such/folder'"},
                      FatalCase{"ServerRoot /no/such/folder\n", "Invalid server root '/no/such/folder'"},
                      FatalCase{"MimeTypes /no/such/file\n", "Can't read MIME Types file '/no/such/file'"},
                      FatalCase{"SSLKeyFile /no/such/key\n", "Invalid SSLKeyFile '/no/such/key'"},
                      FatalCase{"SSLCertificateFile /no/such/cert\n", "Invalid SSLCertificateFile '/no/such/cert'"},
                      // Physical line numbers count blank and comment lines,
                      // whatever ends the lines.
                      FatalCase{"Port 80\n# comment\n\nListen 80\n", "Invalid option 'Listen' at line 4"},
                      FatalCase{"Port 80\r\n# comment\r\n\r\nListen 80\r\n", "Invalid option 'Listen' at line 4"},
                      FatalCase{"Port 80\r# comment\r\rListen 80\r", "Invalid option 'Listen' at line 4"}));

// A configuration or MIME types file that is there but cannot be read whole
// ends start-up with the reason: only a missing file leaves the defaults.
TEST_F(ConfigFixture, AFileThatCannotBeReadEndsStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string config = root.file("orvex.conf");
    const std::string mime = root.file("mime.types");
    kvxtest::writeFile(mime, "text/plain txt\n");
    kvxtest::writeFile(config, "Port 8080\nMimeTypes " + mime + "\n");
    // A folder can be opened for reading, but reading from it fails with EISDIR, so this case
    // needs no injected fault.
    mkdir(root.file("folder.conf").c_str(), 0700);
    struct {
        std::string path;
        std::string faultOn;  // "" for no injected fault
        int error;
        long after;
        // Not always the file passed to readConfig: in the last case the configuration is read
        // well and the MIME types file it names fails, and the message must name that one.
        std::string failing;  // the name of the file that could not be read
    } cases[] = {
        {root.file("folder.conf"), "", EISDIR, -1, "folder.conf"},
#ifdef KVX_READ_FAULTS
        {config, "orvex.conf", EMFILE, -1, "orvex.conf"},
        {config, "orvex.conf", EIO, 5, "orvex.conf"},
        {config, "mime.types", EIO, 3, "mime.types"},
#endif
    };
    for (const auto &c : cases) {
        // The environment variable is set inside the statement, which only the child runs, so a
        // fault meant for one case does not reach the parent or the other cases.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                if (!c.faultOn.empty())
                    setenv("KVX_READ_FAULT", kvxtest::ReadFault::setting(c.faultOn, c.error, c.after).c_str(), 1);
                WebServer::readConfig(c.path.c_str(), &server);
                fprintf(stderr, "survived");
                exit(0);
            },
            // The child re-runs the test in a state root of its own.
            ::testing::ExitedWithCode(1),
            "Can't read the file /.*/" + literal(c.failing + ": " + strerror(c.error) + "\n"))
            << c.path << " " << c.faultOn;
    }
}

// Writes text into the FIFO or pipe end `fd` (or opens `fifo` for writing
// first, which waits for a reader) on a thread of its own, as the writer of
// "nxmagent -c <(...)" does beside the agent; closes it when done.
class PipeWriter {
public:
    // The thread owns its copy of the text and takes over the descriptor, so nothing of the
    // caller's has to outlive the constructor.
    PipeWriter(int fd, std::string text) : thread_([fd, text = std::move(text)] { feed(fd, text); }) {}
    // The open is done on the thread because opening a FIFO for writing blocks until someone opens
    // it for reading; done in the constructor, it would stop the test before its read began.
    PipeWriter(const std::string &fifo, std::string text)
        : thread_([fifo, text = std::move(text)] { feed(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC), text); }) {}
    // Waits until the whole text is written or a write fails, so the reading has to happen before
    // this object goes out of scope.
    ~PipeWriter() { thread_.join(); }

private:
    // Owns the descriptor and closes it at the end. That close is what gives the reader its end of
    // file; without it a read to the end would wait forever.
    static void feed(int fd, const std::string &text) {
        if (fd < 0)
            return;
        // A pipe may take only part of the text in one write, so the loop goes on from the first
        // byte not yet taken.
        for (size_t at = 0; at < text.size();) {
            const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    std::thread thread_;
};

// A pipe read end, as /dev/fd/N names it, with `text` written into it by a
// writer thread.
struct FedPipe {
    int ends[2] = {-1, -1};
    // Held by pointer so that the destructor can end the writer at a moment of its choosing,
    // before the read end is closed.
    std::unique_ptr<PipeWriter> writer;
    explicit FedPipe(const std::string &text) {
        // The write end passes to the writer, which closes it; this object closes the read end
        // alone. If pipe2 fails there is no writer and both ends stay -1.
        if (::pipe2(ends, O_CLOEXEC) == 0)
            writer = std::make_unique<PipeWriter>(ends[1], text);
    }
    ~FedPipe() {
        // Joins the writer while the read end is still open. Closed first, the read end would
        // leave the writer writing to a pipe without a reader.
        writer.reset();
        ::close(ends[0]);
    }
    // The name is valid only inside this process and while this object lives, since the descriptor
    // is closed on exec and by the destructor.
    std::string path() const { return "/dev/fd/" + std::to_string(ends[0]); }
};

// "nxmagent -c <(...)" names a pipe, and a FIFO's writer may come after the
// agent opened it: both are read to their end as a file is. Read at start-up
// only, the configuration may be a pipe; the MIME types it names may not.
TEST_F(ConfigFixture, TheConfigurationNamedMayBeAPipeOrAFifo) {
    // About 100 KB, more than a Linux pipe holds by default, so the writer has to wait for the
    // reader part of the way. KeepAlive stands after the long comment, so a 9 proves that the
    // reading went on to the end.
    const std::string text = "Port 8181\r\n" + std::string(100000, '#') + "\nKeepAlive 9\n";
    {
        FedPipe fed(text);
        ASSERT_EQ(1, WebServer::readConfig(fed.path().c_str(), &server));
        EXPECT_EQ(8181, server.port);
        EXPECT_EQ(9u, server.keepAliveMax);
    }
    const std::string fifo = root.file("orvex.fifo");
    kvxtest::makeFifo(fifo);
    {
        PipeWriter writer(fifo, "Port 8282\n");
        // A read that missed the end of the FIFO would block for good; the time limit turns that
        // into a failure with a message.
        EXPECT_TRUE(kvxtest::returnsWithin(std::chrono::seconds(30), fifo, [&] {
            EXPECT_EQ(1, WebServer::readConfig(fifo.c_str(), &server));
        })) << "the read did not end with its writer";
    }
    // The same server is read into a second time, so 8282 here replaces the 8181 taken from the
    // pipe.
    EXPECT_EQ(8282, server.port);
}

TEST_F(ConfigFixture, WhatAConfigurationPipeHoldsIsBounded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // At the bound, comment lines only: read. One byte more, from a pipe or
    // a file: start-up ends, naming the file.
    std::string atBound(WebServer::kMaxConfigBytes, '#');
    // Replaces the last character instead of adding one, which keeps the size exactly at the bound
    // and makes the text a single comment line.
    atBound[atBound.size() - 1] = '\n';
    {
        FedPipe fed(atBound);
        EXPECT_EQ(1, WebServer::readConfig(fed.path().c_str(), &server));
    }
    // The extra byte is only an empty line, valid in itself, so the size is the one thing that can
    // make the reading fail.
    const std::string over = atBound + "\n";
    const std::string file = root.file("big.conf");
    kvxtest::writeFile(file, over);
    // The pipe is made inside the statement so that its descriptor and writer thread belong to the
    // child. Its number is not known beforehand, which is why the pattern takes any digits.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            FedPipe fed(over);
            std::string path = fed.path();
            WebServer::readConfig(path.c_str(), &server);
            fprintf(stderr, "survived");
            exit(0);
        },
        ::testing::ExitedWithCode(1), "Can't read the file /dev/fd/[0-9]+: File too large\n");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            WebServer::readConfig(file.c_str(), &server);
            fprintf(stderr, "survived");
            exit(0);
        },
        // The child re-runs the test in a state root of its own.
        ::testing::ExitedWithCode(1), "Can't read the file /.*/" + literal("big.conf: File too large\n"));
}

TEST_F(ConfigFixture, TheMimeTypesFileItNamesIsNoPipe) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string fifo = root.file("mime.fifo");
    kvxtest::makeFifo(fifo);
    const std::string config = root.file("orvex.conf");
    kvxtest::writeFile(config, "MimeTypes " + fifo + "\n");
    // Nothing writes to this FIFO, so code that waited for a writer would hang here. The expected
    // message is the text of EINVAL and names the MIME file, not the configuration.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            WebServer::readConfig(config.c_str(), &server);
            fprintf(stderr, "survived");
            exit(0);
        },
        ::testing::ExitedWithCode(1), "Can't read the file /.*/" + literal("mime.fifo: Invalid argument\n"));
    EXPECT_TRUE(kvxtest::isFifo(fifo));
}

TEST_F(ConfigFixture, SecureServerWithoutKeyFileEndsStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set by hand, without key or certificate, because the check belongs to WebServer::init;
    // readConfig accepts SecureServer yes alone.
    server.secureServer = 1;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            WebServer::init(&server);
        },
        ::testing::ExitedWithCode(1),
        literal("Must specify both key and certificate files to run a secure server.\n"));
}

TEST_F(ConfigFixture, APortInUseIsTriedThreeTimesThenEndsStartUp) {
    // The port held here must be the one the child finds taken: no re-run.
    GTEST_FLAG_SET(death_test_style, "fast");
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so the system picks a free one when the socket is bound; getsockname
    // then tells which, and the server is given the same.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof sa;
    getsockname(holder, reinterpret_cast<sockaddr *>(&sa), &length);
    int port = ntohs(sa.sin_port);
    server.port = static_cast<uint16_t>(port);
    server.bindAddress = "127.0.0.1";
    // 98 is EADDRINUSE on Linux. The expected output has this message three times and the last one
    // once, which makes four attempts with a pause after each of the first three.
    std::string retry = literal("Can't bind to port " + std::to_string(port) + " (errno=98). Retrying...\n\n");
    std::string last = literal("Can't bind to port " + std::to_string(port) + " (errno=98).\n\n");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            dup2(2, 1);
            WebServer::init(&server);
        },
        ::testing::ExitedWithCode(1), retry + retry + retry + last);
    // Three pauses of 2000 ms, scaled by the test harness' time scale.
    auto elapsed = std::chrono::steady_clock::now() - started;
    // Only a lower bound, with a tenth allowed for timing differences: at a time scale of 0.01 the
    // three pauses come to 60 ms and at least 54 ms must have passed. A slow machine cannot fail
    // it.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
              static_cast<long>(3 * 2000 * plat_time_scale() * 0.9));
    // The socket has to stay open until the child has ended, or one of its later attempts could
    // get the port.
    close(holder);
}

TEST_F(ConfigFixture, AnUnconvertibleBindAddressEndsStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set directly in the field, since the address is converted only when WebServer::init runs.
    // Unlike a port in use, the failure ends start-up with a message of its own.
    server.bindAddress = "not-an-address.invalid";
    EXPECT_EXIT(
        {
            dup2(2, 1);
            WebServer::init(&server);
        },
        ::testing::ExitedWithCode(1), literal("Can't convert binding IP address\n"));
}

} // namespace
