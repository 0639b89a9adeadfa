// Writers sharing one hive: processes and threads that update the same key
// at once lose nothing, and a writer that dies midway leaves the old hive.
#include <csignal>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "RegistryFixture.hpp"

namespace {

// Adds `count` DWORD values named <prefix><i>; true when every write succeeded.
bool addValues(plat_hkey key, const std::string &prefix, int count) {
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(i);
        ok &= plat_reg_set_value(key, (prefix + std::to_string(i)).c_str(), PLAT_REG_DWORD, &v, 4) == 0;
    }
    return ok;
}

std::set<std::string> valueNames(plat_hkey key) {
    std::set<std::string> names;
    char name[64];
    for (uint32_t i = 0;; ++i) {
        uint32_t len = sizeof name;
        if (plat_reg_enum_value(key, i, name, &len, nullptr, nullptr, nullptr) != 0)
            break;
        names.insert(name);
    }
    return names;
}

std::vector<std::string> tempFiles(const std::string &dir) {
    std::vector<std::string> found;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).find(".tmp-") != std::string::npos)
                found.emplace_back(e->d_name);
        closedir(d);
    }
    return found;
}

TEST_F(RegistryTest, WritersInSeveralProcessesLoseNoUpdate) {
    constexpr int kChildren = 2, kEach = 100;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(addValues(key_, "child" + std::to_string(c) + "_", kEach) ? 0 : 1);
        children.push_back(pid);
    }
    EXPECT_TRUE(addValues(key_, "parent_", kEach));
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    plat_root_reset();
    std::set<std::string> names = valueNames(key_);
    EXPECT_EQ(static_cast<size_t>((kChildren + 1) * kEach), names.size());
    for (const char *probe : {"parent_0", "parent_99", "child0_0", "child0_99", "child1_50"})
        EXPECT_EQ(1u, names.count(probe)) << probe;
}

TEST_F(RegistryTest, WritersAndReadersInManyThreadsLoseNoUpdate) {
    constexpr int kThreads = 8, kEach = 40;
    std::vector<std::thread> threads;
    std::vector<int> ok(kThreads + 2, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { ok[t] = addValues(key_, "t" + std::to_string(t) + "_", kEach); });
    // Readers meanwhile, each through its own handle, must never see an error.
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&, r] {
            plat_hkey h;
            bool good = plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\KvxTest", PLAT_KEY_READ, &h) == 0;
            for (int i = 0; good && i < 200; ++i) {
                uint32_t values = 0;
                good = plat_reg_query_info_key(h, nullptr, nullptr, &values, nullptr, nullptr) == 0;
            }
            plat_reg_close_key(h);
            ok[kThreads + r] = good;
        });
    for (auto &t : threads)
        t.join();
    for (size_t i = 0; i < ok.size(); ++i)
        EXPECT_TRUE(ok[i]) << "thread " << i;
    plat_root_reset();
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), valueNames(key_).size());
}

TEST_F(RegistryTest, LeftoverTemporaryFileIsIgnoredAndCleanedByTheNextWrite) {
    ASSERT_EQ(0u, plat_reg_set_value(key_, "keep", PLAT_REG_DWORD, "\x01\0\0\0", 4));
    const std::string stale = hiveFile() + ".tmp-999999-1";
    kvxtest::writeFile(stale, "{\"format\": 1, \"root\": {\"val");
    plat_root_reset();
    uint32_t type;
    std::string bytes;
    ASSERT_EQ(0u, read(key_, "keep", type, bytes));
    EXPECT_EQ(std::string("\x01\0\0\0", 4), bytes);
    ASSERT_EQ(0u, plat_reg_set_value(key_, "next", PLAT_REG_DWORD, "\x02\0\0\0", 4));
    EXPECT_TRUE(tempFiles(root_.file("registry")).empty());
}

