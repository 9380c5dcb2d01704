// VaultCommandRunner::run against real children: the test child and the control tool.

#include "vault/vault_command_runner.h"
#include "model/gui_model.h"
#include "process/cancellation_token.h"
#include "tests/vault/vault_child_fixture.h"
#include "vault/vault_gui_contract.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quillmar {
namespace {

using testing::secondsSince;
using Clock = testing::Clock;
namespace Runner = VaultCommandRunner;

class VaultRun : public testing::VaultChildTest {
  protected:
    // Wraps Runner::run with the list output limit and no cancellation token. Each test then
    // varies only the input buffer, whether standard output is kept, and the timeout, which
    // defaults to 15 seconds.
    static BoundedVaultProcessResult run(const VaultCommandPaths& paths,
                                         const std::vector<std::string>& arguments,
                                         const VaultSecretBuffer* input = nullptr,
                                         bool capture = true, double timeout = 15.0) {
        return Runner::run(paths, arguments,
                           {.input = input,
                            .captureOutput = capture,
                            .outputLimit = Runner::listOutputLimit,
                            .timeoutSeconds = timeout,
                            .cancellation = {}});
    }
    // Runs the system shell with "-c", so the single argument each test passes becomes the script.
    static VaultCommandPaths shell() { return {"/bin/sh", "-c"}; }
};

TEST_F(VaultRun, KeepsExactlyTheLimitAndFlagsOneByteMore) {
    struct Case {
        std::size_t written;
        std::size_t kept;
        bool exceeded;
    };
    // The cases assume Runner::listOutputLimit is 524288 bytes: nothing written, exactly the
    // limit, one byte past it, and three times it. Each keeps at most 524288 bytes, and only the
    // last two raise the overflow flag.
    for (const Case c : {Case{0, 0, false}, Case{524288, 524288, false}, Case{524289, 524288, true},
                         Case{3 * 524288, 524288, true}}) {
        // The "write" test child prints as many 'o' bytes as its argument says. The status stays 0
        // even after the runner stops keeping output.
        const BoundedVaultProcessResult r = run(testChild("write"), {std::to_string(c.written)});
        EXPECT_EQ(r.status, 0) << c.written;
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.outputLimitExceeded, c.exceeded) << c.written;
        // The kept prefix is compared byte for byte, so dropping the whole output on overflow
        // would not pass.
        EXPECT_EQ(r.output.view(), std::string(c.kept, 'o')) << c.written;
    }
}

TEST_F(VaultRun, StandardErrorIsDroppedAndUncapturedOutputIsNotKept) {
    // Writes one line to standard output and one to standard error, then exits with 3, so the
    // status shows the script ran to its end.
    const std::vector<std::string> script = {"echo listed; echo 'tool complaint' >&2; exit 3"};
    const BoundedVaultProcessResult captured = run(shell(), script, nullptr, true);
    EXPECT_EQ(captured.status, 3);
    EXPECT_EQ(captured.output.view(), "listed\n");

    // With capture off, as for a mutation, the same script still reports its status but keeps no
    // output and raises no overflow flag.
    const BoundedVaultProcessResult mutation = run(shell(), script, nullptr, false);
    EXPECT_EQ(mutation.status, 3);
    EXPECT_TRUE(mutation.output.empty());
    EXPECT_FALSE(mutation.outputLimitExceeded);
    // Neither run keeps any standard error, since the helper never asks for mutation options.
    EXPECT_TRUE(captured.errorText.empty());
    EXPECT_TRUE(mutation.errorText.empty());
}

// A mutation's refusal is shown to the user: a little of its standard error is kept, every echo
// of the payload masked, then cleaned like any error text of the tool.
TEST_F(VaultRun, AMutationKeepsALittleOfItsStandardErrorMaskedAndCleaned) {
    const VaultSecretBuffer payload(std::string_view(R"({"password":"s3cret-du-coffre"})"));
    // A 64-character hexadecimal run, which the expected text shows replaced by "***".
    const std::string hex(64, 'a');
    struct Case {
        const char* what;
        std::string script;
        const VaultSecretBuffer* input;
        std::string errorText;
    };
    const Case cases[] = {
        {"refusal", "echo 'a credential already exists' >&2; exit 1", nullptr,
         "a credential already exists"},
        {"token masked", "echo \"jeton " + hex + "\" >&2; exit 1", nullptr, "jeton ***"},
        {"payload echoed", "cat >&2; echo ' refused' >&2; exit 1", &payload, "*** refused"},
        {"no text", "exit 1", &payload, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // mutationOptions feeds the case's input as standard input and keeps a cleaned excerpt of
        // standard error; only the status and that text are checked.
        const BoundedVaultProcessResult r =
            Runner::run(shell(), {c.script}, Runner::mutationOptions(c.input));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errorText, c.errorText);
    }
    // A flood is read to the end and cut: the child is never blocked, the text stays short.
    const BoundedVaultProcessResult flood =
        Runner::run(shell(), {"head -c 300000 /dev/zero | tr '\\0' x >&2; exit 1"},
                    Runner::mutationOptions(nullptr));
    // 300000 bytes on standard error still give the child's own status, and a kept text under 1100
    // bytes that ends with the truncation marker.
    EXPECT_EQ(flood.status, 1);
    EXPECT_LT(flood.errorText.size(), 1100u);
    EXPECT_TRUE(flood.errorText.ends_with("[truncated]")) << flood.errorText.substr(0, 40);
}

TEST_F(VaultRun, StandardInputIsThePayloadOrEmptyOrTheNullDevice) {
    // The 21 bytes of this JSON text are the count the child is expected to print.
    const VaultSecretBuffer payload(std::string_view(R"({"password":"s3cret"})"));
    const VaultSecretBuffer empty;
    struct Case {
        const VaultSecretBuffer* input;
        const char* counted;
    };
    for (const Case c : {Case{&payload, "21"}, Case{&empty, "0"}, Case{nullptr, "0"}}) {
        const auto start = Clock::now();
        // The count-stdin child prints how many bytes it read before end of input, so it finishes
        // only once its standard input is closed.
        const BoundedVaultProcessResult r = run(testChild("count-stdin"), {"x"}, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output.view(), c.counted);
        // Five seconds is far below the 15-second timeout, so a child left waiting on an open
        // input is caught here rather than by the timeout.
        EXPECT_LT(secondsSince(start), 5.0) << "standard input was not closed";
    }
    EXPECT_EQ(payload.view(), R"({"password":"s3cret"})") << "the caller keeps its payload";
}

TEST_F(VaultRun, EnvironmentIsExactlyHomeAndTheFixedPath) {
    const BoundedVaultProcessResult r = run(testChild("print-env"), {"x"});
    EXPECT_EQ(r.status, 0);
    // The child prints its whole environment, so any variable inherited from the test process
    // would break this exact comparison.
    EXPECT_EQ(r.output.view(), "HOME=" + home() + "\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n");
}

TEST_F(VaultRun, NothingStartsWithoutAUsableHomeOrExecutable) {
    const std::filesystem::path marker = std::filesystem::path(home()) / "started";
    const std::vector<std::string> touch = {"touch " + marker.string()};

    ::setenv("HOME", "/tmp/a=b", 1);
    // HOME was just set to a path holding '=', which the runner is expected to refuse before
    // starting anything.
    const BoundedVaultProcessResult noHome = run(shell(), touch);
    ::setenv("HOME", home().c_str(), 1);
    // HOME is restored first, so this run can fail only because the executable is missing.
    const BoundedVaultProcessResult noNode = run({home() + "/missing-node", "-c"}, touch);

    for (const BoundedVaultProcessResult* r : {&noHome, &noNode}) {
        EXPECT_EQ(r->status, -1);
        EXPECT_FALSE(r->timedOut);
        EXPECT_FALSE(r->outputLimitExceeded);
        EXPECT_TRUE(r->output.empty());
    }
    // The marker's absence shows that no shell ran in either case.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(VaultRun, TimeOutStopsTheChildAndKeepsItsRealStatus) {
    // A polite child leaves on SIGTERM; a stubborn one needs the SIGKILL one second later.
    struct Case {
        VaultCommandPaths paths;
        std::vector<std::string> arguments;
        int status;
        double minSeconds;
        double maxSeconds;
    };
    // The first script replaces the shell with sleep through exec, so SIGTERM reaches sleep
    // itself. The windows put the first run just past the 0.5-second timeout and the second no
    // sooner than 1.5 seconds.
    const Case cases[] = {
        {shell(), {"echo partial; exec sleep 30"}, SIGTERM, 0.5, 1.4},
        {testChild("ignore-term"), {"x"}, SIGKILL, 1.5, 3.4},
    };
    for (const Case& c : cases) {
        const auto start = Clock::now();
        const BoundedVaultProcessResult r = run(c.paths, c.arguments, nullptr, true, 0.5);
        const double took = secondsSince(start);
        EXPECT_TRUE(r.timedOut);
        // The status is the number of the signal that ended the child.
        EXPECT_EQ(r.status, c.status);
        // The "partial" line printed before sleeping is not kept: a run that timed out returns no
        // output.
        EXPECT_TRUE(r.output.empty());
        EXPECT_GE(took, c.minSeconds);
        EXPECT_LT(took, c.maxSeconds);
    }
}

