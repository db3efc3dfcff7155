#include "host/search/TextFolding.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace symlib::search {
namespace {

// ASCII: a letter or digit gives its lower-case form, anything else 0 (a separator).
constexpr std::array<char, 128> MakeAsciiTable() {
    std::array<char, 128> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<char>(c);
    for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<char>(c);
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<char>(c - 'A' + 'a');
    return table;
}
constexpr std::array<char, 128> kAscii = MakeAsciiTable();

// Latin letters that have no canonical decomposition into a base letter and
// a mark, written as a reader who ignores accents would type them. The
// letters are case-folded already.
const char* PlainLatin(UChar32 c) {
    switch (c) {
        case 0x00E6:
            return "ae";  // æ
        case 0x00F0:
            return "d";  // ð
        case 0x00F8:
            return "o";  // ø
        case 0x00FE:
            return "th";  // þ
        case 0x0111:
            return "d";  // đ
        case 0x0127:
            return "h";  // ħ
        case 0x0131:
            return "i";  // ı
        case 0x0142:
            return "l";  // ł
        case 0x0153:
            return "oe";  // œ
        case 0x0167:
            return "t";  // ŧ
        case 0x0180:
            return "b";  // ƀ
        case 0x0183:
            return "b";  // ƃ
        case 0x0188:
            return "c";  // ƈ
        case 0x0192:
            return "f";  // ƒ
        case 0x0199:
            return "k";  // ƙ
        case 0x019A:
            return "l";  // ƚ
        case 0x01B4:
            return "y";  // ƴ
        case 0x01B6:
            return "z";  // ƶ
        case 0x0253:
            return "b";  // ɓ
        case 0x0257:
            return "d";  // ɗ
        default:
            return nullptr;
    }
}

// Appends a separator unless the text is empty or ends with one already.
inline void Separate(std::string& out, size_t start, bool& pending) {
    if (out.size() > start) pending = true;
}

inline void Emit(std::string& out, bool& pending, char c) {
    if (pending) {
        out += ' ';
        pending = false;
    }
    out += c;
}

void AppendUtf8(std::string& out, bool& pending, UChar32 c) {
    if (pending) {
        out += ' ';
        pending = false;
    }
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(buffer, static_cast<size_t>(length));
}

// The slow road, for text with bytes outside ASCII.
void AppendFoldedUnicode(std::string& out, size_t start, bool& pending, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // Kept between calls: an index build folds thousands of such texts.
    thread_local std::vector<UChar> utf16, decomposed, folded;
    utf16.resize(text.size() + 1);
    int32_t length16 = 0;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length16, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        utf16.resize(static_cast<size_t>(length16) + 1);
        u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length16,
                             text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                             &status);
    }
    if (U_FAILURE(status)) return;

    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) return;
    decomposed.resize(static_cast<size_t>(length16) * 3 + 16);
    int32_t lengthD = unorm2_normalize(nfd, utf16.data(), length16, decomposed.data(),
                                       static_cast<int32_t>(decomposed.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        decomposed.resize(static_cast<size_t>(lengthD) + 1);
        lengthD = unorm2_normalize(nfd, utf16.data(), length16, decomposed.data(),
                                   static_cast<int32_t>(decomposed.size()), &status);
    }
    if (U_FAILURE(status)) return;

    folded.resize(static_cast<size_t>(lengthD) * 3 + 16);
    int32_t lengthF = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()),
                                    decomposed.data(), lengthD, U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        folded.resize(static_cast<size_t>(lengthF) + 1);
        lengthF = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()),
                                decomposed.data(), lengthD, U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status)) return;

    for (int32_t i = 0; i < lengthF;) {
        UChar32 c = 0;
        U16_NEXT(folded.data(), i, lengthF, c);
        if (c < 0x80) {
            const char a = kAscii[static_cast<size_t>(c)];
            if (a)
                Emit(out, pending, a);
            else
                Separate(out, start, pending);
            continue;
        }
        // Folding may leave marks of its own (İ folds to i and a dot above).
        const int8_t type = u_charType(c);
        if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK) continue;
        if (const char* plain = PlainLatin(c)) {
            for (const char* p = plain; *p; ++p) Emit(out, pending, *p);
        } else if (u_isalnum(c) || type == U_COMBINING_SPACING_MARK) {
            AppendUtf8(out, pending, c);
        } else {
            Separate(out, start, pending);
        }
    }
}

// Eight bytes at a time: the bytes of a word as far as the leading run of
// ASCII letters and digits goes, lowered. Each flag below is a byte's top
// bit; the sums never carry from one byte into the next, as the top bits
// are cleared first.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kTops = 0x8080808080808080ULL;

// The top bit of every byte of low (top bits clear) that lies in [lo, hi].
constexpr uint64_t InRange(uint64_t low, unsigned lo, unsigned hi) {
    return (low + (0x80 - lo) * kOnes) & ~(low + (0x7F - hi) * kOnes) & kTops;
}

// Writes the eight bytes at in to w folded, and returns how many of them,
// from the first, are ASCII letters or digits (those written are valid).
inline size_t FoldWordBytes(const char* in, char* w) {
    uint64_t bytes;
    std::memcpy(&bytes, in, 8);
    const uint64_t low = bytes & ~kTops;
    const uint64_t upper = InRange(low, 'A', 'Z');
    const uint64_t word = (upper | InRange(low, 'a', 'z') | InRange(low, '0', '9')) & ~bytes;
    const uint64_t lowered = bytes | upper >> 2;
    std::memcpy(w, &lowered, 8);
    const uint64_t others = ~word & kTops;
    return others ? static_cast<size_t>(__builtin_ctzll(others)) / 8 : 8;
}

// Folds the ASCII text from i into w until a byte outside ASCII or the end;
// returns where w stands. Room: a byte gives at most one character, and one
// blank may be pending.
char* FoldAscii(std::string_view text, size_t& i, char* w, bool& pending, bool& any) {
    while (i < text.size()) {
        if constexpr (std::endian::native == std::endian::little) {
            if (i + 8 <= text.size() && !pending) {
                const size_t n = FoldWordBytes(text.data() + i, w);
                if (n) {
                    w += n;
                    i += n;
                    any = true;
                    continue;
                }
            }
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) break;
        if (const char a = kAscii[c]) {
            if (pending) {
                *w++ = ' ';
                pending = false;
            }
            *w++ = a;
            any = true;
        } else if (any) {
            pending = true;
        }
        ++i;
    }
    return w;
}

}  // namespace

void AppendFolded(std::string& out, std::string_view text) {
    const size_t start = out.size();
    bool pending = false;
    size_t i = 0;
    while (i < text.size()) {
        // An ASCII stretch never grows when folded (a byte gives at most one
        // character, and one blank may be pending): it is written in place.
        const size_t base = out.size();
        out.resize(base + (text.size() - i) + 1);
        char* const first = out.data() + base;
        bool any = base > start;
        char* const w = FoldAscii(text, i, first, pending, any);
        out.resize(base + static_cast<size_t>(w - first));
        if (i == text.size()) break;
        // A run up to the next ASCII separator goes through ICU, so that a
        // letter and the marks that follow it are decomposed together.
        size_t end = i;
        while (end < text.size()) {
            const auto d = static_cast<unsigned char>(text[end]);
            if (d < 0x80 && !kAscii[d]) break;
            ++end;
        }
        AppendFoldedUnicode(out, start, pending, text.substr(i, end - i));
        i = end;
    }
}

std::string Fold(std::string_view text) {
    std::string out;
    AppendFolded(out, text);
    return out;
}

}  // namespace symlib::search
