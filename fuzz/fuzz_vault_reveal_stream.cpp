// What a reveal child sends back, as arbitrary bytes through a real pipe: the parent reads the
// 32-byte echo, then the secret to end of file. Whatever the bytes and however the writes are
// cut, the echo is exactly the first 32 bytes or nothing (when fewer came), and the secret is
// exactly the rest or nothing (when it is longer than the limit); the echo matches the
// capability exactly when those bytes are the capability.
//
// Input: one byte that sets the size of the writes the child makes (1 to 16,321 bytes each),
// then the stream itself. Reaching the secret's limit takes a larger -max_len than libFuzzer's
// default, which the target sets for itself.

#include "fuzz/fuzz_support.h"
#include "process/child_process.h"
#include "vault/vault_reveal_exchange.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using quillmar::fuzzing::require;
namespace Exchange = quillmar::VaultRevealExchange;

constexpr std::string_view kCapability = "0123456789abcdef0123456789ABCDEF";
// Far beyond any deadline a pipe written by a live thread needs; a read that waits this long is
// itself the fault.
constexpr double kDeadlineSeconds = 5.0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static_assert(1 + Exchange::capabilityBytes + Exchange::maximumSecretBytes < 16384);
    quillmar::fuzzing::addDefaultFlag(argc, argv, "-max_len=16384");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t writeSize = 1 + std::size_t{data[0]} * 64;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return 0;
    }
    std::thread child([fd = fds[1], stream, writeSize] {
        quillmar::ScopedSigpipeBlock sigpipeBlock;
        for (std::size_t at = 0; at < stream.size();) {
            const ssize_t n =
                ::write(fd, stream.data() + at, std::min(writeSize, stream.size() - at));
            if (n <= 0) {
                sigpipeBlock.noteRaised();
                break;
            }
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });

    const std::optional<quillmar::VaultSecretBuffer> echo =
        Exchange::readVaultFD(fds[0], Exchange::capabilityBytes, kDeadlineSeconds);
    std::optional<quillmar::VaultSecretBuffer> secret;
    if (echo) {
        secret =
            Exchange::readVaultFDUntilEOF(fds[0], Exchange::maximumSecretBytes, kDeadlineSeconds);
    }
    ::close(fds[0]);  // a writer still going then meets EPIPE, and stops
    child.join();

    require(echo.has_value() == (stream.size() >= Exchange::capabilityBytes));
    if (!echo) {
        return 0;
    }
    require(echo->view() == stream.substr(0, Exchange::capabilityBytes));
    require(echo->equalsInConstantTime(kCapability) ==
            (stream.substr(0, Exchange::capabilityBytes) == kCapability));

    const std::string_view rest = stream.substr(Exchange::capabilityBytes);
    require(secret.has_value() == (rest.size() <= Exchange::maximumSecretBytes));
    if (secret) {
        require(secret->view() == rest);
    }
    return 0;
}
