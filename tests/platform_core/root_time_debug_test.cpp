// State root, time scale, debugger output and error texts.
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TempRoot.hpp"
#include "platform/debug.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "platform/time.h"
#include "platform/types.h"

namespace {

// The mask drops the file type and keeps permission, set-id and sticky bits. A path that cannot be
// examined gives 0, which matches none of the modes expected below, so a missing file fails the
// comparison.
unsigned modeOf(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    // The value is copied because a later setenv may invalidate what getenv returned. The name is
    // kept as a pointer and must outlive the guard, which string literals do.
    explicit EnvGuard(const char *name) : name_(name) {
        if (const char *v = std::getenv(name))
            saved_ = v, had_ = true;
    }
    // A variable that was unset is removed again, not set to an empty string. The reset comes last
    // so that the platform starts over with the restored environment.
    ~EnvGuard() {
        if (had_)
            setenv(name_, saved_.c_str(), 1);
        else
            unsetenv(name_);
        plat_root_reset();
    }

private:
    const char *name_;
    std::string saved_;
    // Tells a variable that was set to an empty string from one that was not set at all; saved_ is
    // empty in both cases.
    bool had_ = false;
};

TEST(StateRoot, CreatedPrivateWithPrivateFilesWhateverTheUmask) {
    kvxtest::TempRoot temp;
    // Two levels that do not exist yet, so both have to be created, each with private permissions.
    const std::string nested = temp.path() + "/deeper/state";
    setenv("KVX_PLATFORM_ROOT", nested.c_str(), 1);
    plat_root_reset();
    // This mask takes away the owner's write bit as well: a folder asked for with 0700 would end
    // up as 0500 and a file with 0600 as 0400. The modes checked below therefore cannot come from
    // the create calls alone.
    mode_t old = umask(0277);
    const char *root = plat_root();
    plat_hkey key;
    // Until the mask is restored the results are just collected. An ASSERT that failed here would
    // leave the test and pass the mask on to the tests after it.
    uint32_t err = plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\Modes", PLAT_KEY_ALL_ACCESS, &key, nullptr);
    if (!err) {
        err = plat_reg_set_value(key, "secret", PLAT_REG_SZ, "s3cr3t\0", 7);
        plat_reg_close_key(key);
    }
    plat_debug_output("mode check");
    umask(old);

    ASSERT_NE(nullptr, root);
    EXPECT_EQ(nested, root);
    EXPECT_EQ(0u, err);
    EXPECT_EQ(0700u, modeOf(temp.path() + "/deeper"));
    EXPECT_EQ(0700u, modeOf(nested));
    EXPECT_EQ(0700u, modeOf(nested + "/registry"));
    EXPECT_EQ(0600u, modeOf(nested + "/registry/HKLM.json"));
    EXPECT_EQ(0600u, modeOf(nested + "/registry/HKLM.lock"));
    EXPECT_EQ(0600u, modeOf(nested + "/debug.log"));
}

TEST(StateRoot, DefaultsToPlatformBelowTheWorkingFolderAndMakesRelativeRootsAbsolute) {
    kvxtest::TempRoot temp;
    // The working folder belongs to the whole process, so it is remembered here and restored
    // before the results are compared.
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(temp.path().c_str()));
    unsetenv("KVX_PLATFORM_ROOT");
    plat_root_reset();
    // Copied into a string because the root is reset and asked for again below. A null result
    // becomes an empty string, which fails the comparison instead of crashing the constructor.
    const std::string byDefault = plat_root() ? plat_root() : "";
    setenv("KVX_PLATFORM_ROOT", "rel/root", 1);
    plat_root_reset();
    const std::string relative = plat_root() ? plat_root() : "";
    ASSERT_EQ(0, chdir(cwd));
    EXPECT_EQ(temp.path() + "/platform", byDefault);
    EXPECT_EQ(temp.path() + "/rel/root", relative);
    // Looked up after the return to the old folder, which works because the root came back as an
    // absolute path.
    EXPECT_EQ(0700u, modeOf(relative));
}

TEST(StateRoot, PathBelowTheRootCreatesParentsAndRefusesEscapes) {
    kvxtest::TempRoot temp;
    char out[PATH_MAX];
    // Creates the missing parent folder and returns the full path; a leading slash or a step up
    // out of the root is refused below.
    ASSERT_EQ(0u, plat_root_path("locks/app.lock", out, sizeof out));
    EXPECT_EQ(temp.path() + "/locks/app.lock", out);
    EXPECT_EQ(0700u, modeOf(temp.path() + "/locks"));
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_INVALID_PARAMETER), plat_root_path("../outside", out, sizeof out));
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_INVALID_PARAMETER), plat_root_path("/etc/passwd", out, sizeof out));
    // Eight bytes cannot hold the absolute root path plus "/a", and this has to be reported, not
    // cut short.
    char small[8];
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_INSUFFICIENT_BUFFER), plat_root_path("a", small, sizeof small));
}

struct ScaleCase {
    const char *env; // nullptr: unset
    double expected;
};

