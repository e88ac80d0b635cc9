/*
 * Decodes, checks and cuts UTF-8 held in plain byte strings. Nearly all of it rests on one strict
 * decoder, sequence_length, which answers 0 for a malformed start. Its callers decide what that 0
 * means: a replacement character, the end of trimming, one byte of progress or a failed check.
 * Writing goes the other way through append, which calls none of the others.
 */
#include "util/utf8.hpp"

#include <cstdint>

namespace tolvar::utf8 {

namespace {

// U+FFFD takes three bytes, so text with many bad bytes can grow past the size replace_invalid
// reserves.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

// The lead byte gives the length, its own payload bits and the smallest value that length may
// hold. E2 82 AC starts with cp = 2, then (2 << 6) | 2 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
// `i` must be below the size, because the lead byte is read unchecked.
std::size_t sequence_length(std::string_view s, std::size_t i, char32_t* out) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (c < 0x80) {
    if (out) *out = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before any continuation byte is read, so a sequence cut off by the end of the text
  // gives 0 and no read past it.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // C0 80 decodes to 0, below its minimum 0x80, and is refused as overlong; ED A0 80 gives the
  // surrogate 0xD800. `out` is written only after this test, so a caller's value stays as it was
  // on failure.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (out) *out = cp;
  return len;
}

namespace {

// Copies the valid sequences and puts U+FFFD for each byte that starts none; with `merge_broken` the
// continuation bytes of a broken sequence yield no replacement of their own.
std::string replace_invalid(std::string_view bytes, bool merge_broken) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t len = sequence_length(bytes, i);
    if (len == 0) {
      out += kReplacement;
      ++i;
      // For E2 82 41 the decoder refuses E2. Merged, 82 is skipped and the result is one U+FFFD
      // and "A"; unmerged, 82 gets a second U+FFFD. Only one byte was passed over before this, so
      // a good character right after a bad lead byte survives.
      if (!merge_broken) continue;
      while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace

std::string lossy(std::string_view bytes) {
  return replace_invalid(bytes, true);
}

std::string lossy_per_byte(std::string_view bytes) {
  return replace_invalid(bytes, false);
}

bool is_hidden_character(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  // Reuses the white space list of trim, so a space added there also becomes hidden here.
  if (cp != 0x20 && is_space(cp)) return true;
  switch (cp) {
    case 0x00AD:  // soft hyphen
    case 0x034F:  // combining grapheme joiner
    case 0x061C:  // Arabic letter mark
    case 0x115F:
    case 0x1160:
    case 0x3164:
    case 0xFFA0:  // Hangul fillers
    case 0x180E:  // Mongolian vowel separator
    case 0xFEFF:  // byte-order mark / zero-width no-break space
      return true;
    default:
      break;
  }
  return (cp >= 0x200B && cp <= 0x200F) ||    // zero-width space, joiners, left/right marks
         (cp >= 0x202A && cp <= 0x202E) ||    // embeddings and overrides
         (cp >= 0x2060 && cp <= 0x206F) ||    // word joiner, invisible operators, isolates
         (cp >= 0xFE00 && cp <= 0xFE0F) ||    // variation selectors
         (cp >= 0xFFF9 && cp <= 0xFFFB) ||    // interlinear annotation
         (cp >= 0x1BCA0 && cp <= 0x1BCA3) ||  // shorthand format controls
         (cp >= 0xE0000 && cp <= 0xE007F) ||  // tags
         (cp >= 0xE0100 && cp <= 0xE01EF);    // variation selectors supplement
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    std::size_t len = sequence_length(text, begin, &cp);
    if (len == 0 || !is_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back to a lead byte and decodes forward from it. The length must reach exactly to
    // `end`, or the tail is no whole character and trimming stops. For 61 C2 A0, start goes from 2
    // to 1, the length 2 equals 3 - 1, and `end` becomes 1.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    if (sequence_length(text, start, &cp) != end - start || !is_space(cp)) break;
    end = start;
  }
  // A view into the caller's bytes, valid only as long as they are; text of nothing but white
  // space gives an empty one.
  return text.substr(begin, end - begin);
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded, so bytes of non-ASCII letters must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) {
    const std::size_t len = sequence_length(text, i);
    // A malformed byte counts as one character, which keeps the loop moving. With n = 2, the bytes
    // 61 C3 A9 62 are cut at i = 3.
    i += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, i));
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC gives E0 | 2 = E2, then 82, then 80 | 2C = AC. Surrogates also land in this branch,
    // as nothing here refuses them.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid(std::string_view bytes) {
  // Empty input never enters the loop and counts as valid.
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace tolvar::utf8
