// Reading request values the way the console's methods expect, whatever the
// JSON library's own conversions do: a text parameter may be null (the empty
// text) or a boolean ("true"/"false"); any other kind is an error whose text
// the manager passes back to the caller.
#pragma once

#include <string>

#include <json/value.h>

std::string jsonToText(const Json::Value &value);
