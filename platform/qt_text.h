#pragma once

// The one conversion of the model's UTF-8 text for Qt controls.

#include <QString>

#include <string>

namespace quillmar {

inline QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace quillmar
