// A child for the vault runner's tests, started as the runner starts the control tool:
// `vault_test_child <mode> [words...]` with only HOME and PATH in its environment. Each mode
// plays one well-behaved or broken tool.
//
// Plain commands (standard streams):
//   print-env            prints its environment, one entry per line
//   write <n>            writes n bytes of 'o' to standard output
//   count-stdin          reads standard input to its end and prints how many bytes came
//   ignore-term          ignores SIGTERM and sleeps
//
// Reveal modes (`vault_test_child <mode> vault-private-reveal`, descriptors 0-5 as planned): it
// reads the request, takes its last 32 bytes as the capability, and writes whatever arrived on
// descriptor 5 to $HOME/ack, so a test can tell whether an acknowledgement was ever sent.
//   reveal[:n]           the exchange done right; the secret is a fixed text, or n bytes
//   describe             the exchange done right; the secret describes descriptors 0 to 4095
//                        ("fd:access:kind" each) and then the environment
//   short-echo           31 echo bytes, then descriptor 4 closed
//   wrong-echo           32 echo bytes, one of them changed
//   no-echo              writes no echo
//   no-ack-wait          closes descriptor 5 unread, then echoes and writes the secret
//   exit-1               the exchange done right, then exit status 1
//   keep-secret-open     writes the secret but never closes descriptor 3
//   linger               the exchange done right, then does not exit
//   stubborn             ignores SIGTERM, writes no echo, never reads anything more

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>

extern char** environ;

namespace {

constexpr const char* kDefaultSecret = "correct horse battery staple";

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string readAll(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

void sleepLong() {
    for (int i = 0; i < 600; ++i) {
        ::usleep(100000);
    }
}

std::string environmentText() {
    std::string text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        text += *entry;
        text += '\n';
    }
    return text;
}

std::string describeDescriptors() {
    struct stat null {};
    ::stat("/dev/null", &null);
    std::string text;
    for (int fd = 0; fd < 4096; ++fd) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0) {
            continue;
        }
        struct stat st {};
        ::fstat(fd, &st);
        const int access = flags & O_ACCMODE;
        const char* mode = access == O_RDONLY ? "r" : access == O_WRONLY ? "w" : "rw";
        const char* kind = S_ISFIFO(st.st_mode)                                ? "pipe"
                           : S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev ? "null"
                                                                               : "other";
        text += (text.empty() ? "" : " ") + std::to_string(fd) + ":" + mode + ":" + kind;
    }
    return text + "\n";
}

void recordAcknowledgement() {
    const std::string received = readAll(5);
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        return;
    }
    const std::string path = std::string(home) + "/ack";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeAll(fd, received);
        ::close(fd);
    }
}

int reveal(const std::string& mode) {
    const std::string description = describeDescriptors() + environmentText();
    // The parent closes its ends before it stops us: finish the record before SIGTERM lands.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (mode != "keep-secret-open" && mode != "linger") {
        sigprocmask(SIG_BLOCK, &term, nullptr);
    }
    if (mode == "stubborn") {
        std::signal(SIGTERM, SIG_IGN);
        sleepLong();
        return 0;
    }

    const std::string request = readAll(0);
    std::string capability = request.size() >= 32 ? request.substr(request.size() - 32) : "";
    if (mode == "no-ack-wait") {
        ::close(5);
    }
    if (mode == "short-echo") {
        writeAll(4, capability.substr(0, 31));
        ::close(4);
        recordAcknowledgement();
        return 0;
    }
    if (mode == "wrong-echo") {
        capability[7] = static_cast<char>(capability[7] ^ 0x01);
    }
    // Without an echo, descriptor 4 stays open: the parent must give up on its deadline.
    if (mode != "no-echo") {
        writeAll(4, capability);
        ::close(4);
    }
    if (mode == "wrong-echo" || mode == "no-echo") {
        recordAcknowledgement();
        return 0;
    }
    if (mode != "no-ack-wait") {
        recordAcknowledgement();
    }

    std::string secret = kDefaultSecret;
    if (mode.rfind("reveal:", 0) == 0) {
        secret.assign(std::strtoul(mode.c_str() + 7, nullptr, 10), 'p');
    } else if (mode == "describe") {
        secret = description;
    }
    writeAll(3, secret);
    if (mode == "keep-secret-open") {
        sleepLong();
        return 0;
    }
    ::close(3);
    if (mode == "linger") {
        sleepLong();
    }
    return mode == "exit-1" ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "print-env") {
        return writeAll(1, environmentText()) ? 0 : 1;
    }
    if (mode == "write" && argc == 3) {
        return writeAll(1, std::string(std::strtoul(argv[2], nullptr, 10), 'o')) ? 0 : 1;
    }
    if (mode == "count-stdin") {
        return writeAll(1, std::to_string(readAll(0).size())) ? 0 : 1;
    }
    if (mode == "ignore-term") {
        std::signal(SIGTERM, SIG_IGN);
        sleepLong();
        return 0;
    }
    if (argc == 3 && std::string(argv[2]) == "vault-private-reveal") {
        return reveal(mode);
    }
    return 2;
}
