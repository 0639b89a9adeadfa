// File and thread wrappers over POSIX.
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvxl_file.h"

// Reduces POSIX descriptor and pthread calls to simple results, with false or -1 for failure. The
// caller owns the descriptor and the thread handle and passes them by pointer, so that closing can
// reset them to -1 and 0. The assertion guards the casts between pthread_t and the handle.
static_assert(sizeof(pthread_t) <= sizeof(kvxl_thread_t), "a thread id fits the handle");

extern "C" {

bool FileOpen(int *fd, const char *path, int flags) {
    *fd = open(path, flags | O_CLOEXEC);
    return *fd >= 0;
}

bool FileCreate(int *fd, const char *path, int flags) {
    *fd = open(path, flags | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    return *fd >= 0;
}

bool FileWrite(int *fd, const void *buf, uint32_t count) {
    const char *p = (const char *)buf;
    uint32_t left = count;
    // write may take only part: if 4 of 10 bytes go, the next round sends the other 6. After a
    // failure, earlier bytes may already be written.
    while (left > 0) {
        ssize_t n = write(*fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= (uint32_t)n;
    }
    return true;
}

int FileRead(int *fd, void *buf, uint32_t count) {
    ssize_t n;
    do
        n = read(*fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : (int)n;
}

bool FileSeek(int *fd, int64_t offset, int origin) {
    // An origin outside the three constants counts as KVXL_SEEK_SET.
    int whence = origin == KVXL_SEEK_CUR ? SEEK_CUR : origin == KVXL_SEEK_END ? SEEK_END : SEEK_SET;
    return lseek(*fd, (off_t)offset, whence) >= 0;
}

int64_t FileLength(int *fd) {
    struct stat st;
    if (fstat(*fd, &st) != 0)
        return -1;
    return (int64_t)st.st_size;
}

bool FileClose(int *fd) {
    int rc = close(*fd);
    *fd = -1;
    // The descriptor is given up even when close fails.
    return rc == 0;
}

bool ThreadCreate(kvxl_thread_t *thread, kvxl_thread_fn start, void *arg) {
    pthread_t t;
    if (pthread_create(&t, nullptr, start, arg) != 0) {
        *thread = 0;
        return false;
    }
    *thread = (kvxl_thread_t)t;
    return true;
}

void ThreadExit(kvxl_thread_t thread, uint32_t exit_code) {
    (void)thread;
    pthread_exit((void *)(uintptr_t)exit_code);
}

void threadClose(kvxl_thread_t *thread) {
    // Releasing a thread handle leaves the thread running; its resources go
    // when it ends.
    if (thread != nullptr && *thread != 0) {
        // Zeroing the handle afterwards turns a second call into a no-op.
        pthread_detach((pthread_t)*thread);
        *thread = 0;
    }
}

} // extern "C"
