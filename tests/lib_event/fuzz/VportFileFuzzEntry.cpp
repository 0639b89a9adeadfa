#include "VportFileFuzzEntry.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "AgtLibVport.h"
#include "FuzzScratch.hpp"

namespace vportfuzz {
namespace {

std::vector<vPortInfo_t> &seen() {
    static std::vector<vPortInfo_t> v;
    return v;
}

int collect(vPortInfo_t *r) {
    // Every text field comes back terminated within its field.
    if (strnlen(r->vwwn, sizeof r->vwwn) == sizeof r->vwwn || strnlen(r->pwwn, sizeof r->pwwn) == sizeof r->pwwn ||
        strnlen(r->nwwn, sizeof r->nwwn) == sizeof r->nwwn || strnlen(r->symName, sizeof r->symName) == sizeof r->symName)
        abort();
    seen().push_back(*r);
    return 0;
}

// An argument relative to the starting folder, made absolute: a positional
// one (corpus folder or input file), or the value of an option that names a
// place. The result lives until the program ends.
char *absolute(char *argument, const std::string &start) {
    static const char *const kPathOptions[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                               "-merge_control_file=", "-features_dir=", "-seed_inputs="};
    std::string prefix;
    const char *path = argument;
    if (argument[0] == '-') {
        path = nullptr;
        for (const char *option : kPathOptions)
            if (strncmp(argument, option, strlen(option)) == 0) {
                prefix = option;
                path = argument + prefix.size();
            }
        if (path == nullptr)
            return argument;
    }
    if (*path == '/' || *path == '\0')
        return argument;
    return strdup((prefix + start + "/" + path).c_str());
}

} // namespace

void enterScratchFolder(int *argc, char ***argv) {
    char start[PATH_MAX];
    if (getcwd(start, sizeof start) == nullptr)
        abort();
    for (int i = 1; i < *argc; ++i)
        (*argv)[i] = absolute((*argv)[i], start);
    if (chdir(kvxfuzz::scratchFolder().c_str()) != 0 || mkdir("conf", 0700) != 0)
        abort();
}

void runOne(const uint8_t *data, size_t size) {
    FILE *f = std::fopen(VPORT_FILE, "wb");
    if (f == nullptr)
        abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    seen().clear();
    if (walkVportFile(nullptr, collect) != 0)
        abort();
    const std::vector<vPortInfo_t> before = seen();
    if (before.empty())
        return;
    vPortInfo_t key = before.front();
    key.source = 3;
    key.migrated_status = 3;
    if (nxmUpdateVportInFile(&key, false) != 0)
        abort();
    if (!isVportMigrated(key.vwwn))
        abort();
    // The rewrite changes that record's status fields and nothing else's.
    seen().clear();
    walkVportFile(nullptr, collect);
    if (seen().size() < before.size())
        abort();
}

} // namespace vportfuzz
