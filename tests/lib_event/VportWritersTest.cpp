// Virtual ports changed by two writers at once: a second writer (another
// port's change, the same port's change, or a port event that comes late)
// cuts in at each step of a creation, a refused creation and a deletion.
// Whatever the order, the record file, the driver's persisted list and the
// driver hold what was answered as done, live and after the next start; and
// a refused creation leaves nothing behind. Also: a record file that cannot
// be read is never taken for a missing one.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibEvent.h"
#include "AgtLibVport.h"
#include "EmuHost.hpp"
#include "LibHost.hpp"
#include "TempRoot.hpp"
#include "VportText.hpp"
#include "kvxl.h"
#include "kvxl_aen.h"
#include "kvxl_drvparam.h"
#include "platform/emu.hpp"

namespace {

const std::string FC0 = "10:00:00:0C:7E:A1:04:70", FC1 = "10:00:00:0C:7E:A1:04:71";
const std::string FC0_DEVICE = "\\\\.\\Scsi2:";
const std::string VA = "2F:00:00:0C:7E:A1:05:01", VB = "2F:00:00:0C:7E:A1:05:02";
const std::string NW = "2E:00:00:0C:7E:A1:05:00";

using vporttest::upper;
using vporttest::wwnOf;

uint64_t wwnValueOf(const std::string &text) {
    uint8_t b[8] = {};
    stringToWwnChecked(text.c_str(), b);
    uint64_t w = 0;
    memcpy(&w, b, sizeof w);
    return w;
}

using vporttest::Ports;
using vporttest::Stores;
using vporttest::text;

Stores stores() { return vporttest::storesOf({FC0, FC1}); }

void event(const std::string &base, const std::string &vwwn, kvx_lport_aen_event kind) {
    kvx_lport_aen_data_s d = {};
    d.lpwwn = wwnValueOf(vwwn);
    d.ppwwn = wwnValueOf(base);
    nxmHandleVportAen(base.c_str(), &d, kind);
}

// An event of the standard interface, through the logical-port callback:
// besides the record, it changes the driver's persisted list.
void standardEvent(const std::string &base, const std::string &vwwn, kvx_lport_aen_event kind) {
    kvx_lport_aen_data_s d = {};
    d.lpwwn = wwnValueOf(vwwn);
    d.ppwwn = wwnValueOf(base);
    d.roles = 1;
    hba_LPortEventCallback(nullptr, kind, &d, kvx_timeval_s{});
}

// One change: its port, what it asks for, and the call.
struct Change {
    std::string base, vwwn;
    bool present; // what it asks for
    std::function<int()> run;
};

Change create(const std::string &base, const std::string &vwwn) {
    return {base, vwwn, true, [=] { return vporttest::createVport(base, vwwn, NW, "w"); }};
}

Change remove(const std::string &base, const std::string &vwwn) {
    return {base, vwwn, false, [=] { return vporttest::deleteVport(base, vwwn); }};
}

// The second writer, run on a thread of its own once the first reaches
// its step; the first goes on when the second is done or waits for it.
struct Second {
    const char *what;
    std::function<Change()> change; // none: a port event
    std::function<void()> late;                    // the event
};

std::mutex gate;
std::condition_variable moved;
bool secondHeld = false; // the second writer finished, or waits for the first
std::atomic<std::thread::id> firstThread;
int stepsToGo = 0;
std::function<void()> atStep;

void onStep() {
    if (std::this_thread::get_id() != firstThread.load() || --stepsToGo != 0)
        return;
    atStep();
}

void onWait() {
    std::lock_guard<std::mutex> g(gate);
    secondHeld = true;
    moved.notify_all();
}

// No virtual port anywhere, and no record file.
void clearAll() {
    for (const std::string &base : {FC0, FC1})
        for (const std::string &v : {VA, VB})
            vporttest::deleteVport(base, v);
    unlink("conf/nxm_vport.dat");
}

class VportWriters : public vporttest::VportHost {};

} // namespace