// The status alone cannot tell an exit code from a signal number; the termination can, and only
// a child that left by itself with 0 has succeeded.
TEST_F(VaultRun, TerminationTellsAnExitCodeFromTheSignalOfTheSameNumber) {
    struct Case {
        std::string script;
        VaultChildTermination termination;
        bool succeeded;
    };
    // "exit 15" and "kill -TERM $$" both give status 15, since SIGTERM is signal 15; only the
    // termination field tells them apart.
    const Case cases[] = {
        {"exit 0", VaultChildTermination::exited, true},
        {"exit 15", VaultChildTermination::exited, false},
        {"kill -TERM $$", VaultChildTermination::signaled, false},
    };
    for (const Case& c : cases) {
        const BoundedVaultProcessResult r = run(shell(), {c.script}, nullptr, false);
        EXPECT_EQ(r.termination, c.termination) << c.script;
        EXPECT_EQ(r.status, c.succeeded ? 0 : 15) << c.script;
        EXPECT_EQ(r.succeeded(), c.succeeded) << c.script;
    }
}

TEST_F(VaultRun, ChildThatDoesNotTakeItsInputIsAFailedRunNotASignal) {
    // One mebibyte of payload, more than a pipe usually buffers, so writing it cannot finish
    // before the child reads.
    const VaultSecretBuffer big(std::string(1 << 20, 'x'));
    // Leaves at once with its own status; closes its input and stays, and is stopped.
    const BoundedVaultProcessResult gone = run(shell(), {"exit 3"}, &big, false);
    EXPECT_EQ(gone.status, 3);
    const auto start = Clock::now();
    // This child closes its input and sleeps. The run is expected to stop it with SIGTERM well
    // within the 15-second timeout, without reporting a timeout.
    const BoundedVaultProcessResult stays = run(shell(), {"exec 0<&-; exec sleep 30"}, &big, false);
    EXPECT_EQ(stays.status, SIGTERM);
    EXPECT_FALSE(stays.timedOut);
    EXPECT_LT(secondsSince(start), 5.0);
}

TEST_F(VaultRun, CancellationStopsTheRunEarly) {
    const CancellationToken token;
    std::thread canceller([&token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        token.cancel();
    });
    const auto start = Clock::now();
    const BoundedVaultProcessResult r =
        Runner::run(shell(), {"exec sleep 30"}, Runner::listOptions({&token, 0.0, 0.5}));
    // Joined before the checks, so the thread is done with the token that lives in this frame.
    canceller.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.status, 0);
    EXPECT_LT(secondsSince(start), 3.0);
}

TEST_F(VaultRun, ListsAndMutatesThroughTheControlTool) {
    // The tool finds its state through HOME alone, and what it prints is what the parser reads.
    const BoundedVaultProcessResult realms = run(controlTool(), {"realms", "list", "--json"});
    ASSERT_EQ(realms.status, 0);
    // The strict parser must accept the tool's raw output. The first realm supplies the id and
    // creation stamp that the credential commands need.
    const auto parsed = GuiModel::parseRealmsListStrict(realms.output.view());
    ASSERT_TRUE(parsed.has_value());
    ASSERT_FALSE(parsed->empty());
    const QuillmarRealm& realm = parsed->front();

    // The builder returns nothing when it refuses a field, hence the check before dereferencing.
    std::optional<VaultSecretBuffer> payload = VaultGUIContract::makeCredentialMutationBuffer(
        {.add = true, .account = "new-one", .origin = "https://example.com", .password = "pw"});
    ASSERT_TRUE(payload.has_value());
    const BoundedVaultProcessResult added =
        run(controlTool(), VaultGUIContract::credentialAddArguments(realm.realmId, realm.createdAt),
            &*payload, false);
    EXPECT_EQ(added.status, 0);
    EXPECT_FALSE(added.timedOut);

    const BoundedVaultProcessResult listed = run(
        controlTool(), VaultGUIContract::credentialListArguments(realm.realmId, realm.createdAt));
    EXPECT_EQ(listed.status, 0);
    // The new account is looked for as a quoted JSON string in the raw list output.
    EXPECT_NE(listed.output.view().find("\"new-one\""), std::string_view::npos);
}

}  // namespace
}  // namespace quillmar
