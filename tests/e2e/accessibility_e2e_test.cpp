// The vault and CAPTCHA windows as a screen reader meets them: the running launcher exposes its
// windows on the accessibility bus of the test's own session, and a small AT-SPI client reads
// names, roles, states and the focus while the test walks each window with the keyboard only.

#include "tests/e2e/desktop_session.h"
#include "tests/support/control_tool.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace quillmar {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;
namespace json = boost::json;

constexpr const char* kVaultTitle = "Coffre — Archives";
constexpr const char* kCaptchaTitle = "Configuration CAPTCHA — Archives";

// Roles a user acts on: each must say what it is for.
const std::set<std::string> kControlRoles = {"push button", "check box",    "page tab",
                                             "table",       "text",         "password text",
                                             "combo box",   "page tab list"};

std::string str(const json::value& v) {
    return v.is_string() ? std::string(v.as_string()) : std::string();
}

bool has(const json::object& node, const char* state) {
    const json::array& states = node.at("states").as_array();
    return std::find(states.begin(), states.end(), json::value(state)) != states.end();
}

class AccessibilityE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(desktop_.ready()) << "Xvfb, trayer or the accessibility bus did not start";
        desktop_.startLauncher();
        ASSERT_TRUE(DesktopSession::waitFor(
            [&] { return (icon_ = desktop_.trayIcon()).has_value(); }, 10s));
        ASSERT_TRUE(
            DesktopSession::waitFor([&] { return desktop_.commandCount("status") >= 5; }, 15s));
        ASSERT_TRUE(DesktopSession::waitFor([&] { return !launcherRunsTheTool(); }, 15s));
    }

    bool launcherRunsTheTool() {
        return !desktop_
                    .run({"pgrep", "-P", std::to_string(desktop_.launcher()->pid()), "-f",
                          "control.mjs"})
                    .output.empty();
    }

    json::value probe(std::vector<std::string> words) {
        words.insert(words.begin(), {QUILLMAR_SYSTEM_PYTHON, QUILLMAR_ATSPI_PROBE});
        const ProcessResult r = desktop_.run(words);
        boost::system::error_code ec;
        json::value answer = json::parse(r.output, ec);
        if (ec) {
            ADD_FAILURE() << "probe: " << r.output << r.error;
            return nullptr;
        }
        return answer;
    }

    // The window's objects as a screen reader walks them (empty while it is not showing).
    json::array tree(const std::string& title, const std::string& role = {}) {
        std::vector<std::string> words = {"tree", title};
        if (!role.empty()) {
            words.push_back(role);
        }
        const json::value answer = probe(words);
        return answer.is_array() ? answer.as_array() : json::array{};
    }

    json::array waitForTree(const std::string& title, const std::string& role = {}) {
        json::array nodes;
        DesktopSession::waitFor([&] { return !(nodes = tree(title, role)).empty(); }, 10s);
        return nodes;
    }

    // Waits until the focused object reads "[role] name" or starts so; lastFocus_ says what it
    // read last.
    bool focusIs(const std::string& expected) {
        return DesktopSession::waitFor(
            [&] {
                const json::value f = probe({"focus"});
                lastFocus_ = f.is_object() ? "[" + str(f.at("role")) + "] " + str(f.at("name"))
                                           : std::string("nothing");
                return lastFocus_.rfind(expected, 0) == 0;
            },
            5s);
    }

    // Every showing control of the window has a name.
    static void expectEveryControlNamed(const json::array& nodes) {
        for (const json::value& v : nodes) {
            const json::object& node = v.as_object();
            if (kControlRoles.contains(str(node.at("role"))) && has(node, "showing")) {
                EXPECT_FALSE(str(node.at("name")).empty()) << json::serialize(node);
            }
        }
    }

    static std::vector<std::string> namesOfRole(const json::array& nodes, const std::string& role) {
        std::vector<std::string> names;
        for (const json::value& v : nodes) {
            if (str(v.at("role")) == role && has(v.as_object(), "showing")) {
                names.push_back(str(v.at("name")));
            }
        }
        return names;
    }

    // Writes what a screen reader reads of the window, one object a line, for a developer.
    void keepReading(const json::array& nodes, const std::string& file) {
        std::filesystem::create_directories(QUILLMAR_SHOTS_DIR);
        std::ofstream out(std::string(QUILLMAR_SHOTS_DIR) + "/" + file);
        for (const json::value& v : nodes) {
            const json::object& node = v.as_object();
            out << std::string(2 * static_cast<std::size_t>(node.at("depth").as_int64()), ' ')
                << "[" << str(node.at("role")) << "] " << str(node.at("name"));
            if (!str(node.at("description")).empty()) {
                out << " — " << str(node.at("description"));
            }
            out << (has(node, "showing") ? "" : " (hidden)")
                << (has(node, "enabled") ? "" : " (disabled)") << "\n";
        }
    }

    void keys(std::vector<std::string> names) { desktop_.keys(std::move(names)); }

    DesktopSession desktop_{/*accessibility=*/true};
    std::optional<testing::WindowGeometry> icon_;
    std::string lastFocus_;
};

