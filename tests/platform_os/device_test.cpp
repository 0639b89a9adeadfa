// Device namespace: opens, per-open handles, and blocking requests that must
// neither hold up other handles nor outlive their handle or device.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TempRoot.hpp"
#include "platform/devdrv.hpp"
#include "platform/device.h"
#include "platform/emu.hpp"

namespace {

// Registers an in-process driver under a device name and reaches it through the plat_dev calls, so
// that what the driver counts can be set against what the callers see. A blocking request parks
// its thread on the driver's condition variable until the file is cancelled, which happens when
// its handle is closed or the device is removed. Tests wait for the driver's blocked count before
// they close or remove anything; otherwise the request might not have started yet.
constexpr uint32_t kEcho = PLAT_CTL_CODE(0x8000, 0x801, PLAT_METHOD_BUFFERED, PLAT_FILE_ANY_ACCESS);
constexpr uint32_t kOpenId = PLAT_CTL_CODE(0x8000, 0x802, PLAT_METHOD_BUFFERED, PLAT_FILE_ANY_ACCESS);
constexpr uint32_t kBlock = PLAT_CTL_CODE(0x8000, 0x803, PLAT_METHOD_BUFFERED, PLAT_FILE_ANY_ACCESS);

// Echoes, tells each open its own number, and blocks on request until the
// handle is cancelled.
class TestDriver : public plat::DeviceDriver {
public:
    // Non-zero makes open fail with this code, before the open takes a number.
    uint32_t openResult = 0;
    // Atomic because the tests read them while driver calls run on other threads.
    std::atomic<int> opens{0}, closes{0}, blocked{0};

    uint32_t open(plat::DeviceFile &file) override {
        if (openResult)
            return openResult;
        // The first successful open gets 1, the next 2. The number stays with the file, which is
        // how kOpenId can tell two handles apart.
        file.driverData = std::make_shared<int>(++opens);
        return 0;
    }
    uint32_t ioctl(plat::DeviceFile &file, uint32_t code, const void *in, uint32_t inLen, void *out,
                   uint32_t outLen, uint32_t *returned) override {
        if (code == kEcho) {
            // Checked before the copy: 4 bytes in and room for 2 must fail without touching the
            // output.
            if (outLen < inLen)
                return PLAT_ERROR_INSUFFICIENT_BUFFER;
            std::memcpy(out, in, inLen);
            *returned = inLen;
            return 0;
        }
        if (code == kOpenId && outLen >= sizeof(int)) {
            *static_cast<int *>(out) = *std::static_pointer_cast<int>(file.driverData);
            *returned = sizeof(int);
            return 0;
        }
        if (code == kBlock) {
            std::unique_lock<std::mutex> g(m_);
            // Raised and announced under m_, so waitBlocked cannot miss the change. The wait below
            // releases m_, which leaves other requests free to run.
            ++blocked;
            cv_.notify_all();
            // The predicate is tested again after each wake-up, so a notification meant for
            // another handle or for waitBlocked does not end this request.
            cv_.wait(g, [&] { return file.cancelled(); });
            --blocked;
            return PLAT_ERROR_OPERATION_ABORTED;
        }
        return PLAT_ERROR_INVALID_FUNCTION;
    }
    // Wakes the waiters but sets no flag: a request ends only if file.cancelled() is true by then.
    // Holding m_ keeps the notification from falling between a waiter's check and its sleep, where
    // it would be lost.
    void cancel(plat::DeviceFile &) override {
        std::lock_guard<std::mutex> g(m_);
        cv_.notify_all();
    }
    void close(plat::DeviceFile &) override { ++closes; }

    // Returns once exactly n requests are blocked, or fails after 10 seconds instead of hanging.
    // ASSERT_TRUE needs a function that returns void.
    void waitBlocked(int n) {
        std::unique_lock<std::mutex> g(m_);
        ASSERT_TRUE(cv_.wait_for(g, std::chrono::seconds(10), [&] { return blocked.load() == n; }));
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
};

class PlatDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // The emulator's start replaces every device; start it before ours joins.
        plat::emu::start();
        // A new driver for each test starts the counters at zero. The fixture keeps its own
        // reference, so they can still be read after the device is removed.
        driver = std::make_shared<TestDriver>();
        plat::registerDevice("\\\\.\\KvxTestDev", driver);
    }
    void TearDown() override { plat::unregisterDevice("\\\\.\\KvxTestDev"); }

    // Spelled in lower case, unlike the registered name, so every open here also relies on names
    // ignoring case.
    plat_handle open() { return plat_dev_open("\\\\.\\kvxtestdev", PLAT_GENERIC_READ | PLAT_GENERIC_WRITE, 0); }

    // A blocking request on h, run on its own thread; its result is
    // (success flag, last error).
    std::future<std::pair<int, uint32_t>> blockOn(plat_handle h) {
        // launch::async forces a real thread. A deferred call would not start before get(), and
        // waitBlocked would time out.
        return std::async(std::launch::async, [h] {
            uint32_t ret = 0;
            int ok = plat_dev_ioctl(h, kBlock, nullptr, 0, nullptr, 0, &ret);
            // Read on the thread that made the request, straight after it.
            return std::make_pair(ok, plat_get_last_error());
        });
    }

    // Built with the fixture, and so in place before SetUp starts the emulator.
    kvxtest::TempRoot root;
    std::shared_ptr<TestDriver> driver;
};

