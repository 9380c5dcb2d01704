#pragma once

// Shared by the fuzz targets: a broken invariant aborts, which libFuzzer reports with the input.

#include <cstdlib>

namespace quillmar::fuzzing {

inline void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A lenient parser gives exactly what its strict twin accepted, or nothing when it refused.
// Returns whether the strict parser accepted.
template <typename Strict, typename Lenient>
bool strictAgreesWithLenient(const Strict& strict, const Lenient& lenient) {
    require(strict ? *strict == lenient : lenient.empty());
    return strict.has_value();
}

}  // namespace quillmar::fuzzing
