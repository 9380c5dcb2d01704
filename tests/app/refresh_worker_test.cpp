// The refresh worker against the development control tool: status commands run a few at a time
// yet the rows keep list order, and a cancelled refresh stops its command at once.

#include "app/refresh_worker.h"
#include "process/cancellation_token.h"
#include "tests/support/control_tool.h"
#include "tests/support/spawned_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace quillmar {
namespace {

class RefreshWorker : public ::testing::Test {
  protected:
    // HOME is set to the test's temporary directory, the same one the control-tool helpers
    // receive, so tests do not share control-tool state. Node is looked for in /usr/bin first,
    // then in /usr/local/bin.
    void SetUp() override {
        ::setenv("HOME", home_.str().c_str(), 1);
        paths_ = {"/usr/bin/node", testing::controlToolPath()};
        if (!std::filesystem::exists(paths_.nodePath)) {
            paths_.nodePath = "/usr/local/bin/node";
        }
    }
    ProcessResult control(const std::vector<std::string>& words) {
        return testing::controlTool(home_.str(), words);
    }

    testing::TemporaryDirectory home_;
    ExecPaths paths_;
};

std::vector<std::string> idsOf(const std::vector<QuillmarRealm>& rows) {
    std::vector<std::string> ids;
    for (const QuillmarRealm& row : rows) {
        ids.push_back(row.realmId);
    }
    return ids;
}

TEST_F(RefreshWorker, ParallelStatusesKeepListOrderAndAgreeWithOneAtATime) {
    control({"dev", "wait-human", "archives", "captcha"});
    // A parallelism of one gives the reference result. At least five rows are required, more than
    // the four workers used below, so completion order can differ from list order.
    const RefreshOutcome serial = runRefreshWorker(paths_, {}, 1);
    ASSERT_TRUE(serial.rows.has_value());
    ASSERT_GE(serial.rows->size(), 5u);
    // The first status answers last: the others finish before it.
    control({"dev", "delay-next", "1", "700", "--only", "status"});
    const RefreshOutcome parallel = runRefreshWorker(paths_, {}, 4);
    ASSERT_TRUE(parallel.rows.has_value());
    // Ids are compared first, so an ordering mismatch shows up as a short list of ids before the
    // full rows are compared.
    EXPECT_EQ(idsOf(*parallel.rows), idsOf(*serial.rows));
    EXPECT_EQ(*parallel.rows, *serial.rows);
    EXPECT_LE(statusCommandParallelism(), kMaxParallelStatusCommands);
    EXPECT_GE(statusCommandParallelism(), 1u);
}

TEST_F(RefreshWorker, CancelledRefreshStopsItsCommandAndGivesNoRows) {
    // Only the list command is delayed, by 60000 ms, far beyond the five-second bound checked
    // after cancelling.
    control({"dev", "delay-next", "1", "60000", "--only", "list"});
    CancellationToken token;
    ChildCancellation cancellation;
    cancellation.token = &token;
    RefreshOutcome outcome;
    // runRefreshWorker blocks until its command ends or the token is cancelled, so it runs on its
    // own thread. outcome is read only after join.
    std::thread worker([&] { outcome = runRefreshWorker(paths_, cancellation); });
    // Cancel once the slow list is really running: a cancel before it started would prove nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool listStarted = false;
    // The loop ends either once the control tool has recorded a received command or after 20 s,
    // and listStarted keeps which of the two ended it.
    while (!(listStarted = !testing::receivedCommands(home_.str()).empty()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto cancelledAt = std::chrono::steady_clock::now();
    token.cancel();
    worker.join();
    ASSERT_TRUE(listStarted) << "the list command never started";
    // Timing from the cancel rather than from the start measures only how fast the running command
    // is stopped.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(5))
        << "the 60-second list was not stopped";
    // The cancelled list reports status -1, and no rows are built from it.
    EXPECT_EQ(outcome.listResult.status, -1);
    EXPECT_FALSE(outcome.rows.has_value());
}

TEST(RetryBackoff, DoublesUpToTheRefreshIntervalAndStartsOverAfterReset) {
    RetryBackoff backoff;
    std::vector<int> delays;
    // Six draws show the delay doubling from 1000 ms until the cap. 8000 doubled would be 16000,
    // which is cut to 10000, and the delay then stays at 10000.
    for (int i = 0; i < 6; ++i) {
        delays.push_back(backoff.nextDelayMs());
    }
    EXPECT_EQ(delays, (std::vector<int>{1000, 2000, 4000, 8000, 10000, 10000}));
    // After reset, the sequence starts over at its first delay.
    backoff.reset();
    EXPECT_EQ(backoff.nextDelayMs(), 1000);
}

}  // namespace
}  // namespace quillmar
