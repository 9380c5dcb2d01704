#pragma once

// The engine's one spawn: posix_spawn without a shell, the child given exactly the descriptors of
// its plan, every other one closed, no blocked signal and default dispositions, and registered
// with the process-wide child registry from the moment it exists.

#include "process/child_process.h"
#include "process/unique_fd.h"

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quillmar {

// `plan` maps parent descriptors to the child's 0..n-1 without gaps; a standard stream (0, 1, 2)
// whose parentFd is negative is inherited from this process instead. Returns 0 or an errno value.
int spawnRegistered(const std::string& execPath, const std::vector<std::string>& args,
                    const std::optional<std::vector<std::string>>& environment,
                    std::vector<ChildDescriptor> plan, pid_t* pid);

// Opens /dev/null for a stream in the null-device mode.
bool openNullDevice(UniqueFd& fd);

}  // namespace quillmar
