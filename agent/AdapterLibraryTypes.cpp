// Every entry of the binding has exactly the type of the library's own
// declaration of its export, checked when the agent is compiled. The entries
// are filled from dlsym's untyped addresses, so nothing else would notice a
// difference, and a call through a pointer of another function type is
// undefined behaviour (a build with clang's -fsanitize=function stops at the
// first such call). Only the library's headers are read here: the library
// itself is loaded at run time and never linked.
#include <type_traits>

#include "AdapterLibraryApi.hpp"
#include "AgtLibAdapter.h"
#include "AgtLibInit.h"
#include "AgtLibSupportSave.h"
#include "CnaExports.h"
#include "HbaDiagExports.h"
#include "HbaEvent.h"
#include "HbaExports.h"

#define KVX_LIBRARY_EXPORT(name, type)                                                                          \
    static_assert(std::is_same<AdapterLibraryApi::type, decltype(&::name)>::value,                             \
                  "the binding's entry " #name " is not of the type the library declares for it");
#include "AdapterLibraryExports.def"
#undef KVX_LIBRARY_EXPORT
