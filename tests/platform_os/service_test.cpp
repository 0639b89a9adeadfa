// Service database, dispatcher and the signals that reach a service or a
// console handler.
#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TempRoot.hpp"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service.h"

namespace {

// Checks a service's life from its database entry to its last reported status, and then how
// signals arrive as controls or console events. The dispatcher test runs in this process:
// serviceMain registers handler, reports its state, sends itself controls and waits on a flag that
// handler sets. Its callbacks take no context argument, so they share their state through globals
// that the test resets first. The signal cases start the helper program instead and judge it by
// exit code and output.
const char kName[] = "kvxTestService";

class PlatService : public ::testing::Test {
protected:
    kvxtest::TempRoot root;
};

TEST_F(PlatService, CreateQueryDelete) {
    EXPECT_FALSE(plat_svc_exists(kName));
    EXPECT_EQ(plat_svc_delete(kName), (uint32_t)PLAT_ERROR_SERVICE_DOES_NOT_EXIST);
    plat_service_status_s st{};
    EXPECT_EQ(plat_svc_query_status(kName, &st), (uint32_t)PLAT_ERROR_SERVICE_DOES_NOT_EXIST);

    // The quotes and the space in the path must survive, as the command line is read back
    // unchanged below.
    ASSERT_EQ(plat_svc_create(kName, "Test Service", "\"/opt/x y/bin/agent\" -d", PLAT_SERVICE_DEMAND_START), 0u);
    EXPECT_TRUE(plat_svc_exists(kName));
    EXPECT_TRUE(plat_svc_exists("KVXTESTSERVICE")); // service names ignore case
    EXPECT_EQ(plat_svc_create(kName, "Again", "/bin/true", PLAT_SERVICE_DEMAND_START),
              (uint32_t)PLAT_ERROR_SERVICE_EXISTS);

    ASSERT_EQ(plat_svc_query_status(kName, &st), 0u);
    // A created service that has not run yet already has a status.
    EXPECT_EQ(st.currentState, (uint32_t)PLAT_SERVICE_STOPPED);
    EXPECT_EQ(st.serviceType, (uint32_t)PLAT_SERVICE_WIN32_OWN_PROCESS);

    // The database is the registry, as other tools read it.
    plat_hkey key = nullptr;
    ASSERT_EQ(plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\kvxTestService",
                                PLAT_KEY_READ, &key),
              0u);
    char text[128];
    uint32_t type = 0, len = sizeof text;
    // len is passed by pointer, so it is set to the buffer's size again before every query.
    ASSERT_EQ(plat_reg_query_value(key, "ImagePath", &type, text, &len), 0u);
    EXPECT_EQ(type, (uint32_t)PLAT_REG_EXPAND_SZ);
    EXPECT_STREQ(text, "\"/opt/x y/bin/agent\" -d");
    uint32_t start = 0;
    len = sizeof start;
    ASSERT_EQ(plat_reg_query_value(key, "Start", &type, &start, &len), 0u);
    EXPECT_EQ(start, (uint32_t)PLAT_SERVICE_DEMAND_START);
    len = sizeof text;
    ASSERT_EQ(plat_reg_query_value(key, "DisplayName", &type, text, &len), 0u);
    // Still the first name, which shows that the refused second create changed nothing.
    EXPECT_STREQ(text, "Test Service");
    plat_reg_close_key(key);

    EXPECT_EQ(plat_svc_delete(kName), 0u);
    EXPECT_FALSE(plat_svc_exists(kName));
    EXPECT_EQ(plat_svc_delete(kName), (uint32_t)PLAT_ERROR_SERVICE_DOES_NOT_EXIST);
}

// The entry point and handler of the dispatcher test.
std::atomic<bool> g_stopped{false};
// Plain variables, unlike the flag: handler writes these on the dispatcher's thread, which is the
// test's own, and the test reads them after the dispatcher has returned.
std::thread::id g_handlerThread;
std::vector<uint32_t> g_controls;
// Set by serviceMain before it reports a state or sends a control; report() relies on that.
plat_service_status_handle g_status = 0;

// Called from both serviceMain and handler. It sends the same accepted controls with every state.
void report(uint32_t state) {
    plat_service_status_s st{};
    st.serviceType = PLAT_SERVICE_WIN32_OWN_PROCESS;
    st.currentState = state;
    st.controlsAccepted = PLAT_SERVICE_ACCEPT_STOP | PLAT_SERVICE_ACCEPT_SHUTDOWN;
    EXPECT_TRUE(plat_svc_set_status(g_status, &st));
}

void handler(uint32_t control) {
    g_handlerThread = std::this_thread::get_id();
    g_controls.push_back(control);
    if (control == PLAT_SERVICE_CONTROL_STOP) {
        // Reported before the flag is set. The other way round, serviceMain could report STOPPED
        // first and this would put the service back to STOP_PENDING.
        report(PLAT_SERVICE_STOP_PENDING);
        g_stopped = true;
    }
}

