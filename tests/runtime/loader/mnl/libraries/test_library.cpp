// A native library for the loader's tests. MNLMain and MNLExit report what
// they were handed; a few plain functions serve as imports. Built three
// times: the full library, one with MNLExit but no MNLMain, and a second
// full one under another name, so that two libraries can be told apart.
//
// Reports go to the sink a test installs (libtest_setSink), else to stdout.
#include <cstdint>
#include <cstdio>

#include "runtime/loader/mnl.h"

#ifndef LIBTEST_NAME
#define LIBTEST_NAME "first"
#endif

namespace {

void (*sink)(const char* event) = nullptr;

void report(const char* event) {
    if (sink) {
        sink(event);
        return;
    }
    std::printf("%s\n", event);
    std::fflush(stdout);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void libtest_setSink(void (*function)(const char* event)) {
    sink = function;
}

#ifndef LIBTEST_WITHOUT_MAIN
// The table's first entry answers the environment it is given: calling it
// shows that environment and table belong together.
__attribute__((visibility("default"))) int32_t MNLMain(MnlEnv* env, const MnlFunctionTable* table, int32_t reason) {
    bool sameEnvironment = env && table && table->self(env) == env;
    char text[128];
    std::snprintf(text, sizeof text, "%s MNLMain reason %d environment %s", LIBTEST_NAME, int(reason),
                  sameEnvironment ? "ok" : "wrong");
    report(text);
    return 0;
}
#endif

__attribute__((visibility("default"))) void MNLExit(MnlEnv* env) {
    char text[128];
    std::snprintf(text, sizeof text, "%s MNLExit environment %s", LIBTEST_NAME, env ? "ok" : "missing");
    report(text);
}

__attribute__((visibility("default"))) int32_t libtest_add(int32_t a, int32_t b) { return a + b; }

__attribute__((visibility("default"))) double libtest_scale(double value, double factor) { return value * factor; }

} // extern "C"
