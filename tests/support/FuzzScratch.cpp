/*
 * Creates one uniquely named folder on first use, keeps its path for the rest of the process and
 * registers its removal with atexit. Failure to create it aborts the run.
 */
#include "FuzzScratch.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/root.h"

namespace fs = std::filesystem;

namespace kvxfuzz {
namespace {

std::string makeScratch() {
    const char *root = std::getenv("KVX_PLATFORM_ROOT");
    const char *tmp = std::getenv("TMPDIR");
    // A variable set to an empty string counts as unset.
    const fs::path base = fs::absolute(root && *root ? root : tmp && *tmp ? tmp : "/tmp");
    std::error_code ec;
    fs::create_directories(base, ec);
    std::string folder = (base / "fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror(folder.c_str());
        std::abort();
    }
    return folder;
}

// Never destroyed: the removal at exit runs after the statics are gone.
const std::string &folder() {
    static const std::string *made = new std::string(makeScratch());
    return *made;
}

void removeScratch() {
    std::error_code ec;
    fs::remove_all(folder(), ec);
}

} // namespace

const std::string &scratchFolder() {
    // The static makes the registration happen once, however often the folder is asked for.
    static const bool registered = std::atexit(removeScratch) == 0;
    (void)registered;
    return folder();
}

void useScratchAsRoot() {
    // The folder is made before the variable changes, so it lies below the root originally given.
    setenv("KVX_PLATFORM_ROOT", scratchFolder().c_str(), 1);
    plat_root_reset();
}

} // namespace kvxfuzz
