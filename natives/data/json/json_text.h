// JSON text: the parser that builds the item tree of json_items.h, the compact
// and formatted printers, and the cycle check that guards printing.
#pragma once

#include <cstdint>

#include "natives/data/json/json_items.h"
#include "platform/locks.h"

namespace mrvm {

// Nesting deeper than this many arrays and objects is a parse error at the
// bracket that opens the level too many.
inline constexpr uint32_t kJsonMaxParseDepth = 512;

// Where the last failed parse on this thread stopped, or null when it set no
// position. Each thread has its own.
const char* jsonParseErrorPosition();

// Parses one value at `text` into the fresh entry `target` and answers the
// position just after it, or null on failure (the part built stays attached
// to the target, which the caller releases). Skips no white space before the
// value and looks at nothing after it.
const char* jsonParseValue(JsonEntry* target, const char* text);
// The usual way to parse a text: skips leading bytes 0x01 to 0x20, clears the
// error position and parses one value into a new entry. Null on failure (the
// error position says where); whatever follows the value is ignored.
JsonEntry* jsonParseText(const char* text);

// Value of four hexadecimal digits, 0 when any of them is not one. Reads no
// further than a NUL.
uint32_t jsonParseHex4(const char* text);

// Serialises every cycle check and print in the process: the check writes
// marks into shared entries.
extern platform::SrwLock jsonPrintLock;

// Marks every entry reachable from `*root` and its followers; answers null
// when no entry is met twice (no container reached twice), else the entry met
// twice. Call under jsonPrintLock and clear the marks afterwards.
JsonEntry* jsonFindCycle(JsonEntry** root);
// Clears the marks jsonFindCycle left, whether it reported or not.
void jsonClearMarks(JsonEntry* root);

// Prints `entry`'s item at nesting `depth` into a counted text block (free it
// with jsonFreeBlock). Null when an item of unknown kind is met. The caller
// has checked the tree for cycles. The printers throw std::bad_alloc when
// the text's block cannot be had or its size would pass 32 bits.
char* jsonPrintValue(const JsonEntry* entry, uint32_t depth, bool formatted);
// `text` quoted, with quotes, backslashes and control bytes escaped.
char* jsonPrintString(const char* text);

// Check and print under jsonPrintLock: the root's text with tabs and new
// lines, or without white space; null when a container is reached twice.
char* jsonPrintFormatted(JsonEntry* root);
char* jsonPrintCompact(JsonEntry* root);

}  // namespace mrvm
