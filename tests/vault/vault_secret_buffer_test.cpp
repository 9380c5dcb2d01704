// Secret buffers must leave no secret byte in memory they give back. To see that, this suite
// replaces the global operator new and delete (array and scalar): every block carries its size in
// a small header, and each block is inspected just before it goes back to malloc.

#include "vault/vault_secret_buffer.h"
#include "vault/vault_gui_contract.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr std::size_t kHeader = 16;  // keeps the default new alignment

// What the replaced delete saw. Written only inside delete, read by the tests; the suite runs on
// one thread.
struct FreedBlocks {
    // One block to watch: was it freed, and did it hold only zeros then?
    const void* watched = nullptr;
    bool watchedFreed = false;
    bool watchedAllZero = false;
    // While scanning: did any freed block contain one of the markers?
    bool scanning = false;
    std::string_view markers[3];
    bool markerSeen = false;
};
FreedBlocks freedBlocks;

void* allocate(std::size_t size) {
    void* base = std::malloc(size + kHeader);
    if (base == nullptr) {
        return nullptr;
    }
    std::memcpy(base, &size, sizeof size);
    return static_cast<char*>(base) + kHeader;
}

void inspectAndFree(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    char* base = static_cast<char*>(block) - kHeader;
    std::size_t size;
    std::memcpy(&size, base, sizeof size);
    const auto* bytes = static_cast<const char*>(block);
    if (block == freedBlocks.watched) {
        freedBlocks.watchedFreed = true;
        freedBlocks.watchedAllZero = true;
        for (std::size_t i = 0; i < size; ++i) {
            freedBlocks.watchedAllZero = freedBlocks.watchedAllZero && bytes[i] == 0;
        }
    }
    if (freedBlocks.scanning) {
        for (const std::string_view marker : freedBlocks.markers) {
            if (!marker.empty() && ::memmem(bytes, size, marker.data(), marker.size()) != nullptr) {
                freedBlocks.markerSeen = true;
            }
        }
    }
    std::free(base);
}

