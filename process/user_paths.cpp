/*
 * Derives the launcher's file paths from one home directory: $HOME when it is set and not empty,
 * else the password-database entry for the real user id, else "/". The lock file and the socket
 * both sit in the lock directory built from that home.
 */
#include "process/user_paths.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace quillmar {

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return home;
    }
    // getpwuid_r: the plain call shares one static record between threads.
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    // Reached when the lookup fails, finds no entry for the uid, or the 4096-byte buffer is too
    // small for the record.
    return "/";
}

std::string lockDirectoryPath() {
    return homeDirectory() + "/Library/Application Support/Quillmar Browser";
}

std::string lockFilePath() {
    return lockDirectoryPath() + "/launcher.lock";
}

std::string linkSocketPath() {
    return lockDirectoryPath() + "/launcher.sock";
}

}  // namespace quillmar
