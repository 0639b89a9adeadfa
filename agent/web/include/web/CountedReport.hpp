// One kind of event that a client can cause thousands of times a second,
// reported as a count so that it cannot flood the log: the first at once,
// the ones after it in one line when the next report is due (a second
// after the last), with what the last one said. The owner serialises the
// calls and writes the line wherever its log is; it also asks for a due
// line now and then (`due`), so that the count of a burst's tail is not
// held until the next event.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

class CountedReport {
public:
    // what: the events' name in the line, "<count> <what>: <detail>".
    explicit CountedReport(const char *what, uint64_t intervalMs = 1000) : what_(what), intervalMs_(intervalMs) {}

    // Counts one event at `now` (a tick in ms); detail: what it says. True
    // when a line is due: it is in *line.
    bool count(uint64_t now, std::string detail, std::string *line) {
        detail_ = std::move(detail);
        ++unreported_;
        return due(now, false, line);
    }

    // The line of the events counted since the last one, when it is due (or
    // at once with force); false when there is none.
    bool due(uint64_t now, bool force, std::string *line) {
        if (!unreported_ || (now < nextReport_ && !force))
            return false;
        char count[16];
        snprintf(count, sizeof count, "%u ", unreported_);
        *line = count + what_ + ": " + detail_;
        unreported_ = 0;
        nextReport_ = now + intervalMs_;
        return true;
    }

    // When the next line is due (0: nothing is waiting).
    uint64_t nextDue() const { return unreported_ ? nextReport_ : 0; }

private:
    std::string what_;
    uint64_t intervalMs_;
    uint32_t unreported_ = 0;
    uint64_t nextReport_ = 0;
    std::string detail_;
};
