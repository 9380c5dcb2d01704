#pragma once

#include <string>

namespace quillmar {

// Where the control tool lives: the Node.js runtime and the control script it runs.
struct ExecPaths {
    std::string nodePath;
    std::string controlPath;

    friend bool operator==(const ExecPaths&, const ExecPaths&) = default;
};

// The directory the application is installed in: X when the executable sits in
// X/Contents/MacOS/, otherwise the executable's own directory.
std::string applicationBundlePath();
std::string applicationBundlePath(const std::string& executablePath);

// Looked up afresh before every operation, never cached: a bundled runtime and script when both
// exist, else the first executable system node and the script under the working directory.
ExecPaths resolveExecPaths();
ExecPaths resolveExecPaths(const std::string& bundlePath, const std::string& workingDirectory);

}  // namespace quillmar
