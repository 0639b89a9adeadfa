// The installer's parameters: each KEY=VALUE form, the configuration file,
// the command line's expansion, and the package files each kind needs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unistd.h>

#include "InstallerConfig.h"
#include "ReadFault.hpp"
#include "TempRoot.hpp"

using namespace kvxinst;

namespace {

// One KEY=VALUE text, whether `applyParameter` takes it, and a predicate run on the config
// afterwards. The predicate runs for refused texts too, so a refusal can also state which value
// must have stayed. `text` is not owned: it has to point at a literal or at a string that outlives
// the tests, as `kImPathOf259` does.
struct ParamCase {
    const char *text;
    bool accepted;
    std::function<bool(const InstallerConfig &)> holds;
    const char *what;
};

class ApplyParameter : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ApplyParameter, AcceptsOrRefusesAndSetsTheField) {
    const ParamCase &c = GetParam();
    // The empty path leaves status 0 and the defaults in place, so whatever `holds` finds changed
    // comes from this one parameter.
    InstallerConfig config("");
    EXPECT_EQ(c.accepted, config.applyParameter(c.text)) << c.text;
    EXPECT_TRUE(c.holds(config)) << c.text << ": " << c.what;
}

// Read during static initialization, before a test can change the folder. It has to stay above
// `kImPathOf260`, which uses its length: objects of one file are initialized in the order they are
// defined. If `getcwd` fails the value is empty.
const std::string kCwd = [] {
    char buf[4096];
    return std::string(::getcwd(buf, sizeof buf) ? buf : "");
}();

// Intermediate INF parameters whose full path is just within 259 characters,
// and just beyond it (a short name the current folder makes too long).
const std::string kImPathOf259 = "IM_INF_PATH=/" + std::string(249, 'n') + "/kvim.inf";
// The full path is folder, '/', the n's and ".inf", so the n's fill 260 less the folder, 1 and 4.
// In a folder of 20 characters that is 235 n's, and 20 + 1 + 235 + 4 = 260. The folder may have at
// most 255 characters, or the unsigned subtraction wraps.
const std::string kImPathOf260 = "IM_INF_PATH=" + std::string(260 - kCwd.size() - 1 - 4, 'n') + ".inf";

