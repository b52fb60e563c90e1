#include "natives/system/timer_service.h"

namespace mrvm {

void startTimerService() {}

} // namespace mrvm
