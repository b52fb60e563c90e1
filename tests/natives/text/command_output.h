// The standard output of a helper program the tests compare against.
#pragma once

#include <cstdio>
#include <string>

namespace mrvm::test {

// Runs `command` through the shell and appends its standard output to
// `output`; false when it could not start or did not exit with status 0.
inline bool commandOutput(const std::string& command, std::string& output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    return pclose(pipe) == 0;
}

// The bytes of a hex field in such output ("e4b8ad" -> "\xE4\xB8\xAD").
inline std::string unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Seconds since 1970 of a wall time ("2024-02-05 07:08:09") in the zone, as
// date(1) reads it; false when date refuses it.
inline bool dateSeconds(const std::string& zone, const std::string& wallTime, long long& seconds) {
    std::string output;
    if (!commandOutput("TZ=" + zone + " date -d '" + wallTime + "' +%s", output) || output.empty())
        return false;
    seconds = std::stoll(output);
    return true;
}

} // namespace mrvm::test