// The case's text as its name: letters and digits, '_' for the rest; long
// texts by their first 40 characters.
std::string caseName(const ::testing::TestParamInfo<ParamCase> &info) {
    std::string name;
    // `isalnum` is undefined for negative values, hence the cast of a `char` that may be signed.
    for (const char *p = info.param.text; *p && name.size() < 40; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    // googletest requires unique names, and the cut at 40 characters or the '_' replacement can
    // make two texts alike. The index keeps them apart: "HELP" is the fifth case and becomes
    // "HELP_4".
    return name + "_" + std::to_string(info.index);
}

// A predicate that just returns true leaves the refusal as the one thing checked. The intermediate
// path's default is compared with that of a second fresh config rather than with a literal,
// because it depends on the current folder.
INSTANTIATE_TEST_SUITE_P(
    Forms, ApplyParameter,
    ::testing::Values(
        ParamCase{"install_op=uninstall", true, [](auto &c) { return c.operation == OP_UNINSTALL; },
                  "lower-case key and value act like upper case"},
        ParamCase{"INSTALL_OP=ChkPrerequisite", true, [](auto &c) { return c.operation == OP_CHKPREREQUISITE; },
                  "the value is upper-cased"},
        ParamCase{"INSTALL_OP = INSTALL", false, [](auto &c) { return c.operation == OP_INSTALL; },
                  "blanks around '=' make an unknown key"},
        ParamCase{"INSTALL_OP=", false, [](auto &) { return true; }, "an empty operation is refused"},
        ParamCase{"HELP", false, [](auto &) { return true; }, "a word without '=' is key and value"},
        ParamCase{"FORCED_INSTALL=true", true,
                  [](auto &c) { return c.forced && (c.packageFlags & DRIVER_PACKAGE_FORCE); }, "force flag set"},
        ParamCase{"SILENT_INSTALL=TRUE", true,
                  [](auto &c) { return c.silent && c.packageFlags == (DRIVER_PACKAGE_SILENT | 8); },
                  "silent flag beside the default device-present flag"},
        ParamCase{"FORCED_INSTALL=yes", false, [](auto &c) { return !c.forced; }, "only TRUE and FALSE"},
        ParamCase{"DRIVER_TYPE=FC|SOMETHING", true, [](auto &c) { return c.driverKinds == KIND_FC; },
                  "unknown tokens add nothing"},
        ParamCase{"DRIVER_TYPE=SOMETHING", false, [](auto &c) { return c.driverKinds == KIND_ALL; },
                  "no known token is refused"},
        ParamCase{"DRIVER_TYPE=", true, [](auto &c) { return c.driverKinds == KIND_ALL; }, "empty means all"},
        ParamCase{"DRIVER_TYPE=hba|eth", true, [](auto &c) { return c.driverKinds == (KIND_FC | KIND_ETH); },
                  "tokens are a union"},
        ParamCase{"DRIVER_TYPE=CNA", true, [](auto &c) { return c.driverKinds == KIND_CNA; },
                  "CNA is FCoE, Ethernet and intermediate"},
        ParamCase{"INSTALL_AGENT=1x", true, [](auto &c) { return c.installAgent; }, "first character counts"},
        ParamCase{"INSTALL_AGENT=2", false, [](auto &c) { return !c.installAgent; }, "0 or 1 only"},
        ParamCase{"FC_INF_PATH=", true, [](auto &c) { return c.fcInfPath == "../fc/kvxd.inf"; },
                  "an empty path keeps the default"},
        ParamCase{"KVND_INF_PATH=/pkg/net/kvnd5.inf", true,
                  [](auto &c) { return c.kvndInfPath == "/pkg/net/kvnd5.inf"; }, "a path replaces it"},
        ParamCase{"IM_INF_PATH=my.inf", true, [](auto &c) { return c.imInfPath == kCwd + "/my.inf"; },
                  "a bare file name becomes a full path in the current folder"},
        ParamCase{"IM_INF_PATH=", true, [](auto &c) { return c.imInfPath == InstallerConfig("").imInfPath; },
                  "empty gives the default again"},
        ParamCase{kImPathOf259.c_str(), true, [](auto &c) { return c.imInfPath.size() == 259; },
                  "a full path of 259 characters is taken"},
        ParamCase{kImPathOf260.c_str(), false,
                  [](auto &c) { return c.imInfPath == InstallerConfig("").imInfPath; },
                  "a full path beyond 259 characters is refused and the path stays"},
        ParamCase{"LOG_FILE_PATH=", true, [](auto &c) { return c.logFilePath == "kvx_install.log"; },
                  "empty gives the default log"},
        ParamCase{"W2K8R2_HOTFIX=", true, [](auto &c) { return c.w2k8r2Hotfix.empty(); },
                  "a hotfix text can be emptied"},
        ParamCase{"oem_name=qtx_sups", true, [](auto &c) { return c.oem; }, "OEM name in any case"},
        ParamCase{"OEM_NAME=OTHER", false, [](auto &c) { return !c.oem; }, "only the one OEM name"},
        ParamCase{"OEM_NAME=", true, [](auto &c) { return !c.oem; }, "empty turns the variant off"}),
    caseName);

TEST(InstallerConfigDefaults, AreThoseOfTheSystem) {
    InstallerConfig c("");
    EXPECT_EQ(0u, c.status());
    // The same 8 that the SILENT_INSTALL case finds beside the silent flag.
    EXPECT_EQ(8u, c.packageFlags);
    EXPECT_EQ(OP_INSTALL, c.operation);
    // Written as a number, not as `KIND_ALL`, so a change to the constants' values fails here.
    EXPECT_EQ(15u, c.driverKinds);
    // The default lies in a `net` folder beside the current one and is already a full path: from
    // /a/inst, cutting at the last '/' leaves /a and gives /a/net/kvim.inf. The FC default, by
    // contrast, stays relative.
    EXPECT_EQ(kCwd.substr(0, kCwd.rfind('/')) + "/net/kvim.inf", c.imInfPath);
    EXPECT_EQ("KB2490742:Recommended:This hotfix avoids \"0x000000B8\" stop error when tried to shut down or "
              "hibernate the computer!",
              c.w2k8r2Hotfix);
    EXPECT_EQ("KB968675:Optional:This hotfix avoids nonpaged pool memory leak in storport.sys!", c.w2k8Hotfix);
    // A search limited to position 0 gives 0 for a match at the start and `npos` otherwise, so
    // just the prefix is compared.
    EXPECT_EQ(0u, c.w2k3Hotfix.rfind("KB943545:Optional:", 0));
}

// googletest builds a new fixture object for each test, so each has its own `root` and sees no
// files of another test. The package file tests use it for that folder alone.
class ConfigFile : public ::testing::Test {
protected:
    kvxtest::TempRoot root;
    // Returns the path so that a call can stand directly in the config's constructor argument.
    std::string write(const std::string &text) {
        std::string path = root.file("crvn_install.ini");
        kvxtest::writeFile(path, text);
        return path;
    }
};

TEST_F(ConfigFile, SkipsEmptyAndAtLinesAndDropsCarriageReturns) {
    // The second line holds nothing but a carriage return. If that stayed, the line would not be
    // empty, and the operation's value would be "UNINSTALL" with a carriage return behind it,
    // which names no operation.
    InstallerConfig c(write("@ comment line\r\n\r\nINSTALL_OP=UNINSTALL\r\nDRIVER_TYPE=HBA\r\n"));
    EXPECT_EQ(0u, c.status());
    EXPECT_EQ(OP_UNINSTALL, c.operation);
    EXPECT_EQ(KIND_FC, c.driverKinds);
}

TEST_F(ConfigFile, StopsAtTheFirstBadLineKeepingTheLinesBefore) {
    // REPAIR is no operation, so the second line is refused. The third line is valid and would set
    // `forced` if reading went on, which is what the last check rules out.
    std::string path = write("DRIVER_TYPE=HBA\nINSTALL_OP=REPAIR\nFORCED_INSTALL=TRUE\n");
    // The constructor itself reads the file and prints the message, so capturing has to start
    // before the object is made.
    testing::internal::CaptureStdout();
    InstallerConfig c(path);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0x80070570u, c.status());
    EXPECT_EQ("KVX: Config file " + path + " is corrupt. Please check the file. \n", out);
    EXPECT_EQ(KIND_FC, c.driverKinds);
    EXPECT_FALSE(c.forced);
}

TEST_F(ConfigFile, ThatCannotBeOpenedIsFileNotFound) {
    InstallerConfig c(root.file("missing.ini"));
    EXPECT_EQ(0x80070002u, c.status());
    // On POSIX systems a folder can be opened for reading and fails at the read, so it needs to be
    // told apart from a file to get this status.
    std::filesystem::create_directories(root.file("folder.ini"));
    EXPECT_EQ(0x80070002u, InstallerConfig(root.file("folder.ini")).status()) << "a folder is no file";
}

// Needs the read-fault switch (built with KVX_READ_FAULTS).
#ifdef KVX_READ_FAULTS
// A file that is there but cannot be read whole is neither a missing file
// nor a shorter one: its lines are not applied in part.
TEST_F(ConfigFile, ThatCannotBeReadIsAReadFault) {
    // Both lines are valid. Without the fault the second would set `forced`, so finding it false
    // shows that it was not applied.
    std::string path = write("DRIVER_TYPE=CNA\nFORCED_INSTALL=TRUE\n");
    for (const kvxtest::ReadFaultCase &f : kvxtest::kReadFaults) {
        // In place before the config is constructed, because the constructor does the reading.
        kvxtest::ReadFault fault(".ini", f.error, f.after);
        testing::internal::CaptureStdout();
        InstallerConfig c(path);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(0x8007001Eu, c.status()) << f.name;
        EXPECT_EQ("KVX: Config file " + path + " cannot be read: " + strerror(f.error) + "\n", out) << f.name;
        EXPECT_FALSE(c.forced) << f.name;
    }
}
#endif

