// Virtual-port events that come after the change they tell of: one of the
// standard interface that a later change of the same port overtook changes
// neither the record nor the driver's list, one that the record file
// already says writes nothing at all, and a deletion of a port that moved
// before its events were handled leaves it in no store. Also: a list write
// of a standard event that fails is logged with the events.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AgtLibEvent.h"
#include "AgtLibVport.h"
#include "EmuHost.hpp"
#include "LibHost.hpp"
#include "TempRoot.hpp"
#include "VportText.hpp"
#include "kvxl.h"
#include "kvxl_aen.h"
#include "platform/emu.hpp"

namespace {

const std::string FC0 = "10:00:00:0C:7E:A1:04:70", FC1 = "10:00:00:0C:7E:A1:04:71";
const std::string V = "2F:00:00:0C:7E:A1:07:01";
const std::string NW = "2E:00:00:0C:7E:A1:07:00";
const char kFile[] = "conf/nxm_vport.dat";

using vporttest::Ports;
using vporttest::Stores;
using vporttest::text;

int create() { return vporttest::createVport(FC0, V, NW, "v"); }

int remove() { return vporttest::deleteVport(FC0, V); }

// V's event on a base port (FC0 unless named), handed to the logical-port
// callback as the driver's event thread does.
void event(kvx_lport_aen_event kind, const std::string &base = FC0) {
    kvx_lport_aen_data_s d = {};
    uint8_t b[8];
    stringToWwnChecked(V.c_str(), b);
    memcpy(&d.lpwwn, b, 8);
    stringToWwnChecked(base.c_str(), b);
    memcpy(&d.ppwwn, b, 8);
    d.roles = 1;
    hba_LPortEventCallback(nullptr, kind, &d, kvx_timeval_s{});
}

void standardCreate() { plat::emu::standardVport(FC0, V, NW); }
void standardDelete() { plat::emu::standardVport(FC0, V, "", true); }

class VportLateEvent : public vporttest::VportHost {};

} // namespace