// Only a complete, positive, finite number counts. "0.5x" has characters left over, and "1e400" is
// beyond the range of a double, so both fall back to 1.
TEST(TimeScale, ReadFromTheEnvironmentWithAnythingInvalidMeaningOne) {
    EnvGuard guard("KVX_TIME_SCALE");
    const ScaleCase cases[] = {
        {"0.01", 0.01}, {"2.5", 2.5}, {"3", 3.0},   {nullptr, 1.0}, {"", 1.0},
        {"0", 1.0},     {"-2", 1.0},  {"abc", 1.0}, {"0.5x", 1.0},  {"1e400", 1.0},
    };
    for (const ScaleCase &c : cases) {
        if (c.env)
            setenv("KVX_TIME_SCALE", c.env, 1);
        else
            unsetenv("KVX_TIME_SCALE");
        // The scale is taken from the environment again after a reset; without it each case would
        // see the scale of the one before.
        plat_root_reset();
        EXPECT_DOUBLE_EQ(c.expected, plat_time_scale()) << (c.env ? c.env : "(unset)");
    }
}

TEST(TimeScale, ScaledWaitsRoundUpAndKeepInfinite) {
    EnvGuard guard("KVX_TIME_SCALE");
    plat_time_set_scale(0.01);
    // At 0.01 a wait of 150 ms is 1.5 and becomes 2, and 1 ms is 0.01 and becomes 1, so a real
    // wait never shrinks to none. Zero stays zero, and the infinite marker passes through
    // unscaled.
    const struct {
        uint32_t ms;
        uint64_t expected;
    } cases[] = {{1000, 10}, {20000, 200}, {150, 2}, {1, 1}, {0, 0}, {PLAT_INFINITE, PLAT_INFINITE}};
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, plat_scaled_ms(c.ms)) << c.ms;
    // A scale set in code obeys the same rule as one from the environment: a negative value means
    // 1.
    plat_time_set_scale(-1);
    EXPECT_DOUBLE_EQ(1.0, plat_time_scale());
}

TEST(TimeScale, SleepOfASecondAtOneHundredthTakesAboutTenMilliseconds) {
    EnvGuard guard("KVX_TIME_SCALE");
    plat_time_set_scale(0.01);
    const uint64_t start = plat_tick_ms();
    plat_sleep_ms(1000);
    const uint64_t elapsed = plat_tick_ms() - start;
    // 1000 ms at 0.01 is 10 ms, and a sleep may not end early. The upper bound leaves room for a
    // busy machine but is still well below the full second an unscaled sleep would take.
    EXPECT_GE(elapsed, 10u);
    EXPECT_LT(elapsed, 500u);
}

TEST(DebugOutput, LinesFromManyThreadsAreAppendedWhole) {
    kvxtest::TempRoot temp;
    // Given without a newline, while the next call brings its own; the prefix checked below shows
    // exactly one newline after each.
    plat_debug_output("first line");
    plat_debug_printf("value %d of %s\n", 42, "answer");
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                plat_debug_printf("thread %d line %d", t, i);
        });
    for (auto &t : threads)
        t.join();
    const std::string longText(10000, 'L');
    plat_debug_printf("%s", longText.c_str());

    const std::string log = kvxtest::readFile(temp.file("debug.log"));
    // rfind with position 0 can match at the start only, so this is a test for a prefix.
    ASSERT_EQ(0u, log.rfind("first line\nvalue 42 of answer\n", 0)) << log.substr(0, 80);
    int lines = 0, threadLines = 0;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        ASSERT_NE(std::string::npos, end) << "last line unterminated";
        const std::string line = log.substr(pos, end - pos);
        if (line.rfind("thread ", 0) == 0) {
            int t, i;
            // Both numbers have to parse, so a thread's line that was cut before its second number
            // is noticed; the counts below catch lines that were lost or merged.
            EXPECT_EQ(2, sscanf(line.c_str(), "thread %d line %d", &t, &i)) << line;
            ++threadLines;
        }
        ++lines;
        pos = end + 1;
    }
    EXPECT_EQ(kThreads * kEach, threadLines);
    // 4 threads with 50 lines each make 200, plus the two opening lines and the long message,
    // which has to stay a single line.
    EXPECT_EQ(kThreads * kEach + 3, lines);
    EXPECT_LT(log.size(), 20000u); // the long message was cut to the bounded buffer
}

TEST(Errors, LastErrorIsPerThreadAndNumbersHaveTexts) {
    plat_set_last_error(PLAT_ERROR_ACCESS_DENIED);
    // Starts at 1 so that the 0 expected below must come from the new thread, whose own last error
    // is still unset although this thread has just set one.
    uint32_t seenByOther = 1;
    std::thread([&] { seenByOther = plat_get_last_error(); }).join();
    EXPECT_EQ(0u, seenByOther);
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_ACCESS_DENIED), plat_get_last_error());
    for (uint32_t err : {0u, 2u, 5u, 122u, 234u, 259u, 1018u, 1460u})
        EXPECT_STRNE("", plat_error_text(err)) << err;
    EXPECT_STREQ("", plat_error_text(99999));
}

} // namespace
