/*
 * Makes and recognises FIFOs, and runs a call on its own thread while the caller watches a future
 * for its end.
 */
#include "Fifo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace kvxtest {

void makeFifo(const std::string &path) {
    EXPECT_EQ(0, ::mkfifo(path.c_str(), 0600)) << path << ": " << std::strerror(errno);
}

bool isFifo(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link to a FIFO gives false.
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool returnsWithin(std::chrono::milliseconds limit, const std::string &fifo, const std::function<void()> &call) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    // Taken before the release loop, so a call that returns only because it was released still
    // counts as late.
    const bool inTime = done.wait_for(limit) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // Succeeds only while a reader has the FIFO open or waits to.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    runner.join();
    // Rethrows here whatever the call threw on its thread.
    done.get();
    return inTime;
}

} // namespace kvxtest
