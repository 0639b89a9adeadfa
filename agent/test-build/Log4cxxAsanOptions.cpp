// Compiled into every program that links the agent's code (see
// agent/CMakeLists.txt), so that it holds for the agent, its tests and its
// fuzz target alike.
// g++ says so with __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KVX_ADDRESS_SANITIZER)
// Sanitizer (test) builds only. Debian's log4cxx 1.0 deletes a rolling file
// appender's policy data (96 bytes) through the pointer to its base's data
// (88 bytes, no virtual destructor), so every reset or reload of the shipped
// logging configuration draws AddressSanitizer's new/delete type mismatch
// report from inside that library. That report alone is switched off, for
// the programs that use this logging set-up; every other check stays.
extern "C" const char *__asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif
