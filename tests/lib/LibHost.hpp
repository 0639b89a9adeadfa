// A fresh state root with an emulated host, the library's log captured, and
// the adapter cache built on it by the start-up's cache pass.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AgtLibCache.h"
#include "AgtLibEvent.h"
#include "KvxlHost.hpp"
#include "TempRoot.hpp"

namespace libtest {

// An IOC of the host description in a given port mode (1 HBA, 2 CNA, 3 NIC).
std::string iocInMode(int number, int mode, const std::vector<std::string> &functions);

// The default host with the driver refusing the first creation command (a
// start-up's re-creation of a recorded virtual port, say).
std::string hostRefusingTheFirstCreation();

// The records of the library's event ring, oldest first (none when it
// cannot be read).
std::vector<hbaEventInfo_t> storedEvents();

class LibHost : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Loads the description and runs agent_kvxl_init; returns its result.
    // `beforeStart` runs on the started emulator before the library starts
    // (events it queues are there for the library's replay).
    int build(const std::string &hostJson, const std::function<void()> &beforeStart = {});
    // Stops the event threads and closes the adapter access library.
    void stop();
    std::string log() const;
    const _pvtAdapterInfo_s &cached(size_t i) const { return adapterList.at(i); }

    kvxtest::TempRoot root_;
};

} // namespace libtest
