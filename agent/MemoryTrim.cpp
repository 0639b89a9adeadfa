#include "MemoryTrim.hpp"

#include <malloc.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <log4cxx/logger.h>

namespace {

// Not a pause of the system's own but a limit on a costly call, so it is
// real time whatever the time scale.
constexpr std::chrono::milliseconds kMinInterval{1000};

struct Trimmer {
    std::mutex lock;
    std::condition_variable asked;
    bool pending = false;
    bool started = false;
    bool failureLogged = false;
    unsigned failStarts = 0;     // test hook
};

// Never destroyed: the thread may still wait on it while the process exits.
Trimmer &trimmer() {
    static Trimmer *instance = new Trimmer;
    return *instance;
}

void trimLoop(Trimmer &t) {
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(t.lock);
            t.asked.wait(guard, [&t] { return t.pending; });
            t.pending = false;
        }
        malloc_trim(0);
        std::this_thread::sleep_for(kMinInterval);
    }
}

// Called with the lock held. Marked started only once the thread exists: a
// creation refused while threads or memory are short is tried again by the
// next request instead of ending trimming for good.
void startThread(Trimmer &t) {
    try {
        if (t.failStarts) {
            --t.failStarts;
            throw std::system_error(EAGAIN, std::generic_category(), "thread creation refused (test)");
        }
        std::thread(trimLoop, std::ref(t)).detach();
        t.started = true;
    } catch (const std::system_error &e) {
        if (!t.failureLogged) {
            t.failureLogged = true;
            static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("MemoryTrim");
            LOG4CXX_WARN(logger, "Can't start the memory trim thread (" << e.what()
                                                                         << "); the next large request tries again");
        }
    }
}

} // namespace

void requestMemoryTrim() {
    Trimmer &t = trimmer();
    std::lock_guard<std::mutex> guard(t.lock);
    t.pending = true;
    if (!t.started)
        startThread(t);
    t.asked.notify_one();
}

void failMemoryTrimThreadStarts(unsigned count) {
    Trimmer &t = trimmer();
    std::lock_guard<std::mutex> guard(t.lock);
    t.failStarts = count;
}
