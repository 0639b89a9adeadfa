/*
 * Builds the bracketed text for failed items, with commas only between items, and can empty the
 * caller's list once it is reported.
 */
#include "common/StringList.h"

std::string formatStringList(const std::vector<std::string> &items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            text += ',';
        text += items[i];
    }
    text += ']';
    return text;
}

std::string joinStringList(std::vector<std::string> &items) {
    std::string text = formatStringList(items);
    // Swapping with an empty temporary releases the storage as well, which clear() would not have
    // to do.
    std::vector<std::string>().swap(items);
    return text;
}
