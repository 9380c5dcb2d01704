/*
 * Builds a vault child's environment, HOME then the fixed PATH, and gives it as a list, a map or a
 * null-terminated array of heap copies. Every form starts from entries(), so an unsafe home leaves
 * nothing to return.
 */
#include "vault/vault_child_environment.h"

#include "process/user_paths.h"

#include <cstdlib>
#include <cstring>

namespace quillmar::VaultChildEnvironment {

bool isSafeValue(std::string_view value) {
    // The explicit length 4 keeps the NUL in the set; a plain literal would end before it.
    return !value.empty() && value.find_first_of(std::string_view("\0=\n\r", 4)) == value.npos;
}

std::vector<std::string> entries(std::string_view home) {
    if (!isSafeValue(home)) {
        return {};
    }
    return {"HOME=" + std::string(home), "PATH=" + std::string(fixedPath)};
}

std::vector<std::string> entries() {
    return entries(homeDirectory());
}

std::optional<std::map<std::string, std::string>> dictionary(std::string_view home) {
    const std::vector<std::string> list = entries(home);
    // entries() gives either none or exactly two.
    if (list.size() != 2) {
        return std::nullopt;
    }
    std::map<std::string, std::string> map;
    for (const std::string& entry : list) {
        const std::size_t equals = entry.find('=');
        // The first '=' ends the name; a value never holds one, since isSafeValue refuses it.
        map.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return map;
}

std::optional<std::map<std::string, std::string>> dictionary() {
    return dictionary(homeDirectory());
}

std::optional<std::vector<char*>> ownedCStringVector(std::string_view home) {
    const std::vector<std::string> list = entries(home);
    if (list.empty()) {
        return std::nullopt;
    }
    std::vector<char*> vector;
    // One extra slot holds the terminating null pointer.
    vector.reserve(list.size() + 1);
    for (const std::string& entry : list) {
        char* copy = ::strdup(entry.c_str());
        if (copy == nullptr) {
            // Releases the copies made so far before giving up.
            freeOwnedCStringVector(vector);
            return std::nullopt;
        }
        vector.push_back(copy);
    }
    vector.push_back(nullptr);
    return vector;
}

std::optional<std::vector<char*>> ownedCStringVector() {
    return ownedCStringVector(homeDirectory());
}

void freeOwnedCStringVector(std::vector<char*>& vector) {
    // free on the null terminator does nothing.
    for (char* slot : vector) {
        std::free(slot);
    }
    vector.clear();
}

}  // namespace quillmar::VaultChildEnvironment
