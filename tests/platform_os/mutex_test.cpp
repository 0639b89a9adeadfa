// Named mutexes: recursion and thread ownership, scaled time-outs, "already
// exists" within and across processes, abandonment, and the lock file's mode.
#include <chrono>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempRoot.hpp"
#include "platform/mutex.h"

namespace {

// Drives named mutexes from several threads, from several handles and from forked children,
// checking both the wait results and the last error after each create. Cross-process tests use
// Child: a pair of pipes made before the fork lets the child send one letter when it has reached a
// state and then stay there until the parent calls go(). That handshake fixes the order of steps
// without sleeps. exitCode() then reaps the child, so whatever it held has been given up by the
// time the parent goes on.
class PlatMutex : public ::testing::Test {
protected:
    // Runs fn in a forked child; the child's result is its exit code. The
    // child reports through `toParent` and waits for a byte on `toChild`.
    struct Child {
        pid_t pid = -1;
        int toParent[2] = {-1, -1};
        int toChild[2] = {-1, -1};
        // Blocks until the child has sent a letter. A failed read gives 0, which matches none of
        // the letters the tests expect.
        char read() {
            char c = 0;
            return ::read(toParent[0], &c, 1) == 1 ? c : 0;
        }
        void go() { EXPECT_EQ(::write(toChild[1], "g", 1), 1); }
        int exitCode() {
            int status = 0;
            waitpid(pid, &status, 0);
            pid = -1;
            // A child killed by a signal gives 100 plus its number, so signal 9 reads as 109 and
            // cannot pass for a clean 0.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
        }
    };
    // Fills c in place because ASSERT_ needs a function that returns void. The name hides the
    // system call, hence ::fork below.
    template <class F> void fork(Child &c, F fn) {
        ASSERT_EQ(pipe(c.toParent), 0);
        ASSERT_EQ(pipe(c.toChild), 0);
        c.pid = ::fork();
        ASSERT_GE(c.pid, 0);
        if (c.pid == 0) {
            // The negation uses the result, which quiets compilers that warn about an ignored
            // write even behind a cast to void.
            auto say = [&](char ch) { (void)!::write(c.toParent[1], &ch, 1); };
            auto await = [&] {
                char ch;
                (void)!::read(c.toChild[0], &ch, 1);
            };
            // _exit keeps the child from returning into the test runner, where it would go on with
            // the remaining tests, and from running the destructor of root, which belongs to the
            // parent.
            _exit(fn(say, await));
        }
    }

    kvxtest::TempRoot root;
};

TEST_F(PlatMutex, RecursiveOwnershipAndNonOwnerRelease) {
    plat_handle h = plat_mutex_create("Global\\kvxTestRecursive", 0);
    ASSERT_NE(h, PLAT_INVALID_HANDLE);
    EXPECT_EQ(plat_get_last_error(), 0u);
    EXPECT_EQ(plat_mutex_wait(h, 0), (uint32_t)PLAT_WAIT_OBJECT_0);
    // A second wait by the owner succeeds at once and must be matched by a second release.
    EXPECT_EQ(plat_mutex_wait(h, 0), (uint32_t)PLAT_WAIT_OBJECT_0);

    std::thread([h] {
        // The refused release must not lower the count either: the owner still has two good
        // releases below, and only the third fails.
        EXPECT_EQ(plat_mutex_release(h), 0);
        EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_NOT_OWNER);
    }).join();

    EXPECT_EQ(plat_mutex_release(h), 1);
    EXPECT_EQ(plat_mutex_release(h), 1);
    EXPECT_EQ(plat_mutex_release(h), 0);
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_NOT_OWNER);
    EXPECT_TRUE(plat_mutex_close(h));
}

