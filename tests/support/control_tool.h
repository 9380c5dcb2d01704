#pragma once

// Test support: the development control tool with a test's own HOME, for scripting states and
// faults and for reading back the commands the launcher sent it.

#include "process/run_subprocess.h"

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace quillmar::testing {

inline std::string controlToolPath() {
    return std::string(QUILLMAR_SOURCE_DIR) + "/packaging/macos/control.mjs";
}

inline ProcessResult controlTool(const std::string& home, const std::vector<std::string>& words) {
    std::vector<std::string> args = {"HOME=" + home, "PATH=/usr/local/bin:/usr/bin:/bin", "node",
                                     controlToolPath()};
    args.insert(args.end(), words.begin(), words.end());
    return runSubprocess("/usr/bin/env", args);
}

// Every command the tool received since the log was last cleared, `dev` ones left out: each as
// its argument words after the script path.
inline std::vector<std::vector<std::string>> receivedCommands(const std::string& home) {
    std::vector<std::vector<std::string>> out;
    const ProcessResult r = controlTool(home, {"dev", "commands"});
    boost::system::error_code ec;
    const boost::json::value log = boost::json::parse(r.output, ec);
    if (ec || !log.is_array()) {
        return out;
    }
    for (const boost::json::value& entry : log.as_array()) {
        const boost::json::value* argv =
            entry.is_object() ? entry.as_object().if_contains("argv") : nullptr;
        if (argv == nullptr || !argv->is_array()) {
            continue;
        }
        std::vector<std::string> words;
        for (const boost::json::value& w : argv->as_array()) {
            words.push_back(w.is_string() ? std::string(w.as_string()) : std::string());
        }
        if (!words.empty() && words.front() != "dev") {
            out.push_back(std::move(words));
        }
    }
    return out;
}

}  // namespace quillmar::testing
