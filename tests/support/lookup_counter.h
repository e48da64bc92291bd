// Records the entry points that the device object looks up in QuorApi, by name and in order.
#ifndef TESTS_SUPPORT_LOOKUP_COUNTER_H
#define TESTS_SUPPORT_LOOKUP_COUNTER_H

#include <string>
#include <vector>

// The names of QuorApi's entry points looked up since the last reset: every symbol lookup of the
// process whose name begins with "Quor".
std::vector<std::string> quorapi_lookups();
void reset_lookups();

#endif
