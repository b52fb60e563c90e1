// Named pipes: Unix stream sockets named in a private folder of this user
// ("$XDG_RUNTIME_DIR/mrvm-pipes", else "/tmp/mrvm-pipes-<uid>", mode 0700),
// handed out as table numbers from 1; a closed number is given out again,
// newest first. 0 is never a pipe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "natives/support/native.h"

namespace mrvm {

// Whether a pipe name can name a socket in the folder: not empty, no '/',
// no "..", no NUL, and short enough for a socket address there.
bool validPipeName(std::string_view folder, std::string_view name);
// The pipe folder, made when missing; false when it is not a real folder of
// this user with mode 0700.
bool pipeFolder(std::string& out);
// The folder of the files whose locks mark pipe names in use (a server holds
// "<lock folder>/<name>"), made when missing; false when it is not private.
bool pipeLockFolder(const std::string& folder, std::string& out);

// A server pipe (listening at once; 0 when the name has a server already)
// or a client record that connects on openNamedPipe. Answers the number, 0
// on failure. A pipe kept to the end is passed over by closeNamedPipes:
// its owner (the debugger agent, which still sends at shutdown) closes it.
int64_t createNamedPipe(std::string_view name, bool client, bool keptToEnd = false);
// Server: waits for a client of this user. Client: waits until the server
// exists, then connects for reading or writing. False for an unknown number
// or when the pipe is closed meanwhile.
bool openNamedPipe(int64_t number, bool forRead);
// Bytes read (-1 at the end, on failure or for an unknown number).
int64_t readNamedPipe(int64_t number, void* out, int32_t n);
// Writes all n bytes: n, or -1.
int64_t writeNamedPipe(int64_t number, const void* bytes, int32_t n);
// Closes the pipe: a call blocked on it in another thread returns -1 or
// false; a server's socket file goes.
void closeNamedPipe(int64_t number);
// Closes every pipe still open but those kept to the end: the launcher's
// step at the end of a run.
void closeNamedPipes();

MRVM_NATIVE(systemCreatePipe);
MRVM_NATIVE(systemOpenPipe);
MRVM_NATIVE(systemClosePipe);
MRVM_NATIVE(systemReadPipe);
MRVM_NATIVE(systemWritePipe);

} // namespace mrvm
