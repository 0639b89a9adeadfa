#include "platform/time.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "root.hpp"

namespace {

std::atomic<bool> g_loaded{false};
std::atomic<double> g_scale{1.0};

bool usableFactor(double f) { return std::isfinite(f) && f > 0.0; }

// from_chars, not strtod: the factor must not depend on the locale's decimal
// point, and a value with trailing junk counts as invalid rather than half-read.
double scaleFromEnvironment() {
    const char *text = std::getenv("KVX_TIME_SCALE");
    if (!text || !*text)
        return 1.0;
    double value = 0.0;
    const char *end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != end || !usableFactor(value))
        return 1.0;
    return value;
}

} // namespace

namespace plat {

void resetTimeScale() { g_loaded.store(false); }

} // namespace plat

extern "C" {

double plat_time_scale(void) {
    if (!g_loaded.load(std::memory_order_acquire)) {
        g_scale.store(scaleFromEnvironment());
        g_loaded.store(true, std::memory_order_release);
    }
    return g_scale.load();
}

void plat_time_set_scale(double factor) {
    g_scale.store(usableFactor(factor) ? factor : 1.0);
    g_loaded.store(true, std::memory_order_release);
}

uint64_t plat_scaled_ms(uint32_t ms) {
    if (ms == PLAT_INFINITE)
        return PLAT_INFINITE;
    if (ms == 0)
        return 0;
    double scaled = std::ceil(static_cast<double>(ms) * plat_time_scale());
    // Large factors must not wrap, and a finite wait must never turn into
    // the "wait for ever" value by accident.
    if (scaled >= 1.8e19)
        return UINT64_MAX;
    uint64_t result = scaled < 1.0 ? 1 : static_cast<uint64_t>(scaled);
    return result == PLAT_INFINITE ? PLAT_INFINITE - 1 : result;
}

void plat_sleep_ms(uint32_t ms) {
    if (ms == PLAT_INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    // Capped so that a huge factor cannot overflow the clock's nanosecond count.
    const uint64_t capped = std::min<uint64_t>(plat_scaled_ms(ms), 1000000000000000ull);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(capped)));
}

uint64_t plat_tick_ms(void) {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // extern "C"
