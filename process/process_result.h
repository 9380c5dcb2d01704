#pragma once

#include <cstdint>
#include <string>

namespace quillmar {

// What one run of the control tool gave. status is -1 when the runner gave up (launch failure,
// standard input not taken, time-out); error then holds the runner's own text.
struct ProcessResult {
    std::int32_t status = -1;
    std::string output;
    std::string error;

    friend bool operator==(const ProcessResult&, const ProcessResult&) = default;
};

}  // namespace quillmar
