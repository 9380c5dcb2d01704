#pragma once

// Test support: checks a condition of the world outside the test process (a window, a file, a
// bus name) until it holds or time runs out. The wait ends as soon as the condition holds.

#include <chrono>
#include <thread>

namespace quillmar::testing {

template <typename Predicate>
bool pollUntil(Predicate predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return predicate();
}

}  // namespace quillmar::testing
