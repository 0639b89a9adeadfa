// Inbox: control documents dropped into <root>/emu/inbox/ by tests and tools
// while an agent runs. A writer creates the file under another name and
// renames it to "*.json" when complete; only "*.json" files are read. A file
// is removed once applied; a file that cannot be applied is renamed "*.bad"
// and its error goes to <root>/emu/inbox-errors.log and the debugger output.
#include <algorithm>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "emu_internal.hpp"
#include "platform/debug.h"
#include "platform/time.h"
#include "root.hpp"

namespace plat::emu {

void applyControlFrom(const std::string &text, const std::string &source, const std::atomic<bool> *stop);

namespace {

constexpr uint32_t kPollMs = 200;

struct Inbox {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::string root;
};

Inbox &inbox() {
    static Inbox *box = new Inbox; // outlives every static destructor
    return *box;
}

bool endsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void reportBad(const std::string &root, const std::string &message) {
    std::string line = message + "\n";
    int fd = openPrivateFile(root + "/emu/inbox-errors.log", O_WRONLY | O_CREAT | O_APPEND);
    if (fd >= 0) {
        writeAll(fd, line.data(), line.size());
        ::close(fd);
    }
    plat_debug_output(("emulated host inbox: " + line).c_str());
}

void pollOnce(const std::string &root, const std::atomic<bool> &stop) {
    const std::string dir = root + "/emu/inbox";
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d)) {
            std::string n = e->d_name;
            if (endsWith(n, ".json") && n[0] != '.')
                names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const auto &n : names) {
        if (stop)
            return;
        const std::string path = dir + "/" + n;
        std::string text;
        if (!plat::readWholeFile(path, text))
            continue;
        try {
            applyControlFrom(text, n, &stop);
            ::unlink(path.c_str());
        } catch (const std::exception &e) {
            if (stop)
                return; // interrupted, not bad: leave it for the next run
            // The reason is written before the file is renamed: whoever
            // sees the ".bad" file finds why in the log.
            reportBad(root, e.what());
            ::rename(path.c_str(), (path + ".bad").c_str());
        }
    }
}

void run(std::string root) {
    Inbox &box = inbox();
    while (!box.stop) {
        pollOnce(root, box.stop);
        std::unique_lock<std::mutex> g(box.lock);
        box.wake.wait_for(g, std::chrono::milliseconds(plat_scaled_ms(kPollMs)), [&] { return box.stop.load(); });
    }
}

// Joins the poller when the process ends, before the statics it uses go.
struct StopAtExit {
    ~StopAtExit() { stopInbox(); }
};

} // namespace

void startInbox(const std::string &root) {
    static StopAtExit stopper; // created after the statics the poller uses
    (void)stopper;
    Inbox &box = inbox();
    std::lock_guard<std::mutex> g(box.lock);
    if (box.thread.joinable())
        return;
    makePrivateDirs(root + "/emu/inbox");
    box.stop = false;
    box.root = root;
    box.thread = std::thread(run, root);
}

void stopInbox() {
    Inbox &box = inbox();
    std::thread t;
    {
        std::lock_guard<std::mutex> g(box.lock);
        if (!box.thread.joinable())
            return;
        box.stop = true;
        t = std::move(box.thread);
    }
    box.wake.notify_all();
    if (t.get_id() == std::this_thread::get_id())
        t.detach(); // a control document that resets the emulator from the poller itself
    else
        t.join();
}

} // namespace plat::emu
