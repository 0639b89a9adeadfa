// Helpers of the virtual-port tests: WWN texts as they compare them (upper
// case, whatever case a store or the library wrote), the records of a walk
// of the record file, what each of the three stores holds, and a change run
// in a child process that ends at a given step.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibVport.h"
#include "LibHost.hpp"
#include "TempRoot.hpp"
#include "kvxl_aen.h"
#include "kvxl_drvparam.h"
#include "platform/emu.hpp"

namespace vporttest {

inline std::string upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

inline std::string wwnOf(const uint8_t *bytes) {
    char t[WWN_TEXT_SIZE];
    wwnToString(bytes, t, sizeof t);
    return upper(t);
}

// A creation and a deletion as the exports make them, their error texts
// left out: the status.
inline int createVport(const std::string &base, const std::string &vwwn, const std::string &nwwn,
                       const std::string &name, bool check = true, uint16_t vf = 0) {
    std::vector<std::string> errors;
    return hba_createVport(base.c_str(), vf, nwwn.c_str(), vwwn.c_str(), name, check, errors);
}

inline int deleteVport(const std::string &base, const std::string &vwwn, uint16_t vf = 0) {
    std::vector<std::string> errors;
    return hba_deleteVport(base.c_str(), vf, vwwn.c_str(), errors);
}

// The records the last walk with `collect` handed over.
inline std::vector<vPortInfo_t> &walked() {
    static std::vector<vPortInfo_t> v;
    return v;
}

inline int collect(vPortInfo_t *r) {
    walked().push_back(*r);
    return 0;
}

// (base port, virtual port) pairs a store holds.
using Ports = std::set<std::pair<std::string, std::string>>;

struct Stores {
    Ports recorded, listed, live;
};

// The virtual ports of these base ports: recorded as present on this host,
// in a base port's persisted list, and held by the driver. `failed` tells
// the first base port whose list could not be read, with the status.
inline Stores storesOf(const std::vector<std::string> &bases, std::string *failed) {
    Stores s;
    for (const std::string &base : bases) {
        std::vector<kvxl_vport_entry_s> entries;
        const kvx_status st = kvxl_persisted_vports(get_kvxl_handler_by_pwwn(base.c_str()), entries);
        if (st != 0 && failed->empty())
            *failed = base + ": status " + std::to_string(st);
        for (const kvxl_vport_entry_s &e : entries)
            s.listed.insert({base, wwnOf(e.cfg)});
    }
    walked().clear();
    walkVportFile(nullptr, collect);
    for (const vPortInfo_t &r : walked())
        if (r.migrated_status == 1 || r.migrated_status == 2)
            s.recorded.insert({upper(r.pwwn), upper(r.vwwn)});
    plat::emu::withHost([&](plat::emu::Host &h) {
        for (auto &a : h.adapters)
            for (auto &i : a.iocs)
                for (auto &f : i.functions)
                    for (auto &lp : f.lports)
                        if (lp.virtualPort)
                            s.live.insert({wwnOf(f.pwwn.bytes.data()), wwnOf(lp.pwwn.bytes.data())});
    });
    return s;
}

inline Stores storesOf(const std::vector<std::string> &bases) {
    std::string failed;
    const Stores s = storesOf(bases, &failed);
    EXPECT_EQ("", failed) << "a persisted list could not be read";
    return s;
}

// "{ V@70 ... }": each port with the last two digits of its base port.
inline std::string text(const Ports &p) {
    std::string out;
    for (const auto &[base, v] : p)
        out += v + "@" + base.substr(21) + " ";
    return "{ " + out + "}";
}

// Runs `run` in a child process whose standard output goes nowhere; true
// when run came to its end (a step hook may end the child before, with
// _exit(0)). A child that exits with another status than those fails the
// test, its status told: run's own checks end it with 4 and up.
inline bool finishesBeforeStep(const std::function<void()> &run) {
    constexpr int kFinished = 3;
    pid_t pid = fork();
    if (pid == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(2);
        run();
        _exit(kFinished);
    }
    int status = 0;
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kFinished))
        << "the child ended with status " << status;
    return WIFEXITED(status) && WEXITSTATUS(status) == kFinished;
}

// A library on the emulated host, run in the state root, where "conf/" is the
// record file's folder; no step or wait hook outlives a test.
class VportHost : public libtest::LibHost {
protected:
    void SetUp() override {
        LibHost::SetUp();
        mkdir("conf", 0700);
    }
    void TearDown() override {
        setVportStepHook(nullptr);
        setVportWaitHook(nullptr);
        LibHost::TearDown();
    }
    // A running library whose driver events come only as a test hands
    // them over.
    void startWithoutEvents(const std::string &host = plat::emu::defaultHostJson()) {
        ASSERT_EQ(0, build(host));
        kvxl_aen_exit();
    }
    kvxtest::WorkIn work_{root_.path()};
};

} // namespace vporttest
