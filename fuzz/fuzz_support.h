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

// Puts `flag` (such as "-max_len=300000") in front of the flags the target was started with, for
// a target whose inputs must be allowed to grow past libFuzzer's default size. Called from
// LLVMFuzzerInitialize, which libFuzzer runs before it reads its flags; a value given on the
// command line still wins, because libFuzzer keeps the last value of a repeated flag.
inline void addDefaultFlag(int* argc, char*** argv, const char* flag) {
    static std::vector<char*> arguments;
    arguments.assign(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + (arguments.empty() ? 0 : 1), const_cast<char*>(flag));
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size() - 1);
    *argv = arguments.data();
}

}  // namespace quillmar::fuzzing