void* allocateOrThrow(std::size_t size) {
    void* block = allocate(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    inspectAndFree(block);
}
void operator delete[](void* block) noexcept {
    inspectAndFree(block);
}
void operator delete(void* block, std::size_t) noexcept {
    inspectAndFree(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    inspectAndFree(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    inspectAndFree(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    inspectAndFree(block);
}

namespace quillmar {
namespace {

// Watches the block `buffer` holds now; the verdict is read after the code under test ran.
void watch(const void* block) {
    freedBlocks.watched = block;
    freedBlocks.watchedFreed = false;
    freedBlocks.watchedAllZero = false;
}

::testing::AssertionResult watchedBlockWasFreedAsZeros() {
    freedBlocks.watched = nullptr;
    if (!freedBlocks.watchedFreed) {
        return ::testing::AssertionFailure() << "the block was not freed";
    }
    if (!freedBlocks.watchedAllZero) {
        return ::testing::AssertionFailure() << "the block still held secret bytes when freed";
    }
    return ::testing::AssertionSuccess();
}

constexpr std::string_view kSecret = "correct horse battery staple: 40 bytes.!";
static_assert(kSecret.size() == 40);

TEST(VaultSecretBuffer, ZeroWipesTheStorageBeforeFreeingIt) {
    VaultSecretBuffer buffer(kSecret.substr(0, 40));
    ASSERT_EQ(buffer.size(), 40u);
    watch(buffer.data());
    buffer.zero();
    EXPECT_TRUE(watchedBlockWasFreedAsZeros());
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.view(), "");
    buffer.zero();  // nothing left to wipe
    EXPECT_TRUE(buffer.empty());
}

// Growing moves the bytes to a larger block: the one left behind is wiped before it is freed.
TEST(VaultSecretBuffer, StorageLeftBehindByGrowthIsWiped) {
    VaultSecretBuffer buffer(kSecret.substr(0, 16));
    ASSERT_EQ(buffer.capacity(), 16u);
    watch(buffer.data());
    buffer.append(kSecret.substr(16));
    EXPECT_TRUE(watchedBlockWasFreedAsZeros());
    EXPECT_EQ(buffer.view(), kSecret);

    watch(buffer.data());
    buffer.reserve(4096);
    EXPECT_TRUE(watchedBlockWasFreedAsZeros());
    EXPECT_EQ(buffer.view(), kSecret);
}

TEST(VaultSecretBuffer, ReleaseAndAssignmentWipeTheBytesTheyDrop) {
    {
        VaultSecretBuffer buffer(kSecret);
        watch(buffer.data());
    }
    EXPECT_TRUE(watchedBlockWasFreedAsZeros()) << "on destruction";

    VaultSecretBuffer target(kSecret);
    VaultSecretBuffer source("new secret");
    watch(target.data());
    target = std::move(source);
    EXPECT_TRUE(watchedBlockWasFreedAsZeros()) << "on assignment over it";
    EXPECT_EQ(target.view(), "new secret");
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty

    // Moving hands the same block over: nothing is copied, nothing freed.
    watch(target.data());
    VaultSecretBuffer moved(std::move(target));
    EXPECT_FALSE(freedBlocks.watchedFreed);
    EXPECT_EQ(moved.data(), freedBlocks.watched);
    freedBlocks.watched = nullptr;
}

TEST(VaultSecretBuffer, TruncateWipesTheCutOffBytesAtOnce) {
    VaultSecretBuffer buffer(kSecret);
    buffer.truncate(7);
    EXPECT_EQ(buffer.view(), kSecret.substr(0, 7));
    const std::string_view rest(buffer.data() + 7, kSecret.size() - 7);
    EXPECT_EQ(rest, std::string(kSecret.size() - 7, '\0'));
}

TEST(VaultSecretBuffer, AdoptingAStringWipesTheWholeString) {
    std::string text(100, 'S');
    text.resize(10);  // the bytes beyond the size are still in the block
    const char* block = text.data();
    const std::size_t capacity = text.capacity();
    VaultSecretBuffer buffer = VaultSecretBuffer::adopt(text);
    EXPECT_EQ(buffer.view(), std::string(10, 'S'));
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), block);
    EXPECT_EQ(std::string_view(block, capacity), std::string(capacity, '\0'));
}

TEST(VaultSecretBufferCleanup, WipesAPresentBufferAndIgnoresAnAbsentOne) {
    std::optional<VaultSecretBuffer> stale(std::in_place, kSecret);
    watch(stale->data());
    VaultSecretBufferCleanup::discardStale(stale);
    EXPECT_TRUE(watchedBlockWasFreedAsZeros());
    EXPECT_TRUE(stale.has_value() && stale->empty());

    VaultSecretBuffer revealed(kSecret);
    watch(revealed.data());
    VaultSecretBufferCleanup::purge(&revealed);
    EXPECT_TRUE(watchedBlockWasFreedAsZeros());
    EXPECT_TRUE(revealed.empty());

    std::optional<VaultSecretBuffer> none;
    VaultSecretBufferCleanup::discardStale(none);
    VaultSecretBufferCleanup::purge(none);
    VaultSecretBufferCleanup::discardStale(nullptr);
    VaultSecretBufferCleanup::purge(nullptr);
    EXPECT_FALSE(none.has_value());
}

// Building a payload or a reveal request grows buffers and refuses inputs halfway; neither may
// leave a password, a seed or the capability in memory given back, nor make a copy of one that
// is freed unwiped.
TEST(VaultSecretBufferPayloads, NoFreedBlockEverHoldsASecret) {
    const std::string password = "Password-Marker-" + std::string(300, 'p');
    const std::string totp = "Totp-Marker-" + std::string(100, 't');
    const std::string capability = "Capability-Marker-0123456789abcd";
    ASSERT_EQ(capability.size(), 32u);
    freedBlocks.markers[0] = "Password-Marker-";
    freedBlocks.markers[1] = "Totp-Marker-";
    freedBlocks.markers[2] = "Capability-Marker-";
    // The scan does see a copy that is freed as it is.
    freedBlocks.scanning = true;
    { const std::string copy = password; }
    freedBlocks.scanning = false;
    ASSERT_TRUE(freedBlocks.markerSeen);

    freedBlocks.markerSeen = false;
    bool built[5] = {};

    freedBlocks.scanning = true;
    {
        namespace Contract = VaultGUIContract;
        auto add = Contract::makeCredentialMutationBuffer({.add = true,
                                                           .account = "crm-1",
                                                           .origin = " https://crm.example.com ",
                                                           .username = "alice",
                                                           .password = password,
                                                           .totp = totp});
        auto update = Contract::makeCredentialMutationBuffer({.account = "crm-1",
                                                              .origin = "b.example",
                                                              .username = "",
                                                              .password = password,
                                                              .totp = totp,
                                                              .initialUsername = "bob",
                                                              .initialOrigin = "a.example"});
        auto item = Contract::makeItemMutationBuffer({.password = password, .totp = totp});
        // Refused after the password was written: what was written is wiped.
        auto refused = Contract::makeItemMutationBuffer({.password = password, .totp = "\xFF"});
        auto request =
            Contract::makeCredentialRevealRequest("r1", "2024-05-01T10:00:00Z", "acc", capability);
        built[0] = add.has_value();
        built[1] = update.has_value();
        built[2] = item.has_value();
        built[3] = !refused.has_value();
        built[4] = request.has_value();
    }
    freedBlocks.scanning = false;

    EXPECT_FALSE(freedBlocks.markerSeen);
    for (bool ok : built) {
        EXPECT_TRUE(ok);
    }
}

}  // namespace
}  // namespace quillmar
