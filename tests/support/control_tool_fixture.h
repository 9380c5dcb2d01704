#pragma once

// A test with a development control tool of its own: a HOME of its own (where the tool keeps its
// state and its log of the commands it received), the repository root as working directory (where
// the launcher finds the tool), and the log cleared of whatever seeding the tool did.

#include "model/gui_model.h"
#include "tests/support/control_tool.h"
#include "tests/support/spawned_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmar::testing {

class ControlToolFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("HOME", home_.str().c_str(), 1);
        savedCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(QUILLMAR_SOURCE_DIR);
        control({"dev", "clear-commands"});
    }
    void TearDown() override { std::filesystem::current_path(savedCwd_); }

    ProcessResult control(const std::vector<std::string>& words) {
        return controlTool(home_.str(), words);
    }

    std::vector<QuillmarRealm> realms() {
        return GuiModel::parseRealmsList(control({"realms", "list", "--json"}).output);
    }

    QuillmarRealm realm(const std::string& id) {
        for (QuillmarRealm& r : realms()) {
            if (r.realmId == id) {
                return r;
            }
        }
        ADD_FAILURE() << "no realm " << id;
        return {id, "", id, "local", std::nullopt, "", "", "", "", true};
    }

    TemporaryDirectory home_;

  private:
    std::filesystem::path savedCwd_;
};

}  // namespace quillmar::testing
