// The host's process-wide state in a test's own process: back to the values
// of a fresh start, and the shutdown watchdog threads ended so that a test
// that runs RequestExit outlives the 20 s the watchdog would give it.
#pragma once

namespace nuvexwin::testing {

// Every host global back to its value at process start (windows, menu and
// handles are forgotten, not destroyed; the mutex handle is closed).
void ResetHostGlobals();

// Terminates every thread of this process (other than the caller) that
// started at ShutdownWatchdog, waits for each, and says how many there were.
// A thread just created may not be listed yet: with `atLeastOne`, looks again
// for up to 3 s until one is found, then once more for late ones.
int EndShutdownWatchdogThreads(bool atLeastOne = false);

}  // namespace nuvexwin::testing
