// Calls into plain functions of native libraries, their structure layouts and callbacks.
#pragma once

namespace mrvm {} // namespace mrvm
