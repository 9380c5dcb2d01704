#pragma once

// Test support: what this process holds, read from /proc: its threads by name and its open
// descriptors.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quillmar::testing {

// Threads of this process whose name is `name` (Linux keeps the first 15 bytes of a name).
inline int threadsNamed(std::string_view name) {
    const std::string wanted(name.substr(0, 15));
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        count += comm == wanted;
    }
    return count;
}

inline int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

}  // namespace quillmar::testing
