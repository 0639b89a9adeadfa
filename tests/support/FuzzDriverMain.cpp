// Stands in for libFuzzer's main where a fuzz target is built without it
// (every build but the clang fuzz build): LLVMFuzzerInitialize, then each
// input named on the command line (a file, or every file of a folder, in name
// order) through LLVMFuzzerTestOneInput, then exit() as libFuzzer ends a run.
// Options (arguments starting with '-') are ignored.
//
// It also holds the run to what the fuzz recipe (docs/developing.md) relies on: every
// temporary file or folder the program makes lies below the state root it was
// started with ($KVX_PLATFORM_ROOT). One made elsewhere (the system's
// temporary folder, the working folder) ends the run before it is made.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

std::string &givenRoot() {
    static std::string root;
    return root;
}

// Ends the run when `templ` names a place outside the given root. A folder
// that does not exist is let through: nothing can be made in it.
void requireBelowRoot(const char *call, const char *templ) {
    const std::string path = templ;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr)
        return;
    const std::string &root = givenRoot();
    const std::string where = resolved;
    if (!root.empty() && (where == root || where.rfind(root + "/", 0) == 0))
        return;
    std::fprintf(stderr, "fuzz driver: %s(\"%s\") makes a file in %s, outside the state root %s\n", call, templ,
                 where.c_str(), root.empty() ? "(none given)" : root.c_str());
    std::fflush(stderr);
    _exit(3);
}

template <typename Fn> Fn next(const char *name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }

std::vector<std::string> inputsOf(int argc, char **argv) {
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        if (fs::is_directory(argv[i])) {
            std::vector<std::string> files;
            for (const fs::directory_entry &e : fs::directory_iterator(argv[i]))
                if (e.is_regular_file())
                    files.push_back(e.path().string());
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else {
            inputs.push_back(argv[i]);
        }
    }
    return inputs;
}

} // namespace

// The temporary-file calls of the C library, seen by every part of the
// program (a definition in the program comes before the library's).
extern "C" {

char *mkdtemp(char *templ) noexcept {
    requireBelowRoot("mkdtemp", templ);
    return next<char *(*)(char *)>("mkdtemp")(templ);
}

int mkstemp(char *templ) {
    requireBelowRoot("mkstemp", templ);
    return next<int (*)(char *)>("mkstemp")(templ);
}

int mkostemp(char *templ, int flags) {
    requireBelowRoot("mkostemp", templ);
    return next<int (*)(char *, int)>("mkostemp")(templ, flags);
}

int mkstemps(char *templ, int suffixLen) {
    requireBelowRoot("mkstemps", templ);
    return next<int (*)(char *, int)>("mkstemps")(templ, suffixLen);
}

int mkostemps(char *templ, int suffixLen, int flags) {
    requireBelowRoot("mkostemps", templ);
    return next<int (*)(char *, int, int)>("mkostemps")(templ, suffixLen, flags);
}

} // extern "C"

int main(int argc, char **argv) {
    if (const char *root = std::getenv("KVX_PLATFORM_ROOT")) {
        char resolved[PATH_MAX];
        if (realpath(root, resolved) != nullptr)
            givenRoot() = resolved;
    }
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    for (const std::string &path : inputsOf(argc, argv)) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // libFuzzer never passes a null pointer, not even for an empty input.
        bytes.reserve(1);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::exit(0);
}
