// The path natives of /_system_: files, folders and the program's paths.
#pragma once

#include "natives/support/native.h"

namespace mrvm {

MRVM_NATIVE(systemGetFileSize);
MRVM_NATIVE(systemDeleteFile);
MRVM_NATIVE(systemFileExists);
MRVM_NATIVE(systemGetFileMode);
MRVM_NATIVE(systemChmod);
MRVM_NATIVE(systemMkdir);
MRVM_NATIVE(systemRmdir);
MRVM_NATIVE(systemRename);
MRVM_NATIVE(systemChdir);
MRVM_NATIVE(systemGetAppPath);
MRVM_NATIVE(systemGetAppDirectory);
MRVM_NATIVE(systemGetWorkDirector);

} // namespace mrvm
