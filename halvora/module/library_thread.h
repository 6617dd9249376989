// Threads of the library that may outlive every object it handed out (a
// detached time-out thread): while one runs, and until what it captured has
// been destroyed, the library's live-object count includes it, so
// DllCanUnloadNow never reports the library unloadable while its code still
// runs.
#pragma once

#include <thread>
#include <utility>

#include "platform/react-native/com/implements.h"

namespace halvora::module {

// Counts as one live object of the library from construction to destruction.
class LibraryThreadToken {
public:
    LibraryThreadToken() noexcept { morvane::com::detail::liveObjects.fetch_add(1); }
    LibraryThreadToken(LibraryThreadToken&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    LibraryThreadToken(const LibraryThreadToken&) = delete;
    LibraryThreadToken& operator=(const LibraryThreadToken&) = delete;
    LibraryThreadToken& operator=(LibraryThreadToken&&) = delete;
    ~LibraryThreadToken() {
        if (held_) {
            morvane::com::detail::liveObjects.fetch_sub(1);
        }
    }

private:
    bool held_ = true;
};

// What a library thread runs: the body and, declared before it so that it
// is destroyed after it, the thread's token. The count drops only once the
// body and everything it captured are gone.
template <class Body>
class LibraryThreadEntry {
public:
    explicit LibraryThreadEntry(Body body) : body_(std::move(body)) {}

    void operator()() { body_(); }

private:
    LibraryThreadToken token_;
    Body body_;
};

// A thread running `body` that holds a token from before it starts until the
// body and its captures have been destroyed. Throws what std::thread throws
// (the token is then released again).
template <class Body>
std::thread StartLibraryThread(Body body) {
    return std::thread(LibraryThreadEntry<Body>(std::move(body)));
}

}  // namespace halvora::module
