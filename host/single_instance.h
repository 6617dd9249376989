// One instance per logon session: the mutex, the hand-off to the running
// instance and the elevated copy's wait.
#pragma once

namespace nuvexwin {

// Takes the single-instance mutex into InstanceMutex. True: start-up goes on
// (this instance owns the mutex, or no mutex could be made). False: the
// running instance was asked to show itself, or the elevated wait failed;
// the mutex is released and the program ends with 0.
[[nodiscard]] bool AcquireSingleInstance(const char* commandLine) noexcept;

// Releases and closes InstanceMutex when held.
void ReleaseSingleInstance() noexcept;

}  // namespace nuvexwin
