#pragma once

// SecretBytes: the one owner of secret bytes (a pairing ticket, a password payload, a revealed
// password, captured output that may echo a secret). Move-only, so there is never a second copy to
// forget; every byte it ever held is overwritten with zeros before its storage is released, also
// when it grows (the old storage is wiped before it is freed) and when it is assigned over.
// No Qt: callable from any thread; not synchronised (one owner at a time).

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar {

class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::string_view bytes);
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    // Takes the bytes of `text` and wipes `text` (its whole allocation, not only its size).
    static SecretBytes adopt(std::string& text);

    const char* data() const { return data_; }
    char* data() { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    // A view for reading in place (writing to a pipe, decoding once, comparing); never keep it.
    std::string_view view() const { return {data_ == nullptr ? "" : data_, size_}; }

    void append(std::string_view bytes);
    void append(char byte) { append(std::string_view(&byte, 1)); }
    // Makes room for at least `bytes` in total without reallocating later (old storage is wiped).
    void reserve(std::size_t bytes);
    // Shortens to `bytes`; the bytes cut off are wiped at once.
    void truncate(std::size_t bytes);

    // Overwrites every byte with zero and empties the buffer, releasing its storage.
    void zero();

    // Constant-time equality of contents (the time depends on the sizes only).
    bool equalsInConstantTime(std::string_view other) const;

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Overwrites a std::string's whole allocation and empties it. For the copies that a library
// forces on us (a QString converted to UTF-8, a JSON serialiser's output).
void secureWipe(std::string& text);

}  // namespace quillmar
