#include "model/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

// ICU's UTF-8 iteration macros (U8_NEXT, U8_PREV) expand to C-style casts.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace quillmar::unicode_text {
namespace {

// ICU's iterators are not thread-safe, and building one loads rule data; one per thread keeps the
// helpers callable from any worker without locking.
icu::BreakIterator* graphemeIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            it.reset();
        }
        return it;
    }();
    return iterator.get();
}

// Walks the grapheme boundaries of `text` and stops after `limit` clusters. Returns the number of
// clusters seen and, through `endOffset`, the byte offset where the last one counted ends.
std::size_t walkGraphemes(std::string_view text, std::size_t limit, std::size_t* endOffset) {
    *endOffset = 0;
    if (text.empty()) {
        return 0;
    }
    icu::BreakIterator* it = graphemeIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (it == nullptr || U_FAILURE(status)) {
        utext_close(ut);
        // Without ICU data fall back to code points, which is never more than the true count.
        std::size_t count = 0;
        int32_t i = 0;
        const auto length = static_cast<int32_t>(text.size());
        while (i < length && count < limit) {
            UChar32 c;
            U8_NEXT(text.data(), i, length, c);
            (void)c;
            ++count;
            *endOffset = static_cast<std::size_t>(i);
        }
        return count;
    }
    it->setText(ut, status);
    std::size_t count = 0;
    for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE && count < limit;
         pos = it->next()) {
        ++count;
        *endOffset = static_cast<std::size_t>(pos);
    }
    // Detach the iterator from the UText before closing it; the iterator outlives this call.
    it->setText(icu::UnicodeString());
    utext_close(ut);
    return count;
}

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return false;
    }
    // Control-tool documents are mostly ASCII: skip it eight bytes at a time and decode only
    // where a byte has its high bit set.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        if (i + 8 <= length) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            if ((word & kHighBits) == 0) {
                i += 8;
                continue;
            }
        }
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t end = 0;
    return walkGraphemes(text, SIZE_MAX, &end);
}

std::string graphemePrefix(std::string_view text, std::size_t maxClusters) {
    std::size_t end = 0;
    walkGraphemes(text, maxClusters, &end);
    if (maxClusters == 0) {
        return {};
    }
    return std::string(text.substr(0, end));
}

std::string nfc(std::string_view text) {
    // ASCII is its own NFC form, and nearly every identifier and name is ASCII.
    if (isAscii(text) || !isValidUtf8(text)) {
        return std::string(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    // Most text is already NFC; checking first avoids two conversions on the common path.
    const icu::UnicodeString source = toUnicode(text);
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) {
        return std::string(text);
    }
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = normalizer->normalize(source, status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    return toUtf8(normalized);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    // Two different ASCII texts are never equivalent; one ASCII text can be equivalent to a
    // non-ASCII one (U+212A KELVIN SIGN is "K"), so both must be ASCII to stop here.
    if (isAscii(a) && isAscii(b)) {
        return false;
    }
    return nfc(a) == nfc(b);
}

int canonicalCompare(std::string_view a, std::string_view b) {
    if (a == b) {
        return 0;
    }
    if (isAscii(a) && isAscii(b)) {
        return a.compare(b) < 0 ? -1 : 1;  // string_view compares bytes as unsigned
    }
    const std::string na = nfc(a);
    const std::string nb = nfc(b);
    // UTF-8 byte order, taken as unsigned bytes, is code-point order.
    const std::size_t n = std::min(na.size(), nb.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(na[i]);
        const auto cb = static_cast<unsigned char>(nb[i]);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    if (na.size() == nb.size()) {
        return 0;
    }
    return na.size() < nb.size() ? -1 : 1;
}

std::string lowercaseFull(std::string_view text) {
    icu::UnicodeString u = toUnicode(text);
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

std::string trimWhitespace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            break;
        }
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(bytes, 0, prev, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            break;
        }
        end = prev;
    }
    return std::string(
        text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

bool containsAsciiControl(std::string_view text) {
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

std::string singleLineLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else if (const int8_t type = u_charType(c); type == U_CONTROL_CHAR ||
                                                      type == U_LINE_SEPARATOR ||
                                                      type == U_PARAGRAPH_SEPARATOR) {
            out += ' ';
        } else if (!u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL)) {
            out.append(text.data() + start, static_cast<std::size_t>(i - start));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Character classes of whole texts.

namespace {

// True when `matches` holds for some code point of `text`, or when `text` is not UTF-8.
template <typename Predicate>
bool containsCodePoint(std::string_view text, Predicate matches) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return true;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || matches(c)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool containsControlOrFormat(std::string_view text) {
    return containsCodePoint(text, [](UChar32 c) {
        const auto category = u_charType(c);
        return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
    });
}

bool containsWhitespace(std::string_view text) {
    return containsCodePoint(text,
                             [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); });
}

bool isBlank(std::string_view text) {
    // containsCodePoint counts ill-formed UTF-8 as a match, so such text is not blank.
    return !containsCodePoint(text,
                              [](UChar32 c) { return !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); });
}

bool consistsOfAlphanumericsOr(std::string_view text, std::string_view asciiExtras) {
    // u_isalnum leaves marks out; the general-category mask keeps them.
    constexpr uint32_t kAlphanumerics = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    return !containsCodePoint(text, [asciiExtras](UChar32 c) {
        if (c < 0x80 && asciiExtras.find(static_cast<char>(c)) != std::string_view::npos) {
            return false;
        }
        return (U_GET_GC_MASK(c) & kAlphanumerics) == 0;
    });
}

}  // namespace quillmar::unicode_text
