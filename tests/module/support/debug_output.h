// Collects what the process writes with OutputDebugStringA while it lives:
// a vectored exception handler takes the debug-print exception that the
// call raises before any debugger or monitor would, on every thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace halvora::testing {

// One at a time per process.
class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // Each call's text as written (UTF-8 bytes, its line feed included).
    [[nodiscard]] std::vector<std::string> Messages() const;
    // How many calls wrote exactly `text`.
    [[nodiscard]] int Count(const std::string& text) const;
    // The calls whose text begins with `prefix`.
    [[nodiscard]] std::vector<std::string> StartingWith(const std::string& prefix) const;
    void Clear();

    // Called with each text on the thread that writes it, right after it is
    // kept; set it only while no other thread writes.
    std::function<void(const std::string&)> onMessage;

private:
    static LONG CALLBACK Handler(EXCEPTION_POINTERS* exception);

    void* handler_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

}  // namespace halvora::testing
