// The runtime's timer service: the trigger and executor threads behind the
// /Timer natives.
#pragma once

namespace mrvm {

// Creates the timer service and keeps it in the process-wide slot the /Timer
// natives use. Called once by the class registration, right before /Timer is
// declared. Nothing is started until the service itself is built.
void startTimerService();

} // namespace mrvm
