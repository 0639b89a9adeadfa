// The network configuration write lock held by another program: every
// operation gives up after its ten tries and names the holder.
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "KviTestSupport.hpp"
#include "platform/mutex.h"
#include "platform/netcfg.h"
#include "platform/process.h"
#include "platform/time.h"

using namespace kvitest;

namespace {

class LockTest : public KviTest {};

TEST_F(LockTest, HolderInAnotherProcessMakesOperationsGiveUp) {
    kvi_guid_s a = guid(kPortA);
    uint32_t hr = 0, count = 0;
    ASSERT_EQ(kvxl_vlan_count(&a, &count, &hr), 0u); // the emulated host is up
    const std::string ready = root.file("holder.ready"), release = root.file("holder.release");
    const std::string program = kvxtest::binPath("kvx_netcfg_lock_holder");
    std::string client = "kvx_installer";
    char *argv[] = {const_cast<char *>(program.c_str()), client.data(), const_cast<char *>(ready.c_str()),
                    const_cast<char *>(release.c_str()), nullptr};
    plat_spawn_s rq{};
    rq.path = program.c_str();
    rq.argv = argv;
    plat_handle child = plat_process_spawn(&rq);
    ASSERT_NE(child, PLAT_INVALID_HANDLE);
    for (int i = 0; i < 1000 && access(ready.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(access(ready.c_str(), F_OK), 0) << "the holder did not take the lock";

    setTraceLevel(1);
    const uint64_t start = plat_tick_ms();
    hr = 0;
    EXPECT_EQ(kvxl_vlan_add(&a, 10, "v10", &hr), 141u);
    const uint64_t took = plat_tick_ms() - start;
    EXPECT_EQ(hr, 0x8004A024u);
    // Ten tries of 2000 ms, each followed by a 15000 ms pause, scaled.
    EXPECT_GE(took, static_cast<uint64_t>(10 * (plat_scaled_ms(2000) + plat_scaled_ms(15000))) * 9 / 10);
    EXPECT_NE(debugLog().find("held by kvx_installer"), std::string::npos);
    EXPECT_FALSE(entryExists(kPortA));

    kvxtest::writeFile(release, "");
    uint32_t code = 99;
    ASSERT_EQ(plat_process_wait(child, 60000, &code), (uint32_t)PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(code, 0u);
    plat_close_handle(child);
    EXPECT_EQ(kvxl_vlan_add(&a, 10, "v10", &hr), 0u);
}

// A holder that lets go after the first try: a later try takes the lock and
// names no holder (nothing is left for the caller to report or free).
TEST_F(LockTest, ALaterSuccessfulTryNamesNoHolder) {
    setTraceLevel(1);
    auto firstTryFailed = [] { return debugLog().find("AcquireWriteLock try 1 failed") != std::string::npos; };
    std::atomic<int> held{0}; // 1 held, -1 not taken
    std::thread other([&] {
        plat_com_initialize();
        plat_netcfg cfg = nullptr;
        if (plat_netcfg_create(&cfg) != 0 || plat_netcfg_acquire_write_lock(cfg, 5000, "kvx_installer", nullptr) != 0) {
            held = -1;
        } else {
            held = 1;
            for (int i = 0; i < 6000 && !firstTryFailed(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            plat_netcfg_release_write_lock(cfg);
        }
        plat_netcfg_release(cfg);
        plat_com_uninitialize();
    });
    for (int i = 0; i < 6000 && held == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(held, 1);

    plat_netcfg cfg = nullptr;
    char *holder = nullptr;
    EXPECT_EQ(kvi_inetcfg_acquire(1, "kvxl_test", &cfg, &holder), 0u);
    other.join();
    EXPECT_TRUE(firstTryFailed());
    EXPECT_EQ(holder, nullptr) << holder;
    plat_com_free(holder);
    kvi_inetcfg_release(cfg, 1);
}

} // namespace
