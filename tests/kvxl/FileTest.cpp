// File and thread wrappers.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempRoot.hpp"
#include "kvxl.h"

namespace {

TEST(FileWrappers, CreateWriteSeekReadOwnerOnly) {
    kvxtest::TempRoot root;
    const std::string path = root.file("vport.dat");
    int fd = -1;
    ASSERT_TRUE(FileCreate(&fd, path.c_str(), O_RDWR | O_TRUNC));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u) << "the record file is the owner's alone";

    const char data[] = "0123456789";
    EXPECT_TRUE(FileWrite(&fd, data, 10));
    EXPECT_EQ(10, FileLength(&fd));
    // Seeking to 4 before the end of the 10 bytes leaves offset 6, so a read with room for 16
    // returns 4, "6789". The zeroed buffer supplies the terminator for the string comparison.
    EXPECT_TRUE(FileSeek(&fd, -4, KVXL_SEEK_END));
    char buf[16] = {0};
    EXPECT_EQ(4, FileRead(&fd, buf, sizeof buf));
    EXPECT_STREQ("6789", buf);
    EXPECT_EQ(0, FileRead(&fd, buf, sizeof buf)) << "0 at the end of the file";
    EXPECT_TRUE(FileClose(&fd));
    EXPECT_EQ(-1, FileRead(&fd, buf, sizeof buf));
    EXPECT_EQ(-1, FileLength(&fd));

    EXPECT_FALSE(FileOpen(&fd, root.file("missing").c_str(), O_RDONLY));
    EXPECT_EQ(-1, fd);
}

std::atomic<int> ran{0};

void *worker(void *arg) {
    // Stored before ThreadExit, which ends the thread inside the call. The waiting test takes any
    // non-zero value as proof that the thread ran.
    ran = *(int *)arg;
    ThreadExit(0, 3);
    ran = -1; // not reached
    return nullptr;
}

TEST(ThreadWrappers, StartAThreadThatEndsItselfAndReleaseItsHandle) {
    int value = 42;
    kvxl_thread_t t = 0;
    ASSERT_TRUE(ThreadCreate(&t, worker, &value));
    EXPECT_NE(0u, t);
    // Polls for up to 2000 naps of 1 ms, so a thread that never starts fails the check below
    // instead of hanging the test.
    for (int i = 0; i < 2000 && ran == 0; ++i)
        usleep(1000);
    EXPECT_EQ(42, ran.load());
    threadClose(&t);
    EXPECT_EQ(0u, t);
}

} // namespace
