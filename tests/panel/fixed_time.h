// Fixed clock of the panel unit tests.
#pragma once
#include <ctime>

// From now on time() returns t.
void fixed_time_set(time_t t);
// Back to the real clock.
void fixed_time_clear();
