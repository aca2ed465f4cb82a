// The string table as the program reads it: each text by its number, with a
// replacement that tests (and only tests) may set for one number.
#pragma once

#include "res/Resources.h"

#include <string>

// The string-table text, "" for an unknown number.
std::string LoadString(unsigned nID);
// Test seam: replace one string (nullptr removes the replacement).
void SetStringOverride(unsigned nID, const char* text);
