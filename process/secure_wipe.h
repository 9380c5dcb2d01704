#pragma once

// Overwrites a secret held in a std::string before it is released. explicit_bzero is not
// optimised away, unlike a memset on memory that is about to be freed.

#include <string>

#include <string.h>

namespace quillmar {

// The whole buffer is overwritten, not only the current text: a string that was shortened or
// moved from (short strings live inside the object) still holds old bytes beyond its size.
inline void secureWipe(std::string& secret) {
    secret.resize(secret.capacity());
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// A secret text that wipes itself when its last owner lets go.
struct SecretText {
    std::string value;
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { secureWipe(value); }
};

}  // namespace quillmar
