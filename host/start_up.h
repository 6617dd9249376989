// The host's start-up, run and clean-up on the host UI thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "platform/react-native/app/ReactNativeAppBuilder.h"

namespace nuvexwin {

// Brings the application up, runs it until its message loop ends and cleans
// up. Returns the process exit code: 0, or -1 when the tray window cannot be
// created. A failing platform call during start-up ends the process.
int RunHost(HINSTANCE instance, const char* commandLine) noexcept;

// The program's folder, without a trailing backslash (empty when unknown).
[[nodiscard]] std::wstring ApplicationFolder();

// The bundle's location and the release flags.
void ConfigureBundle(const winrt::Microsoft::ReactNative::ReactInstanceSettings& settings, const std::wstring& folder);

// Replaces the main window's procedure with MainWindowSubclassProc; when that
// fails, one debug line and the window runs without activation tracking.
void InstallActivationTracking() noexcept;

// The main window's place on a work area: width minus 420, height minus 720.
// The work area's own origin is not added, as the window has always been placed.
[[nodiscard]] winrt::Windows::Graphics::PointInt32 MainWindowPosition(
    const winrt::Windows::Graphics::RectInt32& workArea) noexcept;

// Title, size, place at the work area's bottom-right, borderless presenter.
void ConfigureMainWindow(const winrt::Microsoft::UI::Windowing::AppWindow& window);

// Creates the tray window; when none comes back, the error box, the mutex
// released, and false.
[[nodiscard]] bool CreateTrayWindowOrReport(HINSTANCE instance) noexcept;

// After the message loop: icon, windows, menu and mutex go.
void CleanUpAfterLoop() noexcept;

}  // namespace nuvexwin
