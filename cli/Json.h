// The little JSON the command line writes: strings in quotes, sizes as
// numbers or null with the failure beside them.
#pragma once

#include <cstdint>
#include <string>

// A string as JSON writes it, in quotes.
std::string JsonString(const std::string& s);
// `"size": N`, or `"size": null, "failure": CODE` for a failed size query.
std::string JsonSize(int64_t nSize);
