#pragma once

// Test support: looks for a byte string in this process's writable private memory — the malloc
// heap, the threads' arenas and large blocks, freed or not — but not the main thread's stack,
// where a test keeps what it searches for. Read through /proc/self/mem, so a region unmapped
// meanwhile is skipped instead of crashing the test.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quillmar::testing {

// The allocator writes its own links over the first 16 bytes of a freed block, so a secret that
// began a block survives only from its 17th byte on: search for the last 20 bytes.
inline std::string_view survivingPart(std::string_view secret) {
    return secret.size() > 20 ? secret.substr(secret.size() - 20) : secret;
}

inline std::size_t occurrencesInMemory(std::string_view marker) {
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0 || marker.empty()) {
        return 0;
    }
    std::size_t found = 0;
    std::string line;
    std::vector<char> region;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        if (perms.substr(0, 2) != "rw" || perms[3] != 'p' || (!path.empty() && path != "[heap]")) {
            continue;
        }
        const std::size_t dash = range.find('-');
        const unsigned long begin = std::stoul(range.substr(0, dash), nullptr, 16);
        const unsigned long end = std::stoul(range.substr(dash + 1), nullptr, 16);
        region.resize(end - begin);
        const ssize_t n = ::pread(mem, region.data(), region.size(), static_cast<off_t>(begin));
        if (n <= 0) {
            continue;
        }
        const auto last = region.begin() + n;
        for (auto it = std::search(region.begin(), last, marker.begin(), marker.end()); it != last;
             it = std::search(it + 1, last, marker.begin(), marker.end())) {
            ++found;
        }
    }
    ::close(mem);
    return found;
}

}  // namespace quillmar::testing
