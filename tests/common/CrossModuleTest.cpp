// Errors thrown inside a separately linked module (its own copy of the
// family) must reach this program's handlers by type with code and message
// intact, as library errors reach the agent.
#include <dlfcn.h>

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "TempRoot.hpp"
#include "common/RorOvedeError.h"

namespace {

using ThrowFn = void (*)();

struct Caught {
    bool caught = false;
    int32_t code = 0;
    std::string message;
};

// Calls fn and reports whether a handler for exactly E took the error.
template <class E>
Caught catchAs(ThrowFn fn) {
    try {
        fn();
    } catch (const E &e) {
        return {true, e.code, e.getMessage()};
    } catch (...) {
    }
    return {};
}

struct ThrowCase {
    const char *symbol;
    int32_t code;
    std::string message;
    std::function<Caught(ThrowFn)> catchExact;
};

void PrintTo(const ThrowCase &c, std::ostream *os) { *os << c.symbol; }

class CrossModuleTest : public ::testing::TestWithParam<ThrowCase> {
protected:
    static void SetUpTestSuite() {
        module_ = dlopen(kvxtest::binPath("libkvxcommon_thrower.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    static void TearDownTestSuite() {
        if (module_)
            dlclose(module_);
        module_ = nullptr;
    }

    ThrowFn bind(const char *symbol) {
        if (!module_)
            return nullptr;
        return reinterpret_cast<ThrowFn>(dlsym(module_, symbol));
    }

    static void *module_;
};

void *CrossModuleTest::module_ = nullptr;

TEST_P(CrossModuleTest, CaughtByExactTypeAndByBase) {
    const ThrowCase &c = GetParam();
    ThrowFn fn = bind(c.symbol);
    ASSERT_NE(fn, nullptr) << "cannot bind " << c.symbol << ": " << dlerror();

    Caught exact = c.catchExact(fn);
    EXPECT_TRUE(exact.caught) << c.symbol << " not caught by its own class";
    EXPECT_EQ(exact.code, c.code);
    EXPECT_EQ(exact.message, c.message);

    Caught base = catchAs<RorOvedeError>(fn);
    EXPECT_TRUE(base.caught) << c.symbol << " not caught as RorOvedeError";
    EXPECT_EQ(base.code, c.code);
    EXPECT_EQ(base.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    LibraryThrows, CrossModuleTest,
    ::testing::Values(
        ThrowCase{"throwBadWwn", 52, "Invalid WWN format.", catchAs<ErrorBadWwn>},
        ThrowCase{"throwPortSetWithList", 1102,
                  "Port set failed.[10:00:00:05:1E:00:00:01,10:00:00:05:1E:00:00:02]", catchAs<ErrorPortSet>},
        ThrowCase{"throwTooManyTests", 1701, "Too many tests. Wwn = 10:00:00:05:1E:00:00:03",
                  catchAs<ErrorDiagTooManyTests>},
        ThrowCase{"throwRestoreReplaced", 2414, "No saved configuration", catchAs<ErrorRestoreForVlanAndTeam>}),
    [](const ::testing::TestParamInfo<ThrowCase> &info) { return std::string(info.param.symbol); });

// The alias method tries several classes in turn; a library error must land
// in its own handler, not in the first one listed.
TEST_F(CrossModuleTest, SiblingHandlersDoNotTakeTheError) {
    ThrowFn fn = bind("throwBadWwn");
    ASSERT_NE(fn, nullptr) << dlerror();
    std::string handler;
    try {
        fn();
    } catch (const ErrorAdapterAliasSet &) {
        handler = "ErrorAdapterAliasSet";
    } catch (const ErrorPortAliasSet &) {
        handler = "ErrorPortAliasSet";
    } catch (const ErrorBadMac &) {
        handler = "ErrorBadMac";
    } catch (const ErrorBadWwn &) {
        handler = "ErrorBadWwn";
    } catch (const RorOvedeError &) {
        handler = "RorOvedeError";
    }
    EXPECT_EQ(handler, "ErrorBadWwn");
}

} // namespace