TEST_F(PlatMutex, OtherThreadTimesOutScaledThenGetsItAfterRelease) {
    // The 1 makes the creating thread the first owner, so the threads below find it taken and this
    // one can release it without a wait.
    plat_handle h = plat_mutex_create("kvxTestTimeout", 1);
    ASSERT_NE(h, PLAT_INVALID_HANDLE);
    std::thread([h] {
        // 20000 ms as the system asks for it; the test scale makes it 200 ms.
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(plat_mutex_wait(h, 20000), (uint32_t)PLAT_WAIT_TIMEOUT);
        // Well above 200 ms for slow machines, yet below the unscaled 20 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }).join();

    std::thread waiter([h] {
        EXPECT_EQ(plat_mutex_wait(h, PLAT_INFINITE), (uint32_t)PLAT_WAIT_OBJECT_0);
        EXPECT_EQ(plat_mutex_release(h), 1);
    });
    // Gives the waiter time to block. If it has not got that far, its wait simply finds the mutex
    // free, so the result does not depend on the timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(plat_mutex_release(h), 1);
    waiter.join();
    plat_close_handle(h);
}

TEST_F(PlatMutex, AlreadyExistsWhileAnyHandleIsOpenInThisProcess) {
    plat_handle a = plat_mutex_create("Global\\kvxTestExists", 0);
    // A create that makes a new mutex sets the last error to 0, so the value must be read before
    // the next call.
    EXPECT_EQ(plat_get_last_error(), 0u);
    plat_handle b = plat_mutex_create("Global\\kvxTestExists", 0);
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_ALREADY_EXISTS);
    ASSERT_NE(b, PLAT_INVALID_HANDLE);
    EXPECT_NE(a, b);
    // Names are case-sensitive.
    plat_handle other = plat_mutex_create("Global\\KVXTESTEXISTS", 0);
    EXPECT_EQ(plat_get_last_error(), 0u);

    // Both handles reach the same mutex.
    ASSERT_EQ(plat_mutex_wait(a, 0), (uint32_t)PLAT_WAIT_OBJECT_0);
    // Tried from another thread, because this one owns the mutex and would just take it again
    // through b.
    std::thread([b] { EXPECT_EQ(plat_mutex_wait(b, 0), (uint32_t)PLAT_WAIT_TIMEOUT); }).join();
    plat_mutex_release(a);

    plat_close_handle(a);
    plat_close_handle(b);
    plat_close_handle(other);
    // With every handle to the name closed, it counts as new again.
    plat_handle again = plat_mutex_create("Global\\kvxTestExists", 0);
    EXPECT_EQ(plat_get_last_error(), 0u);
    plat_close_handle(again);
}

TEST_F(PlatMutex, AlreadyExistsAcrossProcesses) {
    // The child opens the name first and keeps it open until told to go.
    Child c;
    fork(c, [](auto say, auto await) {
        plat_handle h = plat_mutex_create("Global\\kvxTestShared", 0);
        // n for a new mutex, e for one that existed, f for a failed create.
        say(h == PLAT_INVALID_HANDLE ? 'f' : plat_get_last_error() == 0 ? 'n' : 'e');
        await();
        return 0;
    });
    // Waiting for the letter makes sure the child was first to create the name.
    ASSERT_EQ(c.read(), 'n');
    plat_handle h = plat_mutex_create("Global\\kvxTestShared", 0);
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_ALREADY_EXISTS);
    // Closed before the child is let go, so that no handle is left once it has ended and the next
    // create finds the name unused.
    plat_close_handle(h);
    c.go();
    EXPECT_EQ(c.exitCode(), 0);

    // And the other way round: a child sees our open handle.
    h = plat_mutex_create("Global\\kvxTestShared", 0);
    EXPECT_EQ(plat_get_last_error(), 0u);
    Child d;
    fork(d, [](auto, auto) {
        plat_handle h2 = plat_mutex_create("Global\\kvxTestShared", 0);
        // The child has no other way to report here, so the check itself becomes the exit code.
        return h2 != PLAT_INVALID_HANDLE && plat_get_last_error() == PLAT_ERROR_ALREADY_EXISTS ? 0 : 1;
    });
    EXPECT_EQ(d.exitCode(), 0);
    plat_close_handle(h);
}

