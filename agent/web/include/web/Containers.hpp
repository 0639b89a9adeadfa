// The two small containers the server uses everywhere: a list of pointers and
// a table of name/value pairs. Both keep the 16-bit counts of their original
// design, so a flood of items fails cleanly instead of growing without end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Array of text pointers; owning lists hold malloc'd copies.
struct PtrList {
    std::vector<char *> items;
    bool owning = false;

    static const size_t kMaxCount = 0xFFFF;

    PtrList() = default;
    // An owning list frees its copies however it ends, the exit() of a failed
    // start-up included; copying would free them twice.
    ~PtrList() { free(this); }
    PtrList(const PtrList &) = delete;
    PtrList &operator=(const PtrList &) = delete;

    static void init(PtrList *list, bool owning);
    // Appends the pointer (an owning list takes it over); 0 when full.
    static int add(PtrList *list, char *item);
    // Appends a copy of the text to an owning list; 0 when full.
    static int addCopy(PtrList *list, const char *text);
    // Index of the first item equal byte for byte, -1 when none.
    static int find(const PtrList *list, const char *text);
    static void free(PtrList *list);

    size_t count() const { return items.size(); }
    const char *operator[](size_t i) const { return items[i]; }
};

// Name/value pairs in the order added. Lookups compare a cheap byte-sum hash
// first, then the name exactly (case matters).
struct NameValueTable {
    struct Entry {
        std::string name;
        std::string value;
        uint16_t hash;
    };
    std::vector<Entry> entries;

    static const size_t kMaxCount = 0xFFFF;

    static uint16_t hashOf(const char *name);
    static int add(NameValueTable *table, const char *name, const char *value);
    // Index of the first match at or after start, -1 when none.
    static int find(const NameValueTable *table, const char *name, size_t start = 0);
    // Value of the first match, nullptr when none.
    static const char *getValue(const NameValueTable *table, const char *name);
    static void free(NameValueTable *table);

    size_t count() const { return entries.size(); }
};