// Keep-existing is decided on the hive as it is under the lock, not on this
// process's older view of it: a value another process wrote meanwhile stays.
TEST_F(RegistryTest, SetValuesKeepsAValueAnotherProcessWroteMeanwhile) {
    ASSERT_EQ(0u, plat_reg_set_value(key_, "seen", PLAT_REG_DWORD, "\x01\0\0\0", 4));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(plat_reg_set_value(key_, "speed", PLAT_REG_DWORD, "\x08\0\0\0", 4) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    const uint32_t zero = 0;
    const plat_reg_value defaults[] = {
        {"speed", PLAT_REG_DWORD, &zero, 4},
        {"topology", PLAT_REG_DWORD, &zero, 4},
    };
    ASSERT_EQ(0u, plat_reg_set_values(key_, defaults, 2, PLAT_REG_KEEP_EXISTING));
    plat_root_reset();
    uint32_t type;
    std::string bytes;
    ASSERT_EQ(0u, read(key_, "speed", type, bytes));
    EXPECT_EQ(std::string("\x08\0\0\0", 4), bytes);
    ASSERT_EQ(0u, read(key_, "topology", type, bytes));
    EXPECT_EQ(std::string(4, '\0'), bytes);
}

// A writer killed while writing its temporary file: the file size limit makes
// the kernel end the child with SIGXFSZ in the middle of the write, before
// the rename, with its lock held.
TEST_F(RegistryTest, WriterKilledBeforeRenameLeavesTheOldHive) {
    ASSERT_EQ(0u, plat_reg_set_value(key_, "keep", PLAT_REG_SZ, "old\0", 4));
    const std::string before = kvxtest::readFile(hiveFile());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        rlimit small{16384, 16384};
        setrlimit(RLIMIT_FSIZE, &small);
        std::string big(256 * 1024, 'x');
        plat_reg_set_value(key_, "big", PLAT_REG_BINARY, big.data(), static_cast<uint32_t>(big.size()));
        plat_reg_set_value(key_, "keep", PLAT_REG_SZ, "new\0", 4);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(SIGXFSZ, WTERMSIG(status));
    EXPECT_FALSE(tempFiles(root_.file("registry")).empty()) << "the child should have died mid-write";

    EXPECT_EQ(before, kvxtest::readFile(hiveFile()));
    plat_root_reset();
    uint32_t type, size = 0;
    std::string bytes;
    ASSERT_EQ(0u, read(key_, "keep", type, bytes));
    EXPECT_EQ(std::string("old\0", 4), bytes);
    EXPECT_EQ(static_cast<uint32_t>(PLAT_ERROR_FILE_NOT_FOUND),
              plat_reg_query_value(key_, "big", nullptr, nullptr, &size));
    // The lock died with the child: this process can write, and tidies up.
    ASSERT_EQ(0u, plat_reg_set_value(key_, "keep", PLAT_REG_SZ, "after\0", 6));
    EXPECT_TRUE(tempFiles(root_.file("registry")).empty());
}

// The same write failing inside a live process (the limit with SIGXFSZ
// ignored): an error comes back, the file and the cache keep the old value.
TEST_F(RegistryTest, FailedWriteReportsAnErrorAndKeepsTheOldValue) {
    ASSERT_EQ(0u, plat_reg_set_value(key_, "keep", PLAT_REG_SZ, "old\0", 4));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit small{16384, 16384};
        setrlimit(RLIMIT_FSIZE, &small);
        std::string big(256 * 1024, 'x');
        uint32_t err = plat_reg_set_value(key_, "keep", PLAT_REG_BINARY, big.data(), static_cast<uint32_t>(big.size()));
        uint32_t type = 0, size = 0;
        std::string bytes(16, '\0');
        size = 16;
        uint32_t readErr = plat_reg_query_value(key_, "keep", &type, bytes.data(), &size);
        bool kept = readErr == 0 && type == PLAT_REG_SZ && bytes.compare(0, size, std::string("old\0", 4)) == 0;
        _exit(err != 0 && kept && tempFiles(root_.file("registry")).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

} // namespace
