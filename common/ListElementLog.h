// Some of the agent's methods run each element of a client's list through a
// library export made for one element (configuration.setAliases,
// configuration.resetStatisticsForPorts). The export would log every element
// that fails, so one request of a long list wrote hundreds of thousands of
// lines; instead the method logs the list's failures once, with their count,
// and marks its thread while an element runs, so that the library writes no
// line below ERROR meanwhile. The mark lives in log4cxx's per-thread context
// (MDC), which the agent and the library share with the logging library.
#pragma once

#include <log4cxx/level.h>
#include <log4cxx/mdc.h>

#include <string>

namespace kvxlog {
const char kListElementKey[] = "kvx.listElement";
} // namespace kvxlog

// Marks the calling thread for its lifetime (one element's export call).
class ListElementScope {
public:
    ListElementScope() : mark_(kvxlog::kListElementKey, "1") {}

private:
    log4cxx::MDC mark_;
};

// True for a line of the level that the mark silences on this thread.
inline bool listElementSilences(const log4cxx::LevelPtr &level) {
    if (level->isGreaterOrEqual(log4cxx::Level::getError()))
        return false;
    std::string value;
    return log4cxx::MDC::get(kvxlog::kListElementKey, value);
}
