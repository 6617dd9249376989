/*
 * Keeps OutputDebugStringA texts while one DebugOutputCapture lives. The constructor claims the
 * process-wide slot `current` and registers Handler, which appends each debug-print text to
 * messages_ under mutex_. The query methods copy or scan that list under the same lock.
 */
#include "debug_output.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace halvora::testing {

namespace {

constexpr DWORD kDebugPrint = 0x40010006;  // DBG_PRINTEXCEPTION_C: length with NUL, then the text

std::atomic<DebugOutputCapture*> current{nullptr};

}  // namespace

DebugOutputCapture::DebugOutputCapture() {
    DebugOutputCapture* expected = nullptr;
    // The compare-exchange succeeds only while the slot is empty, so a second live capture throws
    // instead of replacing the first.
    if (!current.compare_exchange_strong(expected, this)) {
        throw std::logic_error("one DebugOutputCapture at a time");
    }
    handler_ = ::AddVectoredExceptionHandler(1, Handler);
}

DebugOutputCapture::~DebugOutputCapture() {
    ::RemoveVectoredExceptionHandler(handler_);
    current.store(nullptr);
}

LONG CALLBACK DebugOutputCapture::Handler(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    DebugOutputCapture* capture = current.load();
    // Any other exception, a record too short to hold length and text, or no live capture is left
    // to the other handlers.
    if (record->ExceptionCode != kDebugPrint || record->NumberParameters < 2 || capture == nullptr) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);
    const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    // The length counts the NUL, so strnlen stops at the NUL and reads no more than length bytes:
    // "ab" with length 3 gives "ab".
    const std::string message(text, ::strnlen(text, length));
    {
        std::lock_guard lock(capture->mutex_);
        capture->messages_.push_back(message);
    }
    // Called after the lock is dropped, so the callback may itself call Messages or Count without
    // deadlock.
    if (capture->onMessage) {
        capture->onMessage(message);
    }
    // Handled: OutputDebugStringA returns as it does under a debugger.
    return EXCEPTION_CONTINUE_EXECUTION;
}

std::vector<std::string> DebugOutputCapture::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

int DebugOutputCapture::Count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const std::string& message : messages_) {
        count += message == text ? 1 : 0;
    }
    return count;
}

std::vector<std::string> DebugOutputCapture::StartingWith(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& message : messages_) {
        if (message.rfind(prefix, 0) == 0) {
            found.push_back(message);
        }
    }
    return found;
}

void DebugOutputCapture::Clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

}  // namespace halvora::testing
