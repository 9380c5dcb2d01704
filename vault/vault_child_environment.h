#pragma once

// The only environment a vault child ever receives: HOME and a fixed PATH. Nothing else of the
// launcher's own environment (a proxy, a preload, a desktop session's secrets) reaches the
// control tool, and HOME alone is what lets the tool find its data.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::VaultChildEnvironment {

inline constexpr std::string_view fixedPath = "/usr/bin:/bin:/usr/sbin:/sbin";

// A value that can stand after "NAME=" as one whole entry: not empty, and no NUL, "=", line
// feed or carriage return that could cut it short or smuggle in a second entry.
bool isSafeValue(std::string_view value);

// "HOME={home}" then "PATH={fixedPath}"; empty when the home is not a safe value. The overloads
// without an argument use the user's home directory ($HOME, else the password database).
std::vector<std::string> entries(std::string_view home);
std::vector<std::string> entries();

// The two entries as a name-to-value map; absent when entries() does not give exactly two.
std::optional<std::map<std::string, std::string>> dictionary(std::string_view home);
std::optional<std::map<std::string, std::string>> dictionary();

// The two entries as heap-allocated C strings followed by a null pointer, ready to be passed to
// posix_spawn as envp. Absent when entries() is empty or a copy cannot be allocated. The caller
// releases it with freeOwnedCStringVector on every path.
std::optional<std::vector<char*>> ownedCStringVector(std::string_view home);
std::optional<std::vector<char*>> ownedCStringVector();

// Frees every non-null slot and empties the vector, so a second call does nothing.
void freeOwnedCStringVector(std::vector<char*>& vector);

}  // namespace quillmar::VaultChildEnvironment
