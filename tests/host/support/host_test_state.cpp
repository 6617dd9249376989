/*
 * Test helpers for host code running inside the test process itself. ResetHostGlobals puts the
 * host's shared globals back to their starting values between tests, and
 * EndShutdownWatchdogThreads terminates threads of this process whose start address is
 * ShutdownWatchdog, reading start addresses through NtQueryInformationThread looked up in ntdll at
 * run time.
 */
#include "tests/host/support/host_test_state.h"

#include <winsock2.h>
#include <windows.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <chrono>
#include <mutex>

#include <gtest/gtest.h>

#include "common/win32/unique_handle.h"
#include "host/host_state.h"
#include "host/shutdown.h"

namespace nuvexwin::testing {

namespace {

// NtQueryInformationThread's class for a thread's start address.
constexpr ULONG kThreadQuerySetWin32StartAddress = 9;

}  // namespace

void ResetHostGlobals() {
    MainAppWindow = nullptr;
    MainWindowHandle = nullptr;
    PreviousMainWindowProc = nullptr;
    TrayWindowHandle = nullptr;
    TrayMenu = nullptr;
    TrayIconData = NOTIFYICONDATAW{};
    MainWindowVisible = true;
    DeactivationPending = false;
    LastAutoHideTick = 0;
    PendingMenuToggle = MenuToggleAction::Toggle;
    ExitRequested.store(0);
    WindowActive.store(false);
    {
        // Only SavedReactContext is written under ModuleMutex; every other global here is assigned
        // without a lock.
        std::lock_guard lock(ModuleMutex);
        SavedReactContext = {};
    }
    InstanceMutex.reset();
}

namespace {

int EndListedShutdownWatchdogThreads() {
    using QueryThread = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    // The detour through a plain function pointer type converts the FARPROC to the native
    // signature.
    const auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    if (query == nullptr) {
        ADD_FAILURE() << "NtQueryInformationThread is missing";
        return 0;
    }
    const morvane::win32::UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) {
        ADD_FAILURE() << "no thread snapshot: " << ::GetLastError();
        return 0;
    }
    int ended = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
        // The calling thread is skipped so the sweep never terminates itself.
        if (entry.th32OwnerProcessID != ::GetCurrentProcessId() || entry.th32ThreadID == ::GetCurrentThreadId()) {
            continue;
        }
        const morvane::win32::UniqueKernelHandle thread(
            ::OpenThread(THREAD_QUERY_INFORMATION | THREAD_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ThreadID));
        if (!thread) {
            continue;
        }
        void* start = nullptr;
        // A non-negative NTSTATUS is success; a thread counts only when its start address is
        // exactly ShutdownWatchdog.
        if (query(thread.get(), kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) >= 0 &&
            start == reinterpret_cast<void*>(&ShutdownWatchdog)) {
            ::TerminateThread(thread.get(), 0);
            ::WaitForSingleObject(thread.get(), 5000);
            ++ended;
        }
    }
    return ended;
}

}  // namespace

// Without atLeastOne, one sweep; with it, sweeps every 20 ms for up to 3 seconds until one thread
// is ended, then after 200 ms a last sweep catches any started late, and the total is returned.
int EndShutdownWatchdogThreads(bool atLeastOne) {
    int ended = EndListedShutdownWatchdogThreads();
    if (!atLeastOne) {
        return ended;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (ended == 0 && std::chrono::steady_clock::now() < deadline) {
        ::Sleep(20);
        ended += EndListedShutdownWatchdogThreads();
    }
    ::Sleep(200);
    return ended + EndListedShutdownWatchdogThreads();
}

}  // namespace nuvexwin::testing
