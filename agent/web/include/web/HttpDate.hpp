// Broken-down calendar time and the HTTP date forms the server reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>

struct HttpDate {
    int seconds = 0;
    int minutes = 0;
    int hours = 0;
    int day = 1;       // 1-31
    int month = 0;     // 0-11
    int year = 70;     // years since 1900
    int weekDay = 4;   // 0 = Sunday
    int yearDay = 0;
    int dst = 0;

    // Seconds since 1970-01-01 00:00:00 UTC, -1 before 1970.
    static int64_t toSeconds(const HttpDate *date);
    static int compare(const HttpDate *a, const HttpDate *b);
    static int fromUtc(int64_t seconds, HttpDate *date);
    static int fromLocal(int64_t seconds, HttpDate *date);
    static int now(HttpDate *date);
    // "Sun, 06 Nov 1994 08:49:37 GMT"; 0 and an empty text before 1970.
    static int formatRfc1123(const HttpDate *date, char *buffer, size_t size);
    // "06/Nov/1994:09:49:37 +0100", local time.
    static int formatLog(const HttpDate *date, char *buffer, size_t size);
    // The three forms of If-Modified-Since; 0 when the text is not a date.
    static int parse(const char *text, HttpDate *date);
};