TEST_F(VportWriters, TwoWritersAtEachStepKeepWhatWasAnsweredAsDone) {
    const std::string host = plat::emu::defaultHostJson();
    // The first writer's change on FC0, and the ports present before it.
    const struct {
        const char *what;
        Ports before;
        Change change;
        std::function<void()> refuse;
    } firsts[] = {
        {"a creation", {{FC1, VB}}, create(FC0, VA), [] {}},
        {"a creation the driver refuses", {{FC1, VB}}, create(FC0, VA),
         [] { kvxtest::armFault("fail-command", 0x0C7E0501, 0, 2, 1, FC0_DEVICE); }},
        {"a creation of the base port's own WWN", {{FC1, VB}}, create(FC0, FC0), [] {}},
        {"a deletion", {{FC0, VA}}, remove(FC0, VA), [] {}},
    };
    const Second seconds[] = {
        {"another port created", [] { return create(FC1, VB); }, {}},
        {"another port deleted", [] { return remove(FC1, VB); }, {}},
        {"the base port's own WWN created", [] { return create(FC0, FC0); }, {}},
        {"the same port created", [] { return create(FC0, VA); }, {}},
        {"the same port deleted", [] { return remove(FC0, VA); }, {}},
        {"a late creation event of the same port", {}, [] { event(FC0, VA, KVX_LPORT_AEN_NEW_PROP); }},
        {"a late deletion event of the same port", {}, [] { event(FC0, VA, KVX_LPORT_AEN_DELETE_PROP); }},
        {"a late standard creation event of the same port", {},
         [] { standardEvent(FC0, VA, KVX_LPORT_AEN_NEW_STANDARD); }},
        {"a late standard deletion event of the same port", {},
         [] { standardEvent(FC0, VA, KVX_LPORT_AEN_DELETE_STANDARD); }},
    };
    setVportStepHook(onStep);
    setVportWaitHook(onWait);
    for (const auto &first : firsts)
        for (const Second &second : seconds) {
            bool finished = false;
            for (int at = 1; !finished; ++at) {
                SCOPED_TRACE(std::string(first.what) + ", " + second.what + " at its step " + std::to_string(at));
                ASSERT_LT(at, 20);
                ASSERT_EQ(0, build(host));
                kvxl_aen_exit(); // the driver's events come only as the test hands them over
                clearAll();
                firstThread = std::thread::id();
                for (const auto &[base, v] : first.before)
                    ASSERT_EQ(0, create(base, v).run());
                first.refuse();

                // Each change answered as done, in the order of the answers.
                std::mutex answeredLock;
                std::vector<Change> answered;
                auto runAndNote = [&](const Change &c) {
                    if (c.run() == 0) {
                        std::lock_guard<std::mutex> g(answeredLock);
                        answered.push_back(c);
                    }
                };
                std::thread secondThread;
                secondHeld = false;
                stepsToGo = at;
                atStep = [&] {
                    secondThread = std::thread([&] {
                        if (second.change)
                            runAndNote(second.change());
                        else
                            second.late();
                        onWait();
                    });
                    std::unique_lock<std::mutex> g(gate);
                    moved.wait(g, [] { return secondHeld; });
                };
                firstThread = std::this_thread::get_id();
                runAndNote(first.change);
                firstThread = std::thread::id();
                finished = !secondThread.joinable();
                if (secondThread.joinable())
                    secondThread.join();

                Ports want = first.before;
                for (const Change &c : answered) {
                    if (c.present)
                        want.insert({c.base, upper(c.vwwn)});
                    else
                        want.erase({c.base, upper(c.vwwn)});
                }
                // Events of every kind for every port, late: each is stale
                // or says what the stores already hold.
                for (const auto &[base, v] : Ports{{FC0, VA}, {FC1, VB}, {FC0, FC0}})
                    for (kvx_lport_aen_event e : {KVX_LPORT_AEN_NEW_PROP, KVX_LPORT_AEN_DELETE_PROP})
                        event(base, v, e);
                auto check = [&](const char *when) {
                    const Stores s = stores();
                    EXPECT_EQ(want, s.recorded) << when << ": recorded " << text(s.recorded);
                    EXPECT_EQ(want, s.listed) << when << ": listed " << text(s.listed);
                    EXPECT_EQ(want, s.live) << when << ": live " << text(s.live);
                    EXPECT_FALSE(isVportMigrated(FC0.c_str())) << when << ": the base port's WWN is recorded";
                };
                check("live");
                stop();
                ASSERT_EQ(0, build(host));
                kvxl_aen_exit();
                check("after the next start");
                stop();
            }
        }
}

namespace {

// Runs `run` in a child process that cannot open one more file; the
// child's exit status is run's result (0 when it returned true).
int withoutFreeDescriptors(const std::function<bool()> &run) {
    pid_t pid = fork();
    if (pid == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(2);
        int lowest = dup(0);
        if (lowest < 0)
            _exit(2);
        close(lowest);
        struct rlimit r;
        getrlimit(RLIMIT_NOFILE, &r);
        r.rlim_cur = static_cast<rlim_t>(lowest);
        if (setrlimit(RLIMIT_NOFILE, &r) != 0)
            _exit(2);
        _exit(run() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// With every open failing (EMFILE), a creation, a refused creation and a
// deletion each fail as a whole, with the file's failure: the record file
// stays byte for byte, and neither the list nor the driver changed.
TEST_F(VportWriters, AnUnreadableRecordFileFailsTheChangeAndStaysAsItWas) {
    ASSERT_EQ(0, build(plat::emu::defaultHostJson()));
    kvxl_aen_exit();
    ASSERT_EQ(0, create(FC0, VA).run());
    ASSERT_EQ(0, create(FC0, VB).run());
    ASSERT_EQ(0, remove(FC0, VB).run());
    const std::string before = kvxtest::readFile("conf/nxm_vport.dat");
    const Stores was = stores();
    const struct {
        const char *what;
        std::function<int()> run;
    } cases[] = {
        {"a creation", create(FC0, VB).run},
        {"a duplicate creation, then another", [] {
             const int dup = create(FC0, VA).run();
             return dup != 0 ? create(FC1, VB).run() : 0;
         }},
        {"a creation the driver refuses", [] {
             kvxtest::armFault("fail-command", 0x0C7E0501, 0, 2, 1);
             return create(FC0, VB).run();
         }},
        {"a deletion", remove(FC0, VA).run},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, withoutFreeDescriptors([&] {
                      return c.run() == -5;
                  }));
        EXPECT_EQ(before, kvxtest::readFile("conf/nxm_vport.dat"));
    }
    const Stores now = stores();
    EXPECT_EQ(was.listed, now.listed);
    EXPECT_EQ(was.recorded, now.recorded);
}
