// The program's run from the instance test to the end of the event loop.
#pragma once

#include <functional>

namespace kestrine {

class Form1;

// --help and --version print and end (0) before anything else. Ends at once (0) when another
// instance runs, with 1 when the library check failed, else with the event loop's result.
// prepare, when given, sees the start-up form before its start-up runs.
int runProgram(int argc, char** argv, const std::function<void(Form1&)>& prepare = {});

}  // namespace kestrine