// Runs beside the dispatcher's thread, which stays free to call handler; on one thread the loop at
// the end would wait for ever.
void serviceMain(uint32_t argc, char **argv) {
    ASSERT_EQ(argc, 1u);
    EXPECT_STREQ(argv[0], kName);
    g_status = plat_svc_register_handler(kName, handler);
    // A failed assertion leaves serviceMain at once, before any state is reported.
    ASSERT_NE(g_status, 0);
    report(PLAT_SERVICE_RUNNING);
    plat_service_status_s st{};
    ASSERT_EQ(plat_svc_query_status(kName, &st), 0u);
    EXPECT_EQ(st.currentState, (uint32_t)PLAT_SERVICE_RUNNING);
    EXPECT_EQ(st.controlsAccepted, (uint32_t)(PLAT_SERVICE_ACCEPT_STOP | PLAT_SERVICE_ACCEPT_SHUTDOWN));
    // INTERROGATE goes first and is just recorded by handler. STOP comes second, and the test
    // checks that the two arrive in this order.
    EXPECT_TRUE(plat_svc_control(kName, PLAT_SERVICE_CONTROL_INTERROGATE));
    EXPECT_TRUE(plat_svc_control(kName, PLAT_SERVICE_CONTROL_STOP));
    // Does not count on plat_svc_control having waited for handler to finish.
    while (!g_stopped)
        std::this_thread::yield();
    report(PLAT_SERVICE_STOPPED);
}

TEST_F(PlatService, DispatcherRunsEntryPointAndHandlerOnItsOwnThread) {
    // Globals outlive a test, so a repeated run would otherwise start with the flag set and old
    // controls in the list.
    g_stopped = false;
    g_controls.clear();
    // The name is not in the database yet, so the dispatcher must refuse it.
    EXPECT_FALSE(plat_svc_start_dispatcher(kName, serviceMain));
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_SERVICE_DOES_NOT_EXIST);

    ASSERT_EQ(plat_svc_create(kName, "Test Service", "/bin/true", PLAT_SERVICE_DEMAND_START), 0u);
    // Returns after serviceMain is done, so the checks below see the final state.
    ASSERT_TRUE(plat_svc_start_dispatcher(kName, serviceMain));
    EXPECT_EQ(g_handlerThread, std::this_thread::get_id());
    EXPECT_EQ(g_controls,
              (std::vector<uint32_t>{PLAT_SERVICE_CONTROL_INTERROGATE, PLAT_SERVICE_CONTROL_STOP}));
    plat_service_status_s st{};
    ASSERT_EQ(plat_svc_query_status(kName, &st), 0u);
    EXPECT_EQ(st.currentState, (uint32_t)PLAT_SERVICE_STOPPED);
    // No dispatcher any more: nobody to send a control to.
    EXPECT_FALSE(plat_svc_control(kName, PLAT_SERVICE_CONTROL_STOP));
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_SERVICE_NOT_ACTIVE);
}

// Signals are process-wide, so each case runs in a helper process.
TEST_F(PlatService, SignalsReachHandlers) {
    // A console event adds its number to 40, so TERM as event 6 gives 46; the service handler adds
    // the control to 50, so SHUTDOWN as 5 gives 55. The unhandled and fault cases expect a plain
    // 1, not the 0xC0000000 form: the process must print its message and exit, not die of the
    // signal.
    struct Case {
        std::vector<std::string> args;
        uint32_t exitCode;
        std::string output; // expected start of the output
    } cases[] = {
        {{"console", "INT"}, 40, "console event 0"},
        {{"console", "QUIT"}, 41, "console event 1"},
        {{"console", "HUP"}, 42, "console event 2"},
        {{"console", "TERM"}, 46, "console event 6"},
        {{"service"}, 50 + PLAT_SERVICE_CONTROL_SHUTDOWN, "control 5"},
        {{"unhandled"}, 1, "Signal 15 received. Exiting..."},
        {{"fault", std::to_string(SIGSEGV)}, 1, "Fatal signal 11 received. Exiting..."},
        {{"fault", std::to_string(SIGABRT)}, 1, "Fatal signal 6 received. Exiting..."},
        {{"pipe"}, 0, ""},
    };
    std::string child = kvxtest::binPath("kvx_platos_child");
    for (auto &c : cases) {
        // The pointers go into child and into cases, both of which outlive the call.
        std::vector<char *> argv{child.data()};
        for (auto &a : c.args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        char out[512];
        uint32_t code = 0;
        // If the helper cannot run at all, the test stops here, since out and code would mean
        // nothing.
        ASSERT_EQ(plat_process_run(child.c_str(), argv.data(), nullptr, out, sizeof out, &code), 0u);
        // The output is added to the failure message because the code alone may not tell how far
        // the helper got.
        EXPECT_EQ(code, c.exitCode) << c.args[0] << ": " << out;
        // Compares just the start, so the newline and anything printed later do not matter.
        EXPECT_EQ(std::string(out).substr(0, c.output.size()), c.output) << c.args[0];
    }
}

} // namespace
