#pragma once
// Starting programs with an argument vector; no shell ever sees the arguments.

#include <string>
#include <vector>

#include "core/base/result.h"

namespace tessary {

// Runs program (looked up on PATH) with args, waits, and answers its standard output.
// A program that cannot be started answers the operating system's error text.
Result<std::string> run_program(const std::string& program, const std::vector<std::string>& args);

// A program of the operating system itself by its full path, never one found on PATH or
// in the current folder (Windows: the system folder's; elsewhere the name as it is).
std::string system_program(const std::string& name);

// Starts program with args and does not wait for it (for openers such as xdg-open).
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace tessary
