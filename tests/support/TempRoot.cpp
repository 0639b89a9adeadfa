#include "TempRoot.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include "platform/root.h"

namespace fs = std::filesystem;

namespace kvxtest {

namespace {

// A "threadsafe" death test starts this program again to run its test up to
// the statement that ends it: the roots made there belong to that run, which
// ends through exit() without running their destructors.
std::vector<std::string> &rootsOfThisRun() {
    static auto *roots = new std::vector<std::string>;  // outlives every exit handler
    return *roots;
}

void removeRootsOfThisRun() {
    std::error_code ec;
    for (const std::string &root : rootsOfThisRun())
        fs::remove_all(root, ec);
}

void removeAtExitInDeathTestRun(const std::string &root) {
    if (GTEST_FLAG_GET(internal_run_death_test).empty())
        return;
    static const bool registered = std::atexit(removeRootsOfThisRun) == 0;
    if (registered)
        rootsOfThisRun().push_back(root);
}

} // namespace

TempRoot::TempRoot() {
    if (const char *old = std::getenv("KVX_PLATFORM_ROOT")) {
        hadRoot_ = true;
        savedRoot_ = old;
    }
    std::string tmpl = (fs::temp_directory_path() / "kvxroot-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    removeAtExitInDeathTestRun(path_);
    setenv("KVX_PLATFORM_ROOT", path_.c_str(), 1);
    plat_root_reset();
}

TempRoot::~TempRoot() {
    // The process names its former root again before this one goes: a thread
    // still at work (the library's event threads, say) that looks the root up
    // meanwhile must not make this one again after its removal.
    if (hadRoot_)
        setenv("KVX_PLATFORM_ROOT", savedRoot_.c_str(), 1);
    else
        unsetenv("KVX_PLATFORM_ROOT");
    plat_root_reset();
    std::error_code ec;
    fs::remove_all(path_, ec);
}

WorkIn::WorkIn(const std::string &folder) {
    std::error_code ec;
    saved_ = fs::current_path(ec).string();
    if (ec || chdir(folder.c_str()) != 0)
        throw std::runtime_error("cannot work in " + folder);
}

WorkIn::~WorkIn() {
    if (chdir(saved_.c_str()) != 0)
        ADD_FAILURE() << "cannot go back to " << saved_;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &content) {
    fs::path p(path);
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string runCommand(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int st = pclose(p);
    if (status)
        *status = st;
    return out;
}

std::string binPath(const std::string &name) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return name;
    buf[n] = 0;
    return (fs::path(buf).parent_path() / name).string();
}

} // namespace kvxtest
