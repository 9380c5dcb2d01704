#include "process/secret_bytes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include <string.h>

namespace quillmar {

SecretBytes::SecretBytes(std::string_view bytes) {
    append(bytes);
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        zero();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    zero();
}

SecretBytes SecretBytes::adopt(std::string& text) {
    SecretBytes bytes(text);
    secureWipe(text);
    return bytes;
}

void SecretBytes::reserve(std::size_t bytes) {
    if (bytes <= capacity_) {
        return;
    }
    char* grown = new char[bytes];
    if (size_ > 0) {
        std::memcpy(grown, data_, size_);
    }
    if (data_ != nullptr) {
        // The old storage held the same secret: wipe it before the allocator may hand it out.
        explicit_bzero(data_, capacity_);
        delete[] data_;
    }
    data_ = grown;
    capacity_ = bytes;
}

void SecretBytes::append(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    if (size_ + bytes.size() > capacity_) {
        reserve(std::max(size_ + bytes.size(), capacity_ * 2));
    }
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void SecretBytes::truncate(std::size_t bytes) {
    if (bytes >= size_) {
        return;
    }
    explicit_bzero(data_ + bytes, size_ - bytes);
    size_ = bytes;
}

void SecretBytes::zero() {
    if (data_ != nullptr) {
        explicit_bzero(data_, capacity_);
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

bool SecretBytes::equalsInConstantTime(std::string_view other) const {
    if (other.size() != size_) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < size_; ++i) {
        difference |= static_cast<unsigned char>(data_[i] ^ other[i]);
    }
    return difference == 0;
}

void secureWipe(std::string& text) {
    // The whole buffer, not only the current text: a string that was shortened or moved from
    // (short strings live inside the object) still holds old bytes beyond its size.
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace quillmar
