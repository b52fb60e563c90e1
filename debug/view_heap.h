// The debugger's heap views: statistics from the core's counters, a census
// of live objects by kind and class, and the whole object graph with its
// reference counts. Each answers the compact JSON body of its reply.
#pragma once

#include <string>

namespace mrvm {

class Runtime;

// Reply 19: pool blocks in use and the global allocation counters, read one
// by one without locks.
std::string heapStatisticsBody(Runtime& runtime);
// Reply 28: objects counted by kind, generation and class, under the
// collector lock.
std::string classCensusBody(Runtime& runtime);
// Reply 47: one entry per tracked object with its counts and references,
// under the collector lock and with tree changes held back (the collector
// gate taken exclusively), so that no tree changes during the walk.
std::string objectGraphBody(Runtime& runtime);

} // namespace mrvm
