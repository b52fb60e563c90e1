// The /_system_ natives that fill arrays and move elements between arrays
// and raw memory addresses.
#pragma once

#include "natives/support/native.h"

namespace mrvm {

// arrayFill(array, value, start, count): the value (checked against the
// element type) into elements start .. start + count - 1.
MRVM_NATIVE(systemArrayFill);
// makeArrayObject(array, address, count): the array becomes a view of count
// elements at the address; false (array unchanged) when that cannot be.
MRVM_NATIVE(systemMakeArrayObject);
// arrayCopyFromMemory(address, array, pos, count) and
// arrayCopyToMemory(array, pos, address, count): count elements between the
// address and the array at pos; an address that cannot be read or written
// raises /IOException "Access violation at address: ...".
MRVM_NATIVE(systemArrayCopyFromMemory);
MRVM_NATIVE(systemArrayCopyToMemory);

} // namespace mrvm
