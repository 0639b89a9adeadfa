// A fresh platform state root for one test: a temporary folder named by
// KVX_PLATFORM_ROOT for the life of the object, removed afterwards.
#pragma once

#include <string>

namespace kvxtest {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &path() const { return path_; }
    // Path of a file below the root.
    std::string file(const std::string &relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
    std::string savedRoot_;
    bool hadRoot_ = false;
};

// Works in `folder` for the life of the object, so that files a test or the
// code under test writes to the working folder land there; goes back to the
// folder it came from afterwards. Throws when it cannot change folder.
class WorkIn {
public:
    explicit WorkIn(const std::string &folder);
    ~WorkIn();
    WorkIn(const WorkIn &) = delete;
    WorkIn &operator=(const WorkIn &) = delete;

private:
    std::string saved_;
};

// Reads a whole file; "" when it cannot be read.
std::string readFile(const std::string &path);
// Writes a whole file (creating parent folders).
void writeFile(const std::string &path, const std::string &content);
// Runs a shell command line with its standard error joined to its output;
// that output, and pclose's status in *status when asked for.
std::string runCommand(const std::string &cmd, int *status = nullptr);
// Path of a program or library built in this tree's bin folder.
std::string binPath(const std::string &name);

} // namespace kvxtest
