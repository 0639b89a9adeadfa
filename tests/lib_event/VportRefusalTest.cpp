// Virtual-port changes that cannot take effect, and the ones that must
// still: a deletion the driver refuses writes nothing at any step, so the
// port survives a process ending there; a port whose re-creation the driver
// refused at start-up can be created again, and deleted through the base
// port its record names; a creation of a port live on any base port and any
// virtual fabric is refused; and a change whose record cannot be written
// leaves the list and the driver as answered.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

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
const std::string V = "2F:00:00:0C:7E:A1:06:01";
const std::string NW = "2E:00:00:0C:7E:A1:06:00";
constexpr uint32_t kCreate = 0x0C7E0501, kDelete = 0x0C7E0502;
const char kFile[] = "conf/nxm_vport.dat";

using vporttest::Ports;
using vporttest::Stores;
using vporttest::text;

Stores stores() { return vporttest::storesOf({FC0, FC1}); }

int create(const std::string &base, bool check = true, uint16_t vf = 0) {
    return vporttest::createVport(base, V, NW, "v", check, vf);
}

int remove(const std::string &base) { return vporttest::deleteVport(base, V); }

// The driver drops V behind the library's back (the standard interface);
// its events stay queued, unread.
void dropFromDriver(const std::string &base) { plat::emu::standardVport(base, V, "", true); }

void expectAll(const Ports &want, const char *when) {
    const Stores s = stores();
    EXPECT_EQ(want, s.recorded) << when << ": recorded " << text(s.recorded);
    EXPECT_EQ(want, s.listed) << when << ": listed " << text(s.listed);
    EXPECT_EQ(want, s.live) << when << ": live " << text(s.live);
}

// The record of V, as present on some base port: that base port, or "".
std::string recordedBase() {
    vPortInfo_t key = {};
    strcpy(key.vwwn, V.c_str());
    vporttest::walked().clear();
    walkVportFile(&key, vporttest::collect);
    for (const vPortInfo_t &r : vporttest::walked())
        if (r.migrated_status == 1 || r.migrated_status == 2)
            return vporttest::upper(r.pwwn);
    return "";
}

int stepsLeft = 0;
std::string keptOn; // the base port V's record must name at every step

// Ends the child at its step; with 4 first if the record let go of V.
void endAtStepKeepingTheRecord() {
    if (recordedBase() != keptOn)
        _exit(4);
    if (--stepsLeft == 0)
        _exit(0);
}

// The record file made unreadable and unwritable (a folder in its place),
// and put back.
void breakRecordFile() {
    ASSERT_EQ(0, rename(kFile, "conf/aside"));
    ASSERT_EQ(0, mkdir(kFile, 0700));
}

void mendRecordFile() {
    ASSERT_EQ(0, rmdir(kFile));
    ASSERT_EQ(0, rename("conf/aside", kFile));
}

class VportRefusal : public vporttest::VportHost {
protected:
    // V recorded as present on FC0 and created there once, and then a start
    // whose re-creation of V the driver refused: recorded, listed on FC0
    // again (or not, when `unlisted`), not live.
    void stuckOnFc0(bool unlisted);
};

} // namespace

// V was created and answered as done; a deletion through FC0 that the driver
// refuses never has the record say "deleted" (checked at every step), and a
// process ending at any step of it leaves V in all three stores after the
// next start, as it does when the refusal is answered.
TEST_F(VportRefusal, ADeletionTheDriverRefusesKeepsThePortAtEveryStep) {
    const std::string host = plat::emu::defaultHostJson();
    const struct {
        const char *what;
        std::string on;            // the base port V was created on
        std::function<void()> before; // in the child, before the deletion
    } cases[] = {
        {"through the other base port", FC1, [] {}},
        {"through its own base port, the driver failing", FC0,
         [] { kvxtest::armFault("fail-command", kDelete, 0, 2, 1); }},
    };
    for (const auto &c : cases) {
        bool finished = false;
        for (int at = 1; !finished; ++at) {
            SCOPED_TRACE(std::string(c.what) + ", ended at step " + std::to_string(at));
            ASSERT_LT(at, 10);
            unlink(kFile);
            startWithoutEvents(host);
            remove(FC0);
            remove(FC1);
            ASSERT_EQ(0, create(c.on));
            stop();
            finished = vporttest::finishesBeforeStep([&] {
                if (build(host) != 0)
                    _exit(2);
                kvxl_aen_exit();
                c.before();
                stepsLeft = at;
                keptOn = c.on;
                setVportStepHook(endAtStepKeepingTheRecord);
                if (remove(FC0) == 0)
                    _exit(5); // the deletion was to be refused
            });
            startWithoutEvents(host);
            expectAll({{c.on, V}}, "after the next start");
            stop();
            ASSERT_FALSE(HasFailure());
        }
    }
}

