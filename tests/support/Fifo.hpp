// A FIFO in the place of a file, for readers that must never wait on one,
// and a way to run such a reader so that a wait fails the test instead of
// hanging the suite.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kvxtest {

// Puts a FIFO (mode 0600) at path; a failed test when it cannot.
void makeFifo(const std::string &path);

// True when path names a FIFO.
bool isFifo(const std::string &path);

// Runs call on a thread of its own; true when it returned within limit. A
// call still waiting then is released, not abandoned: the FIFO at `fifo` is
// opened for writing and closed again until the call returns, so that a
// reader waiting in the open or a read gets the end of the file, and the
// thread is joined before the answer.
bool returnsWithin(std::chrono::milliseconds limit, const std::string &fifo, const std::function<void()> &call);

} // namespace kvxtest
