// The one truth test for request values that the agent's console methods and
// the library's exports share, so that both sides of the call read a flag
// the same way.
#pragma once

#include <json/value.h>

// Boolean: null false, a boolean as it stands, a number when not zero, text
// when not empty (so "false" is true), an array or object when not empty.
// Hidden: each module keeps its own copy out of its dynamic symbol table.
__attribute__((visibility("hidden"))) bool jsonFlag(const Json::Value &value);