namespace {

// FC0's one list entry.
kvxl_vport_entry_s listedEntry() {
    std::vector<kvxl_vport_entry_s> listed;
    EXPECT_EQ(0u, kvxl_persisted_vports(get_kvxl_handler_by_pwwn(FC0.c_str()), listed));
    EXPECT_EQ(1u, listed.size());
    return listed.empty() ? kvxl_vport_entry_s{} : listed[0];
}

} // namespace

void VportRefusal::stuckOnFc0(bool unlisted) {
    unlink(kFile);
    startWithoutEvents();
    remove(FC0);
    remove(FC1);
    ASSERT_EQ(0, create(FC0));
    // Out of the list, so that only start-up's re-creation can bring V
    // back (and, refused, puts it in the list again).
    const kvxl_vport_entry_s entry = listedEntry();
    ASSERT_EQ(0u, kvxl_persist_vport(get_kvxl_handler_by_pwwn(FC0.c_str()), 0, entry.cfg, 1));
    stop();
    startWithoutEvents(libtest::hostRefusingTheFirstCreation());
    if (unlisted) {
        ASSERT_EQ(0u, kvxl_persist_vport(get_kvxl_handler_by_pwwn(FC0.c_str()), 0, entry.cfg, 1));
    }
    const Stores stuck = stores();
    ASSERT_EQ((Ports{{FC0, V}}), stuck.recorded);
    ASSERT_EQ((unlisted ? Ports{} : Ports{{FC0, V}}), stuck.listed);
    ASSERT_EQ(Ports{}, stuck.live);
}

