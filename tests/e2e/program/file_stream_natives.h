// /_file_ (id 252), a test-only /Stream over a file for end-to-end cases that
// move files through the runtime's file streams. It repeats the stream
// layout; images call its own natives by raw key, 0x00FC0010000000NN for
// instance position NN:
//   I0 read(byte[], int, int) -> int;  I1 write(byte[], int, int) -> int;
//   I2 seek(int, long) -> long; I3 getPosition, I4 length, I5 available -> long;
//   I6 flush; I7 close; I8-I42 the /Stream data natives;
//   I43 open(String path, int how) -> bool, how 0 read, 1 create, 2 append;
//   I44 finalize.
#pragma once

#include "runtime/core/native_tables.h"

mrvm::NativeClassSpec fileStreamTestClass();