TEST_F(ConfigFile, KeepsEnvironmentReferencesTheCommandLineExpands) {
    // Set before the file is read, so the reference staying as written below is not due to an
    // unknown name.
    setenv("KVXTEST_LOGDIR", "/var/tmp/logs", 1);
    InstallerConfig c(write("LOG_FILE_PATH=%KVXTEST_LOGDIR%/inst.log\nFORCED_INSTALL=TRUE\n"));
    EXPECT_EQ("%KVXTEST_LOGDIR%/inst.log", c.logFilePath);
    // One text with a known and an unknown name shows that each reference is resolved on its own:
    // the first becomes /var/tmp/logs, the second keeps its percent signs.
    ASSERT_EQ(0u, c.applyCommandLine({"LOG_FILE_PATH=%KVXTEST_LOGDIR%/%UNSET_KVX_NAME%.log", "FORCED_INSTALL=FALSE"}));
    EXPECT_EQ("/var/tmp/logs/%UNSET_KVX_NAME%.log", c.logFilePath) << "unknown names stay as written";
    EXPECT_FALSE(c.forced) << "the command line comes after the file";
    // `forced` and the package flag hold the same choice twice, so FORCED_INSTALL=FALSE has to
    // clear the bit that the file's TRUE had set.
    EXPECT_EQ(0u, c.packageFlags & DRIVER_PACKAGE_FORCE);
    unsetenv("KVXTEST_LOGDIR");
}

