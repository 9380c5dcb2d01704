/*
 * Prepares text a child wrote for display. sanitizeError first cuts the text to a bounded number
 * of grapheme clusters, then masks long hexadecimal runs and bearer tokens using two ICU patterns
 * that are compiled once and shared. redactInputSecret replaces each exact occurrence of a known
 * secret with asterisks. Callers redact the secret first and sanitize afterwards.
 */
#include "process/error_sanitizer.h"

#include "model/unicode_text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace quillmar {
namespace {

// The limit counts grapheme clusters, not bytes, so a cut never splits a user-perceived character.
constexpr std::size_t kMaxErrorCharacters = 1000;
constexpr std::string_view kTruncationMarker = "\n... [truncated]";

// Compiled once; RegexPattern is immutable and may be shared between threads, each call makes
// its own matcher. A pattern that fails to compile stays null and its step is skipped.
const icu::RegexPattern* compiled(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> result(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return result.release();
}

const icu::RegexPattern* hexTokenPattern() {
    // The function-local static is initialised once, even when several threads call this first at
    // the same time.
    static const icu::RegexPattern* pattern = compiled("[0-9a-f]{64}");
    return pattern;
}

const icu::RegexPattern* bearerTokenPattern() {
    // Because the pattern is compiled case-insensitive, "bearer" and "BEARER" match too, and the
    // hex pattern also matches uppercase digits.
    static const icu::RegexPattern* pattern = compiled("Bearer\\s+[a-zA-Z0-9_.-]+");
    return pattern;
}

void maskMatches(icu::UnicodeString& text, const icu::RegexPattern* pattern) {
    if (pattern == nullptr) {
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) {
        return;
    }
    // "$" and "\" are special in ICU replacement text; three asterisks are not.
    icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString(u"***"), status);
    // If the replacement fails, the text is left exactly as it was for this step.
    if (U_SUCCESS(status)) {
        text = replaced;
    }
}

}  // namespace

std::string sanitizeError(std::string_view text) {
    std::string cut;
    // For example, a text of 1200 grapheme clusters keeps its first 1000 followed by the marker,
    // and masking then runs only on that shortened text.
    if (unicode_text::graphemeCount(text) > kMaxErrorCharacters) {
        cut = unicode_text::graphemePrefix(text, kMaxErrorCharacters);
        cut.append(kTruncationMarker);
    } else {
        cut.assign(text);
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(cut.data(), static_cast<int32_t>(cut.size())));
    maskMatches(unicode, hexTokenPattern());
    maskMatches(unicode, bearerTokenPattern());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string redactInputSecret(std::string_view text, std::string_view secret) {
    if (secret.empty()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    // Matches are non-overlapping and found left to right. For example, "abab a" with the secret
    // "ab" becomes "****** a". The empty-secret guard above is needed because an empty secret
    // would match at every position without advancing.
    for (std::size_t at = text.find(secret); at != std::string_view::npos;
         at = text.find(secret, from)) {
        out.append(text.substr(from, at - from));
        out.append("***");
        from = at + secret.size();
    }
    out.append(text.substr(from));
    return out;
}

std::string redactInputSecret(std::string_view text, const std::optional<std::string>& secret) {
    if (!secret) {
        return std::string(text);
    }
    return redactInputSecret(text, std::string_view(*secret));
}

}  // namespace quillmar
