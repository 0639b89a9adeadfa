/*
 * Expands one list of errors twice, first into compile-time checks on each class and then into the
 * rows of a lookup table searched by code. The remaining functions change the message of an
 * existing error in place.
 */
#include "common/RorOvedeError.h"

#include <algorithm>
#include <type_traits>

#include "common/StringList.h"

// The family's shape is part of the contract between the two modules that
// throw and catch it; keep a change to it from compiling quietly.
static_assert(!std::is_polymorphic<RorOvedeError>::value, "RorOvedeError has no virtual functions");
static_assert(std::is_copy_constructible<RorOvedeError>::value, "errors are thrown by value");
// A field added by a derived class would be lost whenever the error is copied as its base.
#define KVX_ROROVEDE_ERROR(cls, errCode, text)                                                     \
    static_assert(std::is_base_of<RorOvedeError, cls>::value && sizeof(cls) == sizeof(RorOvedeError), \
                  #cls " adds no field");
#include "common/RorOvedeErrors.def"
#undef KVX_ROROVEDE_ERROR

RorOvedeError::RorOvedeError(int32_t code, const std::string &message) : code(code), message(message) {}

std::string RorOvedeError::getMessage() const { return message; }

const std::vector<RorOvedeErrorInfo> &rorOvedeErrorTable() {
    // Built on the first call and kept until the program ends, so pointers to its rows stay valid.
    static const std::vector<RorOvedeErrorInfo> table = {
#define KVX_ROROVEDE_ERROR(cls, errCode, text) {errCode, #cls, text},
#include "common/RorOvedeErrors.def"
#undef KVX_ROROVEDE_ERROR
    };
    return table;
}

const RorOvedeErrorInfo *findRorOvedeError(int32_t code) {
    const std::vector<RorOvedeErrorInfo> &table = rorOvedeErrorTable();
    // The binary search needs the rows in ascending order of code, which is the order of the .def
    // list.
    auto it = std::lower_bound(table.begin(), table.end(), code,
                               [](const RorOvedeErrorInfo &row, int32_t c) { return row.code < c; });
    // With codes 10 and 20, a search for 15 stops at 20, and the comparison turns that into null.
    return it != table.end() && it->code == code ? &*it : nullptr;
}

void appendItemList(RorOvedeError &error, const std::vector<std::string> &items) {
    error.message += formatStringList(items);
}

void appendFirstItem(RorOvedeError &error, const std::vector<std::string> &items) {
    // An empty list leaves the message as it was; front() must not be called on it.
    if (!items.empty())
        error.message += items.front();
}

void appendWwn(RorOvedeError &error, const std::string &wwn) { error.message += " Wwn = " + wwn; }

void replaceMessage(RorOvedeError &error, const std::string &text) { error.message = text; }
