#pragma once
// A program run by the tests as a child process on Windows, its standard handles given:
// files in a throwaway folder for a run to its end, or a pipe for a service left running.

#include <windows.h>

#include <string>

#include "tests/support/run_cli.h"

namespace tessary::testing {

// Starts the command line `line` with the given (inheritable) standard handles. `program`:
// the file to run, or null to look up the line's first word. `environment`: a
// CREATE_UNICODE_ENVIRONMENT block, or null for the test's own. The process handle, or null.
HANDLE start_child(const wchar_t* program, std::wstring line, wchar_t* environment, HANDLE in,
                   HANDLE out, HANDLE err);

// The same, run to its end with `input` as its standard input; its exit code and output.
CliRun run_child(const wchar_t* program, std::wstring line, wchar_t* environment,
                 const std::string& input);

}  // namespace tessary::testing
