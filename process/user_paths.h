#pragma once

// Where the launcher keeps its few files, derived from the user's home directory. No Qt: the vault
// children's environment needs the home directory too, from any thread.

#include <string>

namespace quillmar {

// The user's home directory: $HOME when set and not empty, else the password database entry.
std::string homeDirectory();

// "$HOME/Library/Application Support/Quillmar Browser", the same path on every platform.
std::string lockDirectoryPath();
std::string lockFilePath();    // launcher.lock in the lock directory
std::string linkSocketPath();  // launcher.sock in the lock directory

}  // namespace quillmar