TEST_F(PlatMutex, HolderProcessDyingLeavesItAbandoned) {
    plat_handle h = plat_mutex_create("Global\\kvxTestAbandon", 0);
    Child c;
    fork(c, [](auto say, auto await) {
        plat_handle h2 = plat_mutex_create("Global\\kvxTestAbandon", 0);
        say(plat_mutex_wait(h2, 0) == PLAT_WAIT_OBJECT_0 ? 'o' : 'f');
        await(); // held until the parent has seen it taken
        return 0; // ends holding it
    });
    ASSERT_EQ(c.read(), 'o');
    // The child owns it through its own handle and is still waiting for go(), so this is a plain
    // time-out, not yet abandonment.
    EXPECT_EQ(plat_mutex_wait(h, 0), (uint32_t)PLAT_WAIT_TIMEOUT);
    c.go();
    EXPECT_EQ(c.exitCode(), 0);

    // Abandoned still means acquired: the caller is now the owner and has to release it.
    EXPECT_EQ(plat_mutex_wait(h, 1000), (uint32_t)PLAT_WAIT_ABANDONED);
    EXPECT_EQ(plat_mutex_release(h), 1);
    // Released properly, it is an ordinary mutex again.
    EXPECT_EQ(plat_mutex_wait(h, 0), (uint32_t)PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(plat_mutex_release(h), 1);
    plat_close_handle(h);
}

TEST_F(PlatMutex, EndedThreadOrClosedHandleLeavesItAbandoned) {
    plat_handle h = plat_mutex_create("kvxTestThreadEnd", 0);
    // The thread ends without a release while the process and the handle live on.
    std::thread([h] { EXPECT_EQ(plat_mutex_wait(h, 0), (uint32_t)PLAT_WAIT_OBJECT_0); }).join();
    EXPECT_EQ(plat_mutex_wait(h, 0), (uint32_t)PLAT_WAIT_ABANDONED);
    EXPECT_EQ(plat_mutex_release(h), 1);

    plat_handle owner = plat_mutex_create("kvxTestThreadEnd", 0);
    std::thread([owner] {
        EXPECT_EQ(plat_mutex_wait(owner, 0), (uint32_t)PLAT_WAIT_OBJECT_0);
        // Closing the handle it was taken through gives up the ownership, although h keeps the
        // mutex itself alive. The next wait through h must report that.
        plat_close_handle(owner);
    }).join();
    EXPECT_EQ(plat_mutex_wait(h, 0), (uint32_t)PLAT_WAIT_ABANDONED);
    EXPECT_EQ(plat_mutex_release(h), 1);
    plat_close_handle(h);
}

TEST_F(PlatMutex, LockFileIsPrivateAndNamedSafely) {
    plat_handle h = plat_mutex_create("Global\\CRVN_VPORT_LOCK", 0);
    ASSERT_NE(h, PLAT_INVALID_HANDLE);
    struct stat st {};
    ASSERT_EQ(stat(root.file("locks/CRVN_VPORT_LOCK.lock").c_str(), &st), 0);
    // Read and write for owner and group, nothing for others. The mask drops the file type bits
    // from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    // A name with path characters stays one file inside the lock folder.
    plat_handle odd = plat_mutex_create("../a/b", 0);
    ASSERT_NE(odd, PLAT_INVALID_HANDLE);
    // Dots become %2E and slashes %2F, so the name cannot climb out of the folder. The Global
    // prefix of the first name does not appear in its file name.
    EXPECT_EQ(stat(root.file("locks/%2E%2E%2Fa%2Fb.lock").c_str(), &st), 0);
    plat_close_handle(odd);
    plat_close_handle(h);
}

} // namespace
