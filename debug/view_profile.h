// The profile report of a profiling run ("-gp"): hits and milliseconds of
// every instruction word that ran, by source file and line, and the methods
// whose first word ran.
#pragma once

#include <string>

namespace mrvm {

class Runtime;

// Reply 46's body: {"files": {...}, "functions": {...}}, either member left
// out when empty; {} in a run without "-gp".
std::string profileReportBody(Runtime* runtime);

} // namespace mrvm
