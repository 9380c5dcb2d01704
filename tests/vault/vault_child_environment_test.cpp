#include "vault/vault_child_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace quillmar {
namespace {

namespace Env = VaultChildEnvironment;
using namespace std::string_literals;

TEST(VaultChildEnvironment, IsExactlyHomeThenTheFixedPath) {
    EXPECT_EQ(Env::entries("/Users/x"),
              (std::vector<std::string>{"HOME=/Users/x", "PATH=/usr/bin:/bin:/usr/sbin:/sbin"}));
    EXPECT_EQ(Env::dictionary("/Users/x"),
              (std::map<std::string, std::string>{{"HOME", "/Users/x"},
                                                  {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}}));

    auto vector = Env::ownedCStringVector("/home/l\u00e9a b");
    ASSERT_TRUE(vector.has_value());
    ASSERT_EQ(vector->size(), 3u);
    EXPECT_STREQ((*vector)[0], "HOME=/home/l\u00e9a b");
    EXPECT_STREQ((*vector)[1], "PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ((*vector)[2], nullptr);
    Env::freeOwnedCStringVector(*vector);
    EXPECT_TRUE(vector->empty());
    Env::freeOwnedCStringVector(*vector);  // a second release is harmless
}

// A home that could end its entry early or add a second one gives no environment at all, so no
// child can be started with it.
TEST(VaultChildEnvironment, RefusesAHomeThatCouldForgeAnEntry) {
    for (const std::string& home :
         {"/Users/a=b"s, "/Users/a\nPATH=/tmp"s, "/Users/a\r"s, "/Users/a\0b"s, ""s}) {
        EXPECT_FALSE(Env::isSafeValue(home));
        EXPECT_TRUE(Env::entries(home).empty());
        EXPECT_FALSE(Env::dictionary(home).has_value());
        EXPECT_FALSE(Env::ownedCStringVector(home).has_value());
    }
    EXPECT_TRUE(Env::isSafeValue("/"));
    EXPECT_TRUE(Env::isSafeValue(" /tmp/with space\t"));
}

// Without an argument the home is the user's, as the rest of the launcher sees it.
TEST(VaultChildEnvironment, DefaultsToTheUsersHome) {
    const char* saved = std::getenv("HOME");
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("HOME", "/tmp/quillmar-vault-home", 1);
    EXPECT_EQ(Env::entries().front(), "HOME=/tmp/quillmar-vault-home");
    EXPECT_EQ(Env::dictionary()->at("HOME"), "/tmp/quillmar-vault-home");
    auto vector = Env::ownedCStringVector();
    ASSERT_TRUE(vector.has_value());
    EXPECT_STREQ(vector->front(), "HOME=/tmp/quillmar-vault-home");
    Env::freeOwnedCStringVector(*vector);

    ::setenv("HOME", "/tmp/a=b", 1);
    EXPECT_FALSE(Env::dictionary().has_value());

    if (saved != nullptr) {
        ::setenv("HOME", previous.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

}  // namespace
}  // namespace quillmar