TEST_F(PlatDevice, OpenFailsForUnknownNameAndDeniedAccess) {
    EXPECT_EQ(plat_dev_open("\\\\.\\NoSuchDevice", PLAT_GENERIC_READ, 0), PLAT_INVALID_HANDLE);
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_FILE_NOT_FOUND);

    driver->openResult = PLAT_ERROR_ACCESS_DENIED;
    EXPECT_EQ(open(), PLAT_INVALID_HANDLE);
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_ACCESS_DENIED);
}

TEST_F(PlatDevice, EachOpenIsItsOwnHandleAndClosesOnce) {
    plat_handle a = open(), b = open();
    ASSERT_NE(a, PLAT_INVALID_HANDLE);
    ASSERT_NE(b, PLAT_INVALID_HANDLE);
    EXPECT_NE(a, b);
    int idA = 0, idB = 0;
    uint32_t ret = 0;
    ASSERT_TRUE(plat_dev_ioctl(a, kOpenId, nullptr, 0, &idA, sizeof idA, &ret));
    ASSERT_TRUE(plat_dev_ioctl(b, kOpenId, nullptr, 0, &idB, sizeof idB, &ret));
    EXPECT_NE(idA, idB);

    // Driver errors come back as the last error.
    char small[2];
    EXPECT_FALSE(plat_dev_ioctl(a, kEcho, "abcd", 4, small, sizeof small, &ret));
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_INSUFFICIENT_BUFFER);

    EXPECT_TRUE(plat_close_handle(a));
    EXPECT_TRUE(plat_dev_close(b));
    // One handle went through the general close and one through the device close; both must reach
    // the driver.
    EXPECT_EQ(driver->closes.load(), 2);
    // A second close must fail and leave the handle unusable for requests too.
    EXPECT_FALSE(plat_dev_close(a));
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_INVALID_HANDLE);
    EXPECT_FALSE(plat_dev_ioctl(a, kEcho, "x", 1, small, sizeof small, &ret));
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_INVALID_HANDLE);
}

TEST_F(PlatDevice, BlockedHandleDoesNotHoldUpOtherHandles) {
    plat_handle waiter = open();
    auto blocked = blockOn(waiter);
    driver->waitBlocked(1);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            plat_handle h = open();
            for (int i = 0; i < 200; ++i) {
                // With i below 200 the threads' values do not overlap: thread 3 at step 7 sends
                // 3007. An answer that went to the wrong caller would show as a mismatch.
                uint32_t in = (uint32_t)(t * 1000 + i), out = 0, ret = 0;
                if (!plat_dev_ioctl(h, kEcho, &in, sizeof in, &out, sizeof out, &ret) || out != in ||
                    ret != sizeof in)
                    ++failures;
            }
            plat_dev_close(h);
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // A zero wait only looks: timeout means the blocked request is still pending after all the
    // other traffic.
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // Closing the handle fails its request and only then hands it back.
    EXPECT_TRUE(plat_dev_close(waiter));
    auto result = blocked.get();
    EXPECT_EQ(result.first, 0);
    EXPECT_EQ(result.second, (uint32_t)PLAT_ERROR_OPERATION_ABORTED);
    // Eight worker handles and the waiter.
    EXPECT_EQ(driver->closes.load(), 9);
}

TEST_F(PlatDevice, RemovedDeviceAbortsWaitsAndRefusesLaterRequests) {
    plat_handle h = open();
    auto blocked = blockOn(h);
    driver->waitBlocked(1);

    plat::unregisterDevice("KVXTESTDEV"); // with or without the "\\.\" prefix
    // Would hang here if removal did not cancel the pending request, as the handle is still open.
    auto result = blocked.get();
    EXPECT_EQ(result.first, 0);
    EXPECT_EQ(result.second, (uint32_t)PLAT_ERROR_OPERATION_ABORTED);
    // Removal itself closes the file in the driver. The later plat_dev_close frees the handle and
    // must not close the file a second time, so the count stays at 1.
    EXPECT_EQ(driver->closes.load(), 1);
    EXPECT_FALSE(plat::deviceExists("\\\\.\\KvxTestDev"));

    uint32_t in = 1, out = 0, ret = 0;
    EXPECT_FALSE(plat_dev_ioctl(h, kEcho, &in, sizeof in, &out, sizeof out, &ret));
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(plat_dev_close(h));
    EXPECT_EQ(driver->closes.load(), 1);
    EXPECT_EQ(open(), PLAT_INVALID_HANDLE);
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatDevice, DosDeviceListNeedsRoomForBothTerminators) {
    std::vector<char> buf(1 << 16);
    uint32_t needed = plat_dev_query_dos_devices(buf.data(), (uint32_t)buf.size());
    ASSERT_GT(needed, 0u);
    // The size counts both terminators: names A and B would be stored as A, 0, B, 0, 0 and need 5,
    // with zeros in the last two places. The check below is skipped for a size of 1, which has no
    // place before the last.
    EXPECT_EQ(buf[needed - 1], '\0');
    if (needed > 1) {
        EXPECT_EQ(buf[needed - 2], '\0');
    }
    // One byte too few must fail outright, not return a shortened list.
    EXPECT_EQ(plat_dev_query_dos_devices(buf.data(), needed - 1), 0u);
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_INSUFFICIENT_BUFFER);
}

} // namespace
