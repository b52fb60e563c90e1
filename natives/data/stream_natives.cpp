// The registration of /Stream, with the natives that do nothing by default; the
// other natives are not built yet.
#include "natives/data/data_classes.h"

#include <cstdint>


namespace mrvm {

// Defaults that merle subclasses override; each returns at once.
void streamRead(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamWrite(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamSeek(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamGetPosition(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamLength(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamAvailable(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamFlush(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamClose(Context*, Value&, const ArgumentWindow&, Value&) {}

namespace {

// /Stream: its eight operations, then the typed reads and writes that every
// stream class shares (data_classes.h).
constexpr NativeMethodSpec kStreamOperations[] = {
    kStreamReadEntry,  // I0
    kStreamWriteEntry,  // I1
    kStreamSeekEntry,  // I2
    kStreamGetPositionEntry,  // I3
    kStreamLengthEntry,  // I4
    kStreamAvailableEntry,  // I5
    kStreamFlushEntry,  // I6
    kStreamCloseEntry,  // I7
};
constexpr auto kStreamEntries = spliceEntries(kStreamOperations, kStreamDataEntries);

} // namespace

constinit const NativeClassEntries streamNatives = {
    .path = "/Stream",
    .entries = kStreamEntries,
    .constants = kStreamSeekConstants,
};

} // namespace mrvm
