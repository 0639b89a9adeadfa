// The network configuration stand-in: components, bindings pending until
// Apply, the write lock with its holder's description.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "TempRoot.hpp"
#include "platform/emu.hpp"
#include "platform/netcfg.h"
#include "platform/time.h"

namespace {

// The emulated host is reset before and after each test, so bindings, adapters and armed faults do
// not reach the next one. The root is a member, so it exists before SetUp and is destroyed only
// after TearDown.
class NetCfgTest : public ::testing::Test {
protected:
    kvxtest::TempRoot root;
    void SetUp() override {
        plat::emu::reset();
        plat_com_initialize();
    }
    void TearDown() override {
        plat_com_uninitialize();
        plat::emu::reset();
    }
};

// One session: created, locked when asked, initialised.
struct Session {
    // The constructor takes the write lock between create and initialize, and the tests rely on
    // that order. Passing a null client skips the lock and gives a session that can only look.
    // lockResult then keeps its 0, so it tells something only when a client was named.
    plat_netcfg cfg = nullptr;
    uint32_t lockResult = 0;
    std::string holder;
    explicit Session(const char *client, uint32_t waitMs = 100) {
        EXPECT_EQ(plat_netcfg_create(&cfg), PLAT_S_OK);
        if (client) {
            char *h = nullptr;
            lockResult = plat_netcfg_acquire_write_lock(cfg, waitMs, client, &h);
            // The holder's description is memory the caller has to free, so it is copied into the
            // string first.
            if (h)
                holder = h;
            plat_com_free(h);
        }
        EXPECT_EQ(plat_netcfg_initialize(cfg), PLAT_S_OK);
    }
    // Ending the session gives up its lock and its unapplied changes. The tests depend on this
    // when they open one locked session after another.
    ~Session() {
        plat_netcfg_uninitialize(cfg);
        plat_netcfg_release(cfg);
    }
    // The caller owns the returned component and has to release it. Null means that it was not
    // found.
    plat_netcfg_comp find(const char *id) {
        plat_netcfg_comp c = nullptr;
        return plat_netcfg_find_component(cfg, id, &c) == PLAT_S_OK ? c : nullptr;
    }
    // Index i counts the components of the network class from 0. The caller releases the result
    // here too.
    plat_netcfg_comp port(uint32_t i) {
        plat_netcfg_comp c = nullptr;
        return plat_netcfg_enum_components(cfg, PLAT_NETCFG_CLASS_NET, i, &c) == PLAT_S_OK ? c : nullptr;
    }
};

TEST_F(NetCfgTest, BindingIsPendingUntilApply) {
    {
        Session s("test");
        ASSERT_EQ(s.lockResult, PLAT_S_OK);
        plat_netcfg_comp kvip = s.find("CRVNKVIP");
        plat_netcfg_comp port = s.port(0);
        ASSERT_NE(kvip, nullptr);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(plat_netcfg_is_bound_to(kvip, port), PLAT_S_FALSE);
        EXPECT_EQ(plat_netcfg_bind_to(kvip, port), PLAT_S_OK);
        // The session that made the change already sees the binding, although nothing has been
        // applied.
        EXPECT_EQ(plat_netcfg_is_bound_to(kvip, port), PLAT_S_OK);
        plat_netcfg_comp_release(kvip);
        plat_netcfg_comp_release(port);
        // Not applied: dropped with the session.
    }
    {
        Session s("test");
        // The id is in lower case here and in upper case above: the lookup ignores case.
        plat_netcfg_comp kvip = s.find("crvnkvip");
        plat_netcfg_comp port = s.port(0);
        EXPECT_EQ(plat_netcfg_is_bound_to(kvip, port), PLAT_S_FALSE);
        EXPECT_EQ(plat_netcfg_bind_to(kvip, port), PLAT_S_OK);
        EXPECT_EQ(plat_netcfg_apply(s.cfg), PLAT_S_OK);
        plat_netcfg_comp_release(kvip);
        plat_netcfg_comp_release(port);
    }
    // A session without the lock can still read the applied state: port 0 is bound, port 1 is not.
    Session s(nullptr);
    plat_netcfg_comp kvip = s.find("crvnkvip");
    plat_netcfg_comp port0 = s.port(0), port1 = s.port(1);
    EXPECT_EQ(plat_netcfg_is_bound_to(kvip, port0), PLAT_S_OK);
    EXPECT_EQ(plat_netcfg_is_bound_to(kvip, port1), PLAT_S_FALSE);
    // Changes need the write lock.
    EXPECT_EQ(plat_netcfg_unbind_from(kvip, port0), PLAT_NETCFG_E_NO_WRITE_LOCK);
    plat_netcfg_comp_release(kvip);
    plat_netcfg_comp_release(port0);
    plat_netcfg_comp_release(port1);
}

TEST_F(NetCfgTest, InstalledMiniportIsAnAdapterUntilRemoved) {
    plat_guid inst{};
    {
        Session s("test");
        plat_netcfg_comp vm = nullptr;
        ASSERT_EQ(plat_netcfg_class_install(s.cfg, PLAT_NETCFG_CLASS_NET, "CRVNKVIM", PLAT_OBO_USER, &vm), PLAT_S_OK);
        ASSERT_EQ(plat_netcfg_comp_get_instance_guid(vm, &inst), PLAT_S_OK);
        plat_netcfg_comp_release(vm);
        ASSERT_EQ(plat_netcfg_apply(s.cfg), PLAT_S_OK);
        // The default host has adapters 0 and 1, so an adapter at index 2 must be the new one.
        plat_netcfg_comp third = s.port(2);
        EXPECT_NE(third, nullptr);
        plat_netcfg_comp_release(third);
    }
    Session s("test");
    plat_netcfg_comp vm = s.find("crvnkvim");
    ASSERT_NE(vm, nullptr);
    plat_guid found{};
    plat_netcfg_comp_get_instance_guid(vm, &found);
    // The instance GUID noted at installation identifies the same adapter in a later session.
    EXPECT_TRUE(plat_guid_equal(&found, &inst));
    // Starting at 99 proves that the call itself wrote the 0.
    uint32_t problem = 99;
    EXPECT_EQ(plat_netcfg_comp_get_device_status(vm, &problem), PLAT_S_OK);
    EXPECT_EQ(problem, 0u);
    EXPECT_EQ(plat_netcfg_class_deinstall(s.cfg, vm, PLAT_OBO_USER), PLAT_S_OK);
    EXPECT_EQ(plat_netcfg_apply(s.cfg), PLAT_S_OK);
    plat_netcfg_comp_release(vm);
    EXPECT_EQ(s.find("crvnkvim"), nullptr);
}

TEST_F(NetCfgTest, InjectedApplyFailureCommitsNothing) {
    // The armed status comes back unchanged from the first apply. The fault is then used up, so
    // the second apply succeeds.
    plat::emu::Fault f;
    f.kind = "fail-netcfg";
    f.device = "apply";
    f.status = 0x80004005u;
    plat::emu::armFault(f);
    Session s("test");
    plat_netcfg_comp vm = nullptr;
    ASSERT_EQ(plat_netcfg_class_install(s.cfg, PLAT_NETCFG_CLASS_NET, "crvnkvim", PLAT_OBO_USER, &vm), PLAT_S_OK);
    EXPECT_EQ(plat_netcfg_apply(s.cfg), 0x80004005u);
    // Removing the adapter in the same session cancels the pending installation, so the apply that
    // works leaves no miniport behind.
    EXPECT_EQ(plat_netcfg_class_deinstall(s.cfg, vm, PLAT_OBO_USER), PLAT_S_OK);
    EXPECT_EQ(plat_netcfg_apply(s.cfg), PLAT_S_OK);
    plat_netcfg_comp_release(vm);
    EXPECT_EQ(s.find("crvnkvim"), nullptr);
}

TEST_F(NetCfgTest, SecondClientWaitsAndLearnsTheHolder) {
    Session first("LIBKVXL");
    ASSERT_EQ(first.lockResult, PLAT_S_OK);
    std::string holder;
    uint32_t rc = 0;
    // The second client asks while the first still holds the lock, gives up after 50 ms and gets
    // PLAT_S_FALSE with the holder's name. COM is initialised per thread, hence the call of its
    // own.
    std::thread other([&] {
        plat_com_initialize();
        Session second("kvx_installer", 50);
        rc = second.lockResult;
        holder = second.holder;
        plat_com_uninitialize();
    });
    // Joining first makes rc and holder, written by the other thread, readable without a race.
    other.join();
    EXPECT_EQ(rc, PLAT_S_FALSE);
    EXPECT_EQ(holder, "LIBKVXL");
    char *h = nullptr;
    EXPECT_EQ(plat_netcfg_is_write_locked(first.cfg, &h), PLAT_S_OK);
    plat_com_free(h);
    EXPECT_EQ(plat_netcfg_release_write_lock(first.cfg), PLAT_S_OK);
    // The description is optional, so a null pointer is accepted.
    EXPECT_EQ(plat_netcfg_is_write_locked(first.cfg, nullptr), PLAT_S_FALSE);
}

} // namespace
