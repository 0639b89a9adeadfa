// The error family every exported JSON function and JSON-RPC method reports
// failures with. Thrown by value; the agent's JSON-RPC manager catches the
// base by reference and answers with `code` and getMessage().
//
// No virtual functions and no fields in the subclasses: an object keeps the
// same layout whichever module built it, and a copy made by the throw is a
// plain member-wise copy.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "common/CommonApi.h"

class KVX_COMMON_API RorOvedeError {
public:
    RorOvedeError(int32_t code, const std::string &message);

    std::string getMessage() const;

    // Public because throwers extend or replace the text between
    // construction and throw; the code stays as constructed.
    int32_t code;
    std::string message;
};

#define KVX_ROROVEDE_ERROR(cls, errCode, text)                                   \
    class KVX_COMMON_API cls : public RorOvedeError {                            \
    public:                                                                      \
        cls() : RorOvedeError(errCode, text) {}                                  \
    };
#include "common/RorOvedeErrors.def"
#undef KVX_ROROVEDE_ERROR

// One class of the family as the list file gives it.
struct RorOvedeErrorInfo {
    int32_t code;
    const char *className;
    const char *text;
};

// Every class of the family, in code order.
KVX_COMMON_API const std::vector<RorOvedeErrorInfo> &rorOvedeErrorTable();
// The class with this code, or nullptr when no class has it.
KVX_COMMON_API const RorOvedeErrorInfo *findRorOvedeError(int32_t code);

// The ways a thrower shapes the message before the throw.

// Appends the failed items as "[a,b]" directly after the text ("[]" for none).
KVX_COMMON_API void appendItemList(RorOvedeError &error, const std::vector<std::string> &items);
// Appends the first failed item directly after the text; no items, no change.
KVX_COMMON_API void appendFirstItem(RorOvedeError &error, const std::vector<std::string> &items);
// Appends " Wwn = " and the port's WWN text.
KVX_COMMON_API void appendWwn(RorOvedeError &error, const std::string &wwn);
// Replaces the fixed text altogether.
KVX_COMMON_API void replaceMessage(RorOvedeError &error, const std::string &text);

// The same, returning the exact subclass so that `throw errorWithList<ErrorTeam>(errs);`
// keeps the type the catchers match on.
template <class E>
E errorWithList(const std::vector<std::string> &items) {
    static_assert(std::is_base_of<RorOvedeError, E>::value, "not an RorOvedeError");
    E error;
    appendItemList(error, items);
    return error;
}

template <class E>
E errorWithFirstItem(const std::vector<std::string> &items) {
    static_assert(std::is_base_of<RorOvedeError, E>::value, "not an RorOvedeError");
    E error;
    appendFirstItem(error, items);
    return error;
}

template <class E>
E errorWithMessage(const std::string &text) {
    static_assert(std::is_base_of<RorOvedeError, E>::value, "not an RorOvedeError");
    E error;
    replaceMessage(error, text);
    return error;
}

inline ErrorDiagTooManyTests errorTooManyTests(const std::string &wwn) {
    ErrorDiagTooManyTests error;
    appendWwn(error, wwn);
    return error;
}
