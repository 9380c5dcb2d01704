#pragma once

// Unicode text helpers shared by every parser and by the error sanitiser. All text is UTF-8 in a
// std::string. The measures follow ICU, so that they agree with how desktops and the control tool's
// own platform count text: "characters" are extended grapheme clusters, equality and ordering are
// taken after NFC.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar::unicode_text {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

// True when every byte is below 0x80.
bool isAscii(std::string_view text);

// Number of UTF-8 bytes; spelled out so call sites say which measure a limit uses.
inline std::size_t utf8ByteLength(std::string_view text) {
    return text.size();
}

// Number of extended grapheme clusters. Invalid UTF-8 is counted as ICU sees it after
// replacement, so callers validate first where it matters.
std::size_t graphemeCount(std::string_view text);

// The first `maxClusters` grapheme clusters of `text` (the whole text when it is shorter).
std::string graphemePrefix(std::string_view text, std::size_t maxClusters);

// Unicode canonical composition (NFC). Invalid UTF-8 comes back unchanged.
std::string nfc(std::string_view text);

// Canonical equivalence: equal after NFC.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Code-point order of the NFC forms (negative, zero, positive). UTF-8 byte order is code-point
// order.
int canonicalCompare(std::string_view a, std::string_view b);

// Full Unicode lower-casing (root locale), e.g. "İ" becomes "i̇", as the platform's lowercased().
std::string lowercaseFull(std::string_view text);

// Removes leading and trailing code points of the White_Space property (which includes every
// line break, NEL and U+2028/U+2029), like trimming with "whitespaces and newlines".
std::string trimWhitespace(std::string_view text);

// Text to show on one line exactly as written, whatever it holds: every control character (tab,
// line break, any other C0/C1 code) and the line and paragraph separators (U+2028, U+2029, which
// text layout breaks at) become a space, and every bidirectional control (embeddings,
// overrides, isolates, the directional marks) is dropped so that the text cannot reorder what is
// shown around it. Ill-formed sequences become U+FFFD.
std::string singleLineLiteral(std::string_view text);

// True when the code point at each position is below U+0020 or is U+007F.
bool containsAsciiControl(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Character classes of whole texts. Ill-formed UTF-8 counts as a match, so text that was never
// validated fails closed.

// True when some code point is of general category Cc (control) or Cf (format): line breaks,
// tabs, NEL, zero-width characters, direction overrides, the byte-order mark, the soft hyphen.
bool containsControlOrFormat(std::string_view text);

// True when some code point has the White_Space property (which includes U+00A0, U+3000 and
// U+2028 besides ASCII blanks and line breaks).
bool containsWhitespace(std::string_view text);

// True when every code point has the White_Space property, i.e. trimWhitespace(text) would be
// empty; the empty text is blank. Looks at the text in place, for texts that must not be copied
// (a TOTP seed). Ill-formed UTF-8 is not blank.
bool isBlank(std::string_view text);

// True when every code point is a letter, mark or number of any script (general categories L, M
// and N, the platform's "alphanumerics") or one of the ASCII characters in `asciiExtras`. Marks
// count, so a decomposed "é" (e + U+0301) passes. Ill-formed UTF-8 gives false; empty text true.
bool consistsOfAlphanumericsOr(std::string_view text, std::string_view asciiExtras);

}  // namespace quillmar::unicode_text