TEST(CommandLine, StopsAtTheFirstRefusedParameterWithItsText) {
    InstallerConfig c("");
    testing::internal::CaptureStdout();
    // The refused word stands in the middle: the kind before it is kept, and the UNINSTALL after
    // it is not applied. The status differs from that of a bad line in the configuration file.
    EXPECT_EQ(0x80070057u, c.applyCommandLine({"DRIVER_TYPE=FC", "HELP", "INSTALL_OP=UNINSTALL"}));
    EXPECT_EQ("Invalid command line parameter: HELP\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(KIND_FC, c.driverKinds);
    EXPECT_EQ(OP_INSTALL, c.operation);
}

TEST(ProtocolInf, IsTheIntermediateInfWithItsLastLetterReplaced) {
    // The extension is matched in any case, but the letter put in is a lower-case 'p', so KVIM.INF
    // becomes KVIp.INF. The ".inf" at the end is what counts, not the one in a folder's name. With
    // no letter in front of it inside the file name there is nothing to replace, and the path is
    // refused.
    const struct {
        const char *im;
        bool ok;
        const char *protocol;
    } cases[] = {
        {"/pkg/net/kvim.inf", true, "/pkg/net/kvip.inf"},
        {"/pkg/net/KVIM.INF", true, "/pkg/net/KVIp.INF"},
        {"/pkg/net.inf/kvim.inf", true, "/pkg/net.inf/kvip.inf"},
        {"/pkg/net/kvim", false, ""},
        {"/pkg/net/.inf", false, ""},
        {".inf", false, ""},
        {"", false, ""},
    };
    for (auto &c : cases) {
        std::string out;
        EXPECT_EQ(c.ok, protocolInfPath(c.im, out)) << c.im;
        // After a refusal the content of `out` is left open.
        if (c.ok) {
            EXPECT_EQ(c.protocol, out) << c.im;
        }
    }
}

// `checkPackageFiles` returns 0 when the selected kinds have their files, otherwise the bit of the
// first kind that lacks one. It looks at the disk on each call, so adding kvip.inf below turns 8
// into 0 with no parameter applied again.
TEST_F(ConfigFile, PackageFilesAreCheckedPerSelectedKind) {
    kvxtest::writeFile(root.file("fc/kvxd.inf"), "x");
    kvxtest::writeFile(root.file("net/kvim.inf"), "x");
    InstallerConfig c("");
    c.applyParameter("FC_INF_PATH=" + root.file("fc/kvxd.inf"));
    c.applyParameter("IM_INF_PATH=" + root.file("net/kvim.inf"));
    c.applyParameter("DRIVER_TYPE=FC");
    EXPECT_EQ(0u, c.checkPackageFiles());
    // A new DRIVER_TYPE replaces the kinds selected before it, so FC has to be named again beside
    // IM.
    c.applyParameter("DRIVER_TYPE=FC|IM");
    EXPECT_EQ(8u, c.checkPackageFiles()) << "no kvip.inf beside kvim.inf";
    kvxtest::writeFile(root.file("net/kvip.inf"), "x");
    EXPECT_EQ(0u, c.checkPackageFiles());
    // The FC file and the intermediate pair are in place by now. The FCoE path was not set here
    // and still has its default.
    c.applyParameter("DRIVER_TYPE=AUTO");
    EXPECT_EQ(2u, c.checkPackageFiles()) << "FCoE is the first kind whose files are missing";
    c.applyParameter("IM_INF_PATH=" + root.file("net/kvim"));
    c.applyParameter("DRIVER_TYPE=IM");
    EXPECT_EQ(8u, c.checkPackageFiles()) << "an intermediate INF without .inf has no protocol INF";
}

TEST_F(ConfigFile, AFolderNamedLikeAPackageFileIsNoPackageFile) {
    const struct {
        const char *folder;
        uint32_t kind;
    } cases[] = {{"fc/kvxd.inf", KIND_FC},
                 {"fcoe/kvxdfcoe.inf", KIND_FCOE},
                 {"net/kvnd6.inf", KIND_ETH},
                 {"net/kvim.inf", KIND_IM},
                 {"net/kvip.inf", KIND_IM}};
    for (auto &c : cases) {
        // A package folder per case, with every file but this one.
        std::string pkg = root.file(std::to_string(&c - cases));
        // With the other four as real files, a kind reported below can come from nothing but this
        // folder.
        for (auto &other : cases)
            if (&other != &c)
                kvxtest::writeFile(pkg + "/" + other.folder, "[Version]\n");
        std::filesystem::create_directories(pkg + "/" + c.folder);
        InstallerConfig config("");
        // The package folder goes in right after the '=': "FC_INF_PATH=/fc/kvxd.inf" becomes
        // "FC_INF_PATH=", then `pkg`, then "/fc/kvxd.inf". No parameter names kvip.inf, which is
        // derived from the intermediate path.
        for (const std::string param : {"FC_INF_PATH=/fc/kvxd.inf", "FCOE_INF_PATH=/fcoe/kvxdfcoe.inf",
                                        "KVND_INF_PATH=/net/kvnd6.inf", "IM_INF_PATH=/net/kvim.inf"}) {
            size_t eq = param.find('=');
            ASSERT_TRUE(config.applyParameter(param.substr(0, eq + 1) + pkg + param.substr(eq + 1)));
        }
        EXPECT_EQ(c.kind, config.checkPackageFiles()) << c.folder << " is a folder";
    }
}

TEST(InstallerConfigDefaults, AnIntermediatePathTooLongForTheFolderIsNoPath) {
    kvxtest::TempRoot root;
    // 200 + 1 + 60 characters make 261 below the root, so a full path in here exceeds 259 however
    // short the root's own path is. Two folders are needed because common file systems limit a
    // single name to 255 characters.
    std::string deep = root.file(std::string(200, 'd') + "/" + std::string(60, 'e'));
    std::filesystem::create_directories(deep + "/inst");
    char here[4096];
    ASSERT_NE(nullptr, ::getcwd(here, sizeof here));
    ASSERT_EQ(0, ::chdir((deep + "/inst").c_str()));
    // Made while in the deep folder, since the constructor works out the full intermediate path
    // from the current one.
    InstallerConfig c("");
    c.applyParameter("DRIVER_TYPE=IM");
    uint32_t missing = c.checkPackageFiles();
    // The folder is restored before the results are compared and before `root` goes out of scope.
    // Other tests compare paths with `kCwd`, which was read at start.
    ASSERT_EQ(0, ::chdir(here));
    EXPECT_EQ("", c.imInfPath) << "the default is refused like a parameter";
    EXPECT_EQ(8u, missing);
}

} // namespace
