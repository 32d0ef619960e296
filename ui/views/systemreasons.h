#pragma once
// The system's reason for a failure as the window shows it: the common reasons (permission, not found,
// no space, read-only, input/output error, busy, a read-only device) in the user's language; any other
// as the system gave it. The log keeps the system's own words.

#include <string>

std::string ReasonShown(const std::string& systemText);
