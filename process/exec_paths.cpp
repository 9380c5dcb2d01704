/*
 * Locates the Node.js runtime and control script that the control tool is started with. The
 * install directory is derived from the running executable's path. A bundled runtime and script
 * are used when both exist; otherwise the first executable system node is chosen, and the script
 * path is taken from the working directory.
 */
#include "process/exec_paths.h"

#include <array>
#include <climits>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace quillmar {
namespace {

// Only existence is checked for bundled files; they are not tested for being executable.
bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// access checks against the real user and group IDs, and the regular-file test rejects directories
// that carry the execute bit.
bool isExecutableFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::string currentExecutable() {
    std::array<char, PATH_MAX> buffer{};
    // readlink does not write a terminating NUL, so the string is built from the returned length.
    // On failure the empty path yields an empty bundle directory.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string currentDirectory() {
    std::error_code ec;
    const auto path = std::filesystem::current_path(ec);
    return ec ? std::string() : path.string();
}

}  // namespace

std::string applicationBundlePath(const std::string& executablePath) {
    const std::filesystem::path exe(executablePath);
    const std::filesystem::path dir = exe.parent_path();
    // For example, "/Applications/Q.app/Contents/MacOS/Q" gives "/Applications/Q.app", while
    // "/usr/bin/q" gives "/usr/bin".
    if (dir.filename() == "MacOS" && dir.parent_path().filename() == "Contents") {
        return dir.parent_path().parent_path().string();
    }
    return dir.string();
}

std::string applicationBundlePath() {
    return applicationBundlePath(currentExecutable());
}

ExecPaths resolveExecPaths(const std::string& bundlePath, const std::string& workingDirectory) {
    const std::string bundledNode = bundlePath + "/Contents/Resources/runtime/bin/node";
    const std::string bundledControl = bundlePath + "/Contents/Resources/macos/control.mjs";
    // Both files are required; if only one of them exists, the system lookup is used instead.
    if (exists(bundledNode) && exists(bundledControl)) {
        return {bundledNode, bundledControl};
    }
    static constexpr std::array<std::string_view, 3> kSystemNodes = {
        "/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node"};
    // If no candidate is executable, the last path is returned without any further check.
    std::string node(kSystemNodes.back());
    for (const std::string_view candidate : kSystemNodes) {
        if (isExecutableFile(std::string(candidate))) {
            node = candidate;
            break;
        }
    }
    return {node, workingDirectory + "/packaging/macos/control.mjs"};
}

ExecPaths resolveExecPaths() {
    return resolveExecPaths(applicationBundlePath(), currentDirectory());
}

}  // namespace quillmar
