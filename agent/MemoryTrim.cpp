#include "MemoryTrim.hpp"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Not a pause of the system's own but a limit on a costly call, so it is
// real time whatever the time scale.
constexpr std::chrono::milliseconds kMinInterval{1000};

struct Trimmer {
    std::mutex lock;
    std::condition_variable asked;
    bool pending = false;
    bool started = false;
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

} // namespace

void requestMemoryTrim() {
    Trimmer &t = trimmer();
    std::lock_guard<std::mutex> guard(t.lock);
    t.pending = true;
    if (!t.started) {
        t.started = true;
        std::thread(trimLoop, std::ref(t)).detach();
    }
    t.asked.notify_one();
}
