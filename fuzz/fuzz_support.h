#pragma once

// Shared by the fuzz targets: a broken invariant aborts, which libFuzzer reports with the input.

#include <cstdlib>
#include <string_view>
#include <vector>

namespace quillmar::fuzzing {

// Several documents in one input, each after a NUL byte (JSON text never holds a raw NUL, so the
// separator costs the fuzzer nothing). Always at least one part.
inline std::vector<std::string_view> splitAtNul(std::string_view input) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = input.find('\0', start);
        parts.push_back(input.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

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
