// The server's two containers: a list of text pointers and a table of
// name/value pairs, both bounded by their 16-bit counts.
#include "web/Containers.hpp"

#include <cstdlib>
#include <cstring>

// Forgets the pointers without releasing them, so a list holding owned copies needs free() first.
void PtrList::init(PtrList *list, bool owning) {
    list->items.clear();
    list->owning = owning;
}

// On 0 the list is unchanged and the item still belongs to the caller; a failed allocation ends
// here too instead of throwing.
int PtrList::add(PtrList *list, char *item) {
    if (list->items.size() >= kMaxCount)
        return 0;
    try {
        list->items.push_back(item);
    } catch (...) {
        return 0;
    }
    return 1;
}

// The copy comes from strdup, so free() can release it with the C library's free, which it does
// for an owning list.
int PtrList::addCopy(PtrList *list, const char *text) {
    char *copy = strdup(text);
    if (!copy)
        return 0;
    if (!add(list, copy)) {
        ::free(copy);
        return 0;
    }
    return 1;
}

int PtrList::find(const PtrList *list, const char *text) {
    for (size_t i = 0; i < list->items.size(); ++i)
        if (strcmp(list->items[i], text) == 0)
            return static_cast<int>(i);
    return -1;
}

void PtrList::free(PtrList *list) {
    if (list->owning)
        for (size_t i = list->items.size(); i-- > 0;)
            ::free(list->items[i]);
    list->items.clear();
}

// Sums the bytes as signed values, wrapped to 16 bits. Order does not count: "ab" and "ba" both
// give 195, so find() still compares the names.
uint16_t NameValueTable::hashOf(const char *name) {
    uint16_t hash = 0;
    for (; *name; ++name)
        hash = static_cast<uint16_t>(hash + static_cast<signed char>(*name));
    return hash;
}

int NameValueTable::add(NameValueTable *table, const char *name, const char *value) {
    if (table->entries.size() >= kMaxCount)
        return 0;
    try {
        table->entries.push_back(Entry{name, value, hashOf(name)});
    } catch (...) {
        return 0;
    }
    return 1;
}

// add() accepts duplicate names; passing the last hit plus one as start reaches the next of them.
int NameValueTable::find(const NameValueTable *table, const char *name, size_t start) {
    uint16_t hash = hashOf(name);
    for (size_t i = start; i < table->entries.size(); ++i)
        if (table->entries[i].hash == hash && table->entries[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// First match only. The pointer leads into the table's own entry and must not outlive it.
const char *NameValueTable::getValue(const NameValueTable *table, const char *name) {
    int i = find(table, name);
    return i < 0 ? nullptr : table->entries[static_cast<size_t>(i)].value.c_str();
}

void NameValueTable::free(NameValueTable *table) { table->entries.clear(); }
