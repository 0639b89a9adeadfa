// Logging of the library's object layer.
//
// Each source module names its log4cxx logger once, at namespace scope, and
// then writes printf-style lines through the AGT_* macros:
//
//     AGT_MODULE_LOGGER("AgtLibPort");
//     ...
//     AGT_DEBUG("hba_getPortAttributes BEGIN");
//     AGT_ERROR("kvxl_port_get_attr is failed with code %d - %s", st, kvxl_status_text(st));
//
// The event carries the source file, the function signature and the line
// (log4cxx location info: %F, %M and %L in a layout). A line is formatted
// only when its level is enabled, and lines below ERROR not at all while the
// agent runs one element of a list call (common/ListElementLog.h). Code that
// must format a line whatever the level (the start-up trace) formats into
// its own buffer and logs "%s".
//
// AGT_EXPORT marks the functions the agent binds by name; everything else in
// the library has hidden visibility.
#pragma once

#include <log4cxx/logger.h>

#include <string>

#include "common/ListElementLog.h"

#define AGT_EXPORT __attribute__((visibility("default")))

// Exports returning JSON values keep C linkage (the agent binds them by their
// plain names); both sides are C++ built against the same JSON library, so
// the C++ return type under C linkage is intended.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

namespace agt {
// vsnprintf into a std::string of any length.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
} // namespace agt

// The module's logger, a static object of the module (built at load).
#define AGT_MODULE_LOGGER(name) static const ::log4cxx::LoggerPtr agtModuleLogger = ::log4cxx::Logger::getLogger(name)

#define AGT_LOG_TO(logger, level, ...)                                                                  \
    do {                                                                                                \
        const ::log4cxx::LoggerPtr &agtLogger_ = (logger);                                              \
        if (agtLogger_->isEnabledFor(level) && !listElementSilences(level))                             \
            agtLogger_->forcedLog(level, ::agt::format(__VA_ARGS__), LOG4CXX_LOCATION);                 \
    } while (0)

#define AGT_TRACE(...) AGT_LOG_TO(agtModuleLogger, ::log4cxx::Level::getTrace(), __VA_ARGS__)
#define AGT_DEBUG(...) AGT_LOG_TO(agtModuleLogger, ::log4cxx::Level::getDebug(), __VA_ARGS__)
#define AGT_INFO(...) AGT_LOG_TO(agtModuleLogger, ::log4cxx::Level::getInfo(), __VA_ARGS__)
#define AGT_WARN(...) AGT_LOG_TO(agtModuleLogger, ::log4cxx::Level::getWarn(), __VA_ARGS__)
#define AGT_ERROR(...) AGT_LOG_TO(agtModuleLogger, ::log4cxx::Level::getError(), __VA_ARGS__)
