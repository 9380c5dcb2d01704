#pragma once

// Test support: looks for a byte string in this process's writable private memory — the malloc
// heap, the threads' arenas and large blocks, freed or not — but not the main thread's stack,
// where a test keeps what it searches for. Read through /proc/self/mem, so a region unmapped
// meanwhile is skipped instead of crashing the test.
//
// The scan never calls malloc. A scan that allocated (a line of /proc/self/maps, a read buffer)
// could be handed the very freed block that holds a leftover copy, overwrite it, and report no
// copy where there was one. Its working memory comes straight from mmap and is left out of the
// scan, so the copies it reads into it are not counted either.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace quillmar::testing {

// The allocator writes its own links over the first 16 bytes of a freed block, so a secret that
// began a block survives only from its 17th byte on: search for the last 20 bytes.
inline std::string_view survivingPart(std::string_view secret) {
    return secret.size() > 20 ? secret.substr(secret.size() - 20) : secret;
}

namespace heap_scan_detail {

// Anonymous memory owned by the scan, released when it ends.
class Workspace {
  public:
    explicit Workspace(std::size_t size)
        : size_(size),
          data_(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace() {
        if (valid()) {
            ::munmap(data_, size_);
        }
    }
    bool valid() const { return data_ != MAP_FAILED; }
    char* data() const { return static_cast<char*>(data_); }
    std::size_t size() const { return size_; }
    std::uintptr_t begin() const { return reinterpret_cast<std::uintptr_t>(data_); }
    std::uintptr_t end() const { return begin() + size_; }

  private:
    std::size_t size_;
    void* data_;
};

// The whole text of /proc/self/maps in `workspace`, or an empty view when it does not fit.
inline std::string_view readMaps(const Workspace& workspace) {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = ::read(fd, workspace.data() + used, workspace.size() - used);
        if (n <= 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
        if (used == workspace.size()) {
            used = 0;  // no room to tell the end of the file: the caller retries larger
            break;
        }
    }
    ::close(fd);
    return {workspace.data(), used};
}

// The next space-separated field of `line`, removed from it.
inline std::string_view nextField(std::string_view& line) {
    const std::size_t start = std::min(line.find_first_not_of(' '), line.size());
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find(' '), line.size());
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

inline std::uintptr_t parseHex(std::string_view text) {
    std::uintptr_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return value;
}

// Occurrences of `marker` in [begin, end), read in chunks through `buffer`. Consecutive chunks
// overlap by one byte less than the marker, so a copy cut by a chunk's end is found once, in the
// next chunk. A chunk that cannot be read ends the range: it was unmapped meanwhile.
inline std::size_t occurrencesInRange(int mem, std::uintptr_t begin, std::uintptr_t end,
                                      std::string_view marker, char* buffer, std::size_t size) {
    std::size_t found = 0;
    for (std::uintptr_t at = begin; at < end;) {
        const std::size_t wanted = std::min<std::uintptr_t>(size, end - at);
        const ssize_t n = ::pread(mem, buffer, wanted, static_cast<off_t>(at));
        if (n <= 0) {
            break;
        }
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        for (std::size_t hit = chunk.find(marker); hit != std::string_view::npos;
             hit = chunk.find(marker, hit + 1)) {
            ++found;
        }
        if (at + static_cast<std::size_t>(n) >= end) {
            break;
        }
        at += static_cast<std::size_t>(n) - std::min<std::size_t>(marker.size() - 1, n - 1);
    }
    return found;
}

}  // namespace heap_scan_detail

inline std::size_t occurrencesInMemory(std::string_view marker) {
    using namespace heap_scan_detail;
    constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
    if (marker.empty() || marker.size() > kChunkBytes) {
        return 0;
    }
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) {
        return 0;
    }
    std::size_t found = 0;
    // The maps text first, then the chunk buffer, in one mapping the scan leaves out.
    for (std::size_t mapsBytes = std::size_t{1} << 20; mapsBytes <= (std::size_t{1} << 28);
         mapsBytes *= 4) {
        const Workspace workspace(mapsBytes + kChunkBytes);
        if (!workspace.valid()) {
            break;
        }
        std::string_view maps = readMaps(workspace);
        if (maps.empty()) {
            continue;  // did not fit
        }
        char* const buffer = workspace.data() + mapsBytes;
        while (!maps.empty()) {
            const std::size_t newline = std::min(maps.find('\n'), maps.size());
            std::string_view line = maps.substr(0, newline);
            maps.remove_prefix(std::min(newline + 1, maps.size()));
            const std::string_view range = nextField(line);
            const std::string_view perms = nextField(line);
            nextField(line);  // offset
            nextField(line);  // device
            nextField(line);  // inode
            const std::string_view path = nextField(line);
            if (perms.size() < 4 || perms.substr(0, 2) != "rw" || perms[3] != 'p' ||
                (!path.empty() && path != "[heap]")) {
                continue;
            }
            const std::size_t dash = std::min(range.find('-'), range.size());
            const std::uintptr_t begin = parseHex(range.substr(0, dash));
            const std::uintptr_t end = parseHex(range.substr(std::min(dash + 1, range.size())));
            // The kernel may have merged the workspace with a neighbouring mapping: scan around it.
            found += occurrencesInRange(mem, begin, std::min(end, workspace.begin()), marker,
                                        buffer, kChunkBytes);
            found += occurrencesInRange(mem, std::max(begin, workspace.end()), end, marker, buffer,
                                        kChunkBytes);
        }
        break;
    }
    ::close(mem);
    return found;
}

}  // namespace quillmar::testing
