/*
 * Exercises a record of owned file descriptors. adopt takes a descriptor into the record, close
 * closes one only if it is recorded, and closeAll empties the record before closing each entry.
 * Closing goes through an operation given at construction, or through a default that closes the
 * real descriptor. Destroying the record closes nothing.
 */
#include "vault/vault_descriptor_ownership.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quillmar {
namespace {

struct RecordingOwnership {
    std::vector<int> closed;
    // Declared after closed, so the vector exists before the close operation can append to it.
    VaultDescriptorOwnership ownership{[this](int fd) { closed.push_back(fd); }};
};

TEST(VaultDescriptorOwnership, ClosesOnlyWhatItOwnsAndEachOnce) {
    RecordingOwnership r;
    // Negative descriptors and repeats are refused, while descriptor 0 is accepted.
    EXPECT_FALSE(r.ownership.adopt(-1));
    EXPECT_EQ(r.ownership.count(), 0u);
    EXPECT_TRUE(r.ownership.adopt(40));
    EXPECT_FALSE(r.ownership.adopt(40));
    EXPECT_EQ(r.ownership.count(), 1u);

    EXPECT_FALSE(r.ownership.close(41));
    EXPECT_TRUE(r.closed.empty());

    EXPECT_TRUE(r.ownership.adopt(41));
    EXPECT_TRUE(r.ownership.adopt(0));
    EXPECT_TRUE(r.ownership.close(40));
    EXPECT_FALSE(r.ownership.close(40));
    EXPECT_EQ(r.closed, std::vector<int>{40});

    r.ownership.closeAll();
    EXPECT_EQ(r.ownership.count(), 0u);
    std::sort(r.closed.begin(), r.closed.end());
    EXPECT_EQ(r.closed, (std::vector<int>{0, 40, 41}));

    r.ownership.closeAll();
    EXPECT_EQ(r.closed.size(), 3u);
}

// A close operation that looks at the record sees it already empty: whatever it triggers, no
// descriptor can be closed twice through the record.
TEST(VaultDescriptorOwnership, ClosingAllEmptiesTheRecordFirst) {
    std::vector<std::size_t> countsSeen;
    VaultDescriptorOwnership* self = nullptr;
    // self is set after construction because the close operation needs the record's own address;
    // it reports the count seen at each close.
    VaultDescriptorOwnership ownership([&](int) { countsSeen.push_back(self->count()); });
    self = &ownership;
    ownership.adopt(5);
    ownership.adopt(6);
    ownership.closeAll();
    EXPECT_EQ(countsSeen, (std::vector<std::size_t>{0, 0}));
}

bool isOpen(int fd) {
    // F_GETFD returns -1 for a descriptor that is not open.
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(VaultDescriptorOwnership, DefaultCloseClosesRealDescriptorsAndReleaseClosesNothing) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    {
        VaultDescriptorOwnership ownership;
        ownership.adopt(ends[0]);
        ownership.adopt(ends[1]);
    }
    EXPECT_TRUE(isOpen(ends[0]));
    EXPECT_TRUE(isOpen(ends[1]));

    VaultDescriptorOwnership ownership;
    ownership.adopt(ends[0]);
    ownership.adopt(ends[1]);
    EXPECT_TRUE(ownership.close(ends[1]));
    EXPECT_FALSE(isOpen(ends[1]));
    ownership.closeAll();
    EXPECT_FALSE(isOpen(ends[0]));

    // An empty close operation falls back to the default instead of throwing mid-cleanup.
    ASSERT_EQ(::pipe(ends), 0);
    // An empty std::function passed as the close operation.
    VaultDescriptorOwnership fallback{VaultDescriptorOwnership::CloseDescriptor{}};
    fallback.adopt(ends[0]);
    fallback.adopt(ends[1]);
    fallback.closeAll();
    EXPECT_FALSE(isOpen(ends[0]));
    EXPECT_FALSE(isOpen(ends[1]));
}

}  // namespace
}  // namespace quillmar