// Start-up could not re-create V (recorded as present on FC0): V is recorded
// (and listed or not) but not live. A creation then is no "exists or moved
// away": it creates V again, on FC0 or on FC1, with the three stores agreeing
// live and after the next start; a deletion then takes it out of all three.
TEST_F(VportRefusal, APortWhoseReCreationWasRefusedIsCreatedAndDeletedAgain) {
    const struct {
        const char *what;
        bool unlisted; // the list dropped V too
        std::string createOn;
    } cases[] = {
        {"listed, created on its base port", false, FC0},
        {"not listed, created on its base port", true, FC0},
        {"listed, created on the other base port", false, FC1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        stuckOnFc0(c.unlisted);
        ASSERT_FALSE(HasFatalFailure());

        EXPECT_EQ(0, create(c.createOn));
        expectAll({{c.createOn, V}}, "created again");
        stop();
        startWithoutEvents();
        expectAll({{c.createOn, V}}, "after the next start");
        EXPECT_EQ(0, remove(c.createOn));
        expectAll({}, "deleted");
        stop();
        startWithoutEvents();
        expectAll({}, "deleted, after the next start");
        stop();
    }
}

// V is recorded as present on FC0 but no base port holds it: its
// re-creation at start-up was refused (V listed again or not), or the
// standard interface dropped it (its events not handled). A deletion
// through FC0, the base port the record names, takes V out of the record
// and the list, for good; through FC1 it is refused, changes nothing, and
// the next start brings V back.
TEST_F(VportRefusal, APortNoBasePortHoldsIsDeletedThroughTheBasePortItsRecordNames) {
    const struct {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        {"its re-creation refused, listed", [this] { stuckOnFc0(false); }},
        {"its re-creation refused, not listed", [this] { stuckOnFc0(true); }},
        {"dropped through the standard interface", [this] {
             unlink(kFile);
             startWithoutEvents();
             remove(FC0);
             remove(FC1);
             ASSERT_EQ(0, create(FC0));
             dropFromDriver(FC0);
         }},
    };
    for (const auto &c : cases) {
        for (const std::string &through : {FC1, FC0}) {
            SCOPED_TRACE(std::string(c.what) + ", deleted through " + through.substr(21));
            c.make();
            ASSERT_FALSE(HasFatalFailure());
            const Stores before = stores();
            const std::string file = kvxtest::readFile(kFile);
            std::vector<std::string> errors;
            const int st = hba_deleteVport(through.c_str(), 0, V.c_str(), errors);
            if (through == FC1) {
                EXPECT_NE(0, st);
                EXPECT_EQ(1u, errors.size());
                const Stores after = stores();
                EXPECT_EQ(file, kvxtest::readFile(kFile));
                EXPECT_EQ(before.recorded, after.recorded) << "recorded " << text(after.recorded);
                EXPECT_EQ(before.listed, after.listed) << "listed " << text(after.listed);
                EXPECT_EQ(before.live, after.live) << "live " << text(after.live);
                stop();
                startWithoutEvents();
                expectAll({{FC0, V}}, "refused, after the next start");
            } else {
                EXPECT_EQ(0, st);
                EXPECT_TRUE(errors.empty());
                expectAll({}, "deleted");
                stop();
                startWithoutEvents();
                expectAll({}, "deleted, after the next start");
            }
            remove(FC0);
            remove(FC1);
            stop();
        }
    }
}

// Refused as existing or moved away: a record that says V moved to another
// host, V live on either base port, recorded or not (made through the
// standard interface, its events not handled yet). Nothing changes.
TEST_F(VportRefusal, ACreationIsRefusedAsExistingWhenMovedAwayOrLiveOnThisHost) {
    const struct {
        const char *what;
        std::function<void()> make;
        Ports live;
        std::string on = FC0; // the base port of the refused creation
    } cases[] = {
        {"recorded as moved away", [] {
             kvxtest::writeFile(kFile, "source=3 migrated_status=3 vwwn=" + V + " pwwn=" + FC0 + " nwwn=" + NW +
                                           " role=1 symName=v.\r\n");
         }, {}},
        {"live on the other base port", [] { ASSERT_EQ(0, create(FC1)); }, {{FC1, V}}},
        {"live on the other base port, on another virtual fabric", [] { ASSERT_EQ(0, create(FC0, true, 1)); },
         {{FC0, V}}, FC1},
        {"live on this base port, made through the standard interface",
         [] { plat::emu::standardVport(FC0, V, NW); }, {{FC0, V}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(kFile);
        startWithoutEvents();
        c.make();
        const Stores before = stores();
        const std::string file = kvxtest::readFile(kFile);
        std::vector<std::string> errors;
        EXPECT_EQ(-9, hba_createVport(c.on.c_str(), 0, NW.c_str(), V.c_str(), "v", true, errors));
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ("Vport exists or migrated to other host", errors[0]);
        const Stores after = stores();
        EXPECT_EQ(file, kvxtest::readFile(kFile));
        EXPECT_EQ(before.recorded, after.recorded);
        EXPECT_EQ(before.listed, after.listed) << "listed " << text(after.listed);
        EXPECT_EQ(c.live, after.live) << "live " << text(after.live);
        remove(FC0);
        remove(FC1);
        stop();
    }
}

namespace {

std::vector<std::function<void()>> atSteps; // what the hook does at step 1, 2, ...
size_t stepNumber = 0;

void actAtStep() {
    const size_t at = stepNumber++;
    if (at < atSteps.size() && atSteps[at])
        atSteps[at]();
}

} // namespace

// A change whose record cannot be written meanwhile (a folder in the file's
// place from a given step on, and mended or not at a later step): the list
// and the driver follow what the caller is told, and a record line that
// stays wrong is named in one line of the output.
TEST_F(VportRefusal, AChangeWhoseRecordCannotBeWrittenLeavesTheListAndTheDriverAsAnswered) {
    const std::function<void()> none, breakIt = [] { breakRecordFile(); }, mendIt = [] { mendRecordFile(); };
    const struct {
        const char *what;
        bool presentBefore;
        std::function<int()> change;
        std::vector<std::function<void()>> steps;
        bool mendAfter; // the file is put back once the change returned
        Ports want;      // in the list and the driver
        std::string said; // in the output, "" for nothing about V's record
        std::string recordAfter;  // V's record's base port once mended
    } cases[] = {
        {"a refused creation, the file mended before the list lets go", false,
         [] {
             kvxtest::armFault("fail-command", kCreate, 0, 2, 1);
             return create(FC0);
         },
         {none, breakIt, mendIt}, false, {}, "", ""},
        {"a refused creation, the file never written again", false,
         [] {
             kvxtest::armFault("fail-command", kCreate, 0, 2, 1);
             return create(FC0);
         },
         {none, breakIt}, true, {},
         "The record of " + V + " in conf/nxm_vport.dat stays \"present\" for a refused creation: the next start "
                                "creates the port\n",
         FC0},
        {"a deletion whose record cannot say so", true, [] { return remove(FC0); }, {breakIt}, true,
         {{FC0, V}}, "", FC0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(kFile);
        startWithoutEvents();
        if (c.presentBefore) {
            ASSERT_EQ(0, create(FC0));
        }
        atSteps = c.steps;
        stepNumber = 0;
        setVportStepHook(actAtStep);
        testing::internal::CaptureStdout();
        const int st = c.change();
        const std::string out = testing::internal::GetCapturedStdout();
        setVportStepHook(nullptr);
        EXPECT_NE(0, st);
        if (c.mendAfter)
            mendRecordFile();
        const Stores s = stores();
        EXPECT_EQ(c.want, s.listed) << "listed " << text(s.listed);
        EXPECT_EQ(c.want, s.live) << "live " << text(s.live);
        EXPECT_EQ(c.recordAfter, recordedBase());
        if (!c.said.empty()) {
            EXPECT_NE(std::string::npos, out.find(c.said)) << out;
        }
        stop();
    }
}