// Each case ends with a late event 8 or 9 of the standard interface, after a
// change of the same port that overtook it: the stores hold what that change
// left, live and after the next start.
TEST_F(VportLateEvent, AStandardEventOvertakenByAChangeChangesNothing) {
    const struct {
        const char *what;
        std::function<void()> run;
        Ports want;
    } cases[] = {
        {"creation event 8 after the library deleted the port", [] {
             standardCreate();
             event(KVX_LPORT_AEN_NEW_STANDARD);
             ASSERT_EQ(0, remove());
             event(KVX_LPORT_AEN_NEW_STANDARD);
         }, {}},
        {"deletion event 9 after the library created the port again", [] {
             standardCreate();
             standardDelete();
             ASSERT_EQ(0, create());
             event(KVX_LPORT_AEN_DELETE_STANDARD);
         }, {{FC0, V}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(kFile);
        startWithoutEvents();
        c.run();
        auto check = [&](const char *when) {
            const Stores s = vporttest::storesOf({FC0, FC1});
            EXPECT_EQ(c.want, s.recorded) << when << ": recorded " << text(s.recorded);
            EXPECT_EQ(c.want, s.listed) << when << ": listed " << text(s.listed);
            EXPECT_EQ(c.want, s.live) << when << ": live " << text(s.live);
        };
        check("live");
        stop();
        startWithoutEvents();
        check("after the next start");
        remove();
        stop();
    }
}

// V, created on FC0 and recorded there, moves to FC1 through the standard
// interface (or is made there too); its events are not handled yet. A
// deletion through FC1 that the driver accepts leaves V in no store, live
// and after the next start, and V may be created again: the record says
// "deleted here" and FC0's list lets go of V, also when the events come
// after the deletion. Unless FC0 still holds V: then its record and its
// list stay.
TEST_F(VportLateEvent, ADeletionOfAPortMovedBeforeItsEventsLeavesItInNoStore) {
    const struct {
        const char *what;
        bool keptOnFc0;   // the standard interface made V on FC1 without taking it off FC0
        bool lateEvents;  // the move's events are handled after the deletion
    } cases[] = {
        {"moved, its events never handled", false, false},
        {"moved, its events handled after the deletion", false, true},
        {"made on FC1 too", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(kFile);
        startWithoutEvents();
        ASSERT_EQ(0, create());
        if (!c.keptOnFc0)
            standardDelete();
        plat::emu::standardVport(FC1, V, NW);
        std::vector<std::string> errors;
        EXPECT_EQ(0, hba_deleteVport(FC1.c_str(), 0, V.c_str(), errors));
        if (c.lateEvents) {
            event(KVX_LPORT_AEN_DELETE_STANDARD, FC0);
            event(KVX_LPORT_AEN_NEW_STANDARD, FC1);
        }
        const Ports want = c.keptOnFc0 ? Ports{{FC0, V}} : Ports{};
        auto check = [&](const char *when) {
            const Stores s = vporttest::storesOf({FC0, FC1});
            EXPECT_EQ(want, s.recorded) << when << ": recorded " << text(s.recorded);
            EXPECT_EQ(want, s.listed) << when << ": listed " << text(s.listed);
            EXPECT_EQ(want, s.live) << when << ": live " << text(s.live);
        };
        check("deleted");
        stop();
        startWithoutEvents();
        check("after the next start");
        if (!c.keptOnFc0) {
            EXPECT_EQ(0, create()) << "created again";
        }
        remove();
        stop();
    }
}

namespace {

struct FileStamp {
    ino_t inode = 0;
    timespec modified = {};
    std::string content;
};

FileStamp stampOf(const char *path) {
    FileStamp s;
    struct stat st;
    EXPECT_EQ(0, stat(path, &st));
    s.inode = st.st_ino;
    s.modified = st.st_mtim;
    s.content = kvxtest::readFile(path);
    return s;
}

} // namespace

// The request writes the record first; its own event, coming after, finds
// its line saying so already and leaves the file alone: not rewritten (the
// same inode and time), not a byte changed.
TEST_F(VportLateEvent, AnEventTheRecordAlreadySaysWritesNothing) {
    const struct {
        const char *what;
        std::function<void()> before;
        kvx_lport_aen_event kind;
    } cases[] = {
        {"creation event 6 after the library's creation", [] { ASSERT_EQ(0, create()); }, KVX_LPORT_AEN_NEW_PROP},
        {"deletion event 7 after the library's deletion", [] {
             ASSERT_EQ(0, create());
             ASSERT_EQ(0, remove());
         }, KVX_LPORT_AEN_DELETE_PROP},
        {"creation event 8 handled a second time", [] {
             standardCreate();
             event(KVX_LPORT_AEN_NEW_STANDARD);
         }, KVX_LPORT_AEN_NEW_STANDARD},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(kFile);
        startWithoutEvents();
        c.before();
        const FileStamp was = stampOf(kFile);
        event(c.kind);
        const FileStamp now = stampOf(kFile);
        EXPECT_EQ(was.content, now.content);
        EXPECT_EQ(was.inode, now.inode) << "the file was written anew";
        EXPECT_TRUE(was.modified.tv_sec == now.modified.tv_sec && was.modified.tv_nsec == now.modified.tv_nsec)
            << "the file was written";
        remove();
        stop();
    }
}

// The driver's list cannot follow a standard event: the event log says so at
// ERROR, standard output does not.
TEST_F(VportLateEvent, AListWriteThatFailsIsLoggedWithTheEvents) {
    const std::string stranger = "10:00:00:0C:7E:A1:04:7F";
    const struct {
        const char *what;
        std::string base;
        kvx_lport_aen_event kind;
        std::function<void()> before;
        std::string line;
    } cases[] = {
        {"creation event 8 of a base port this host lacks", stranger, KVX_LPORT_AEN_NEW_STANDARD, [] {},
         "kvxl_handle is NULL. Unable to persist Vports."},
        {"deletion event 9 whose list cannot be read", FC0, KVX_LPORT_AEN_DELETE_STANDARD,
         [] { kvxtest::armFault("fail-command", 0x0C7E0105, 0, 2, 100); },
         "kvxl_persist_vport is failed for pwwn=" + FC0 + " vpwwn=" + V + ". ret = 1 isDelete = 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        startWithoutEvents();
        c.before();
        kvx_lport_aen_data_s d = {};
        uint8_t b[8];
        stringToWwnChecked(V.c_str(), b);
        memcpy(&d.lpwwn, b, 8);
        stringToWwnChecked(c.base.c_str(), b);
        memcpy(&d.ppwwn, b, 8);
        d.roles = 1;
        testing::internal::CaptureStdout();
        hba_LPortEventCallback(nullptr, c.kind, &d, kvx_timeval_s{});
        const std::string out = testing::internal::GetCapturedStdout();
        plat::emu::clearFaults();
        EXPECT_NE(std::string::npos, log().find("ERROR AgtLibEvent " + c.line + "\n")) << log();
        EXPECT_EQ(std::string::npos, out.find(c.line)) << out;
        stop();
    }
}
