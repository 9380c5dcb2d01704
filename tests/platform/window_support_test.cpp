// What the per-realm windows share: titles that show a name on one line, as written.

#include "platform/window_support.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar {
namespace {

TEST(WindowSupport, TitlesShowTheNameOnOneLineAsWritten) {
    // Each row maps a raw name to the exact title: every line break and tab becomes one space (so
    // CR LF gives two), and U+202E is removed.
    const struct {
        const char* what;
        std::string name;
        QString title;
    } cases[] = {
        {"plain", "Archives", QStringLiteral("Coffre — Archives")},
        {"line feed", "Équipe\nventes", QStringLiteral("Coffre — Équipe ventes")},
        {"carriage return and tab", "a\r\nb\tc", QStringLiteral("Coffre — a  b c")},
        {"line and paragraph separators", "a\u2028b\u2029c", QStringLiteral("Coffre — a b c")},
        {"next line", "a\u0085b", QStringLiteral("Coffre — a b")},
        {"bidirectional override dropped", "a\u202Eb", QStringLiteral("Coffre — ab")},
        {"modified mark shown as written", "x[*]", QStringLiteral("Coffre — x[*][*]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Qt shows "[*][*]" in a title as a literal "[*]" rather than as the modified marker, so
        // the doubled form in the last row keeps the name as written.
        const QString title = literalWindowTitle(QStringLiteral("Coffre — "), c.name);
        EXPECT_EQ(title, c.title);
    }
}

}  // namespace
}  // namespace quillmar
