#pragma once

// Cleaning of what a child wrote before a person sees it: control-tool error text is cut to a
// bounded length and credential-looking tokens are masked; text we handed to a child ourselves is
// masked wherever the child echoes it.

#include <optional>
#include <string>
#include <string_view>

namespace quillmar {

// Cut to 1000 grapheme clusters (then "\n... [truncated]"), then every run of 64 hexadecimal
// digits and every "Bearer <token>" (any letter case, any white space between) becomes "***".
std::string sanitizeError(std::string_view text);

// Every exact occurrence of `secret` becomes "***"; an absent or empty secret changes nothing.
std::string redactInputSecret(std::string_view text, const std::optional<std::string>& secret);
std::string redactInputSecret(std::string_view text, std::string_view secret);

}  // namespace quillmar