TEST_F(AccessibilityE2E, TheVaultWindowIsReadAndWalkedWithTheKeyboardOnly) {
    // "Gérer les mots de passe…" of Archives (mode none: no item granted).
    ASSERT_TRUE(desktop_.openTrayMenu(*icon_));
    keys({"Down", "Right", "Down", "Down", "Down", "Down", "Return"});
    json::array window = waitForTree(kVaultTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(DesktopSession::waitFor([&] { return desktop_.commandCount("grants") >= 1; }, 10s));
    ASSERT_TRUE(DesktopSession::waitFor([&] { return !launcherRunsTheTool(); }, 20s));
    window = tree(kVaultTitle);
    keepReading(window, "vault_window_accessible.txt");

    expectEveryControlNamed(window);
    EXPECT_EQ(namesOfRole(window, "page tab"),
              (std::vector<std::string>{"Mots de passe", "Passkeys"}));
    EXPECT_EQ(namesOfRole(window, "table"), std::vector<std::string>{"Mots de passe"});
    EXPECT_EQ(namesOfRole(window, "push button"),
              (std::vector<std::string>{"Ajouter…", "Modifier…", "Supprimer…", "Afficher"}));
    EXPECT_EQ(namesOfRole(window, "password text"),
              std::vector<std::string>{"Révélation ponctuelle :"});
    EXPECT_EQ(namesOfRole(window, "status bar").size(), 1u);
    int accessCells = 0;
    for (const json::value& v : window) {
        const json::object& node = v.as_object();
        if (str(node.at("role")) == "table cell" &&
            str(node.at("name")).rfind("Accès : ", 0) == 0) {
            ++accessCells;
            EXPECT_EQ(str(node.at("description")), "non accordé") << str(node.at("name"));
        }
        // Nothing is revealed: no field holds a password, shown or masked.
        if (str(node.at("role")) == "password text") {
            EXPECT_EQ(str(node.at("text")), "");
        }
    }
    EXPECT_EQ(accessCells, 4 + 2);  // the four credential items and the two passkey items

    // The keyboard starts in the table; Tab leaves it for the buttons and comes round.
    EXPECT_TRUE(focusIs("[table] Mots de passe")) << lastFocus_;
    keys({"Tab"});
    EXPECT_TRUE(focusIs("[push button] Ajouter…")) << lastFocus_;
    keys({"Tab"});
    EXPECT_TRUE(focusIs("[page tab] Mots de passe")) << lastFocus_;
    keys({"Tab"});
    EXPECT_TRUE(focusIs("[table cell] Accès : banquecollecte")) << lastFocus_;

    // The arrows choose a row; the space bar on its "Accès" cell grants the item, and the status
    // line's changes reach the screen reader.
    const std::string heard = desktop_.home().str() + "/heard.jsonl";
    testing::SpawnedProcess listener({QUILLMAR_SYSTEM_PYTHON, QUILLMAR_ATSPI_PROBE, "watch", heard},
                                     desktop_.env());
    ASSERT_TRUE(DesktopSession::waitFor(
        [&] {
            std::ifstream in(heard);
            return std::string(std::istreambuf_iterator<char>(in), {}).find("listening") !=
                   std::string::npos;
        },
        10s));
    keys({"Down"});
    EXPECT_TRUE(focusIs("[table cell] Accès : ")) << lastFocus_;
    keys({"space"});
    ASSERT_TRUE(DesktopSession::waitFor([&] { return desktop_.commandCount("grants") >= 3; }, 10s));
    EXPECT_TRUE(DesktopSession::waitFor(
        [&] {
            std::ifstream in(heard);
            const std::string lines(std::istreambuf_iterator<char>(in), {});
            return lines.find(R"({"role": "status bar", "name": "Mise à jour du coffre…"})") !=
                       std::string::npos &&
                   lines.find(R"({"role": "status bar", "name": "Chargement du coffre…"})") !=
                       std::string::npos;
        },
        15s))
        << "the status line's changes were not announced";
    listener.stop();

    // Ctrl+Tab goes to the other tab's table and back.
    keys({"ctrl+Tab"});
    EXPECT_TRUE(focusIs("[table cell] Accès : passkey")) << lastFocus_;
    keys({"ctrl+Tab"});
    EXPECT_TRUE(focusIs("[table cell] Accès : crmalice")) << lastFocus_;

    // "Ajouter…" with the space bar: its dialog is the window's, each field named by its label.
    keys({"Tab", "space"});
    const json::array dialog = waitForTree(kVaultTitle, "dialog");
    ASSERT_FALSE(dialog.empty());
    keepReading(dialog, "vault_add_dialog_accessible.txt");
    expectEveryControlNamed(dialog);
    EXPECT_EQ(namesOfRole(dialog, "text"),
              (std::vector<std::string>{"Compte", "Origine", "Utilisateur"}));
    EXPECT_EQ(namesOfRole(dialog, "password text"),
              (std::vector<std::string>{"Mot de passe", "TOTP"}));
    EXPECT_EQ(namesOfRole(dialog, "push button"), (std::vector<std::string>{"Ajouter", "Annuler"}));
    EXPECT_TRUE(focusIs("[text] Compte")) << lastFocus_;
    desktop_.screenshot("accessibility_vault_add_dialog");

    // Escape closes the dialog, then the window.
    keys({"Escape"});
    EXPECT_TRUE(DesktopSession::waitFor([&] { return tree(kVaultTitle, "dialog").empty(); }, 5s));
    keys({"Escape"});
    EXPECT_TRUE(DesktopSession::waitFor([&] { return tree(kVaultTitle).empty(); }, 5s));
    EXPECT_TRUE(desktop_.launcher()->running());
}

TEST_F(AccessibilityE2E, TheCaptchaWindowIsReadAndWalkedWithTheKeyboardOnly) {
    // "Configurer CAPTCHA…" of Archives.
    ASSERT_TRUE(desktop_.openTrayMenu(*icon_));
    keys({"Down", "Right", "Down", "Down", "Down", "Down", "Down", "Return"});
    ASSERT_FALSE(waitForTree(kCaptchaTitle).empty());
    ASSERT_TRUE(
        DesktopSession::waitFor([&] { return desktop_.commandCount("captcha") >= 1; }, 10s));
    ASSERT_TRUE(DesktopSession::waitFor([&] { return !launcherRunsTheTool(); }, 20s));

    // A typed key is never exposed as text.
    desktop_.run({"xdotool", "type", "--delay", "30", "cle-a-ne-pas-lire"});
    std::this_thread::sleep_for(DesktopSession::kUiSettle);
    const json::array window = tree(kCaptchaTitle);
    keepReading(window, "captcha_window_accessible.txt");
    expectEveryControlNamed(window);
    EXPECT_EQ(namesOfRole(window, "check box"),
              std::vector<std::string>{"Activer la résolution automatique des CAPTCHAs"});
    // A combo box is named by its value; its label is read through the relation its buddy makes.
    EXPECT_EQ(namesOfRole(window, "combo box"), std::vector<std::string>{"CapSolver"});
    for (const json::value& v : window) {
        if (str(v.at("role")) == "combo box") {
            EXPECT_EQ(v.at("labelledBy"), json::array{"Fournisseur :"});
        }
    }
    EXPECT_EQ(namesOfRole(window, "password text"), std::vector<std::string>{"Clé API :"});
    EXPECT_EQ(namesOfRole(window, "push button"),
              (std::vector<std::string>{"Supprimer la clé…", "Annuler", "Enregistrer"}));
    EXPECT_EQ(namesOfRole(window, "status bar").size(), 1u);
    for (const json::value& v : window) {
        EXPECT_EQ(json::serialize(v).find("cle-a-ne-pas-lire"), std::string::npos)
            << json::serialize(v);
    }

    // Tab goes round every control that acts (the removal is disabled: no key is stored).
    EXPECT_TRUE(focusIs("[password text] Clé API :")) << lastFocus_;
    const std::vector<std::pair<std::string, std::string>> ring = {
        {"push button", "Annuler"},
        {"push button", "Enregistrer"},
        {"check box", "Activer la résolution automatique des CAPTCHAs"},
        {"combo box", "CapSolver"},
        {"password text", "Clé API :"},
    };
    for (const auto& [role, name] : ring) {
        keys({"Tab"});
        EXPECT_TRUE(focusIs("[" + role + "] " + name)) << lastFocus_;
    }
    // Escape is "Annuler": the window closes and nothing was written.
    keys({"Escape"});
    EXPECT_TRUE(DesktopSession::waitFor([&] { return tree(kCaptchaTitle).empty(); }, 5s));
    EXPECT_EQ(desktop_.commandCount("captcha"), 1);
    EXPECT_TRUE(desktop_.launcher()->running());
}

}  // namespace
}  // namespace quillmar
