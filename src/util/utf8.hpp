// UTF-8 text helpers: lossy decoding of bytes from outside (process output, archive names), trimming of
// Unicode white space, ASCII case-insensitive comparison. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tolvar::utf8 {

// The bytes as valid UTF-8: each invalid sequence becomes U+FFFD.
std::string lossy(std::string_view bytes);
// The same, but each byte that starts no valid sequence becomes its own U+FFFD (names and process output).
std::string lossy_per_byte(std::string_view bytes);

// Length (1 to 4) of the valid UTF-8 sequence starting at byte `i` of `bytes`, or 0 when none starts there
// (bad lead or continuation byte, truncation, overlong form, surrogate, above U+10FFFF). `cp`, when given,
// receives its scalar value.
std::size_t sequence_length(std::string_view bytes, std::size_t i, char32_t* cp = nullptr);

// Whether `bytes` is wholly valid UTF-8 (every byte inside a sequence `sequence_length` accepts).
bool is_valid(std::string_view bytes);

// Control characters (C0, DEL, C1), invisible formatting characters (soft hyphen, zero-width characters,
// joiners, bidirectional marks, embeddings, overrides and isolates, word joiner and invisible operators,
// byte-order mark, tag characters, variation selectors, Hangul fillers) and white space other than U+0020:
// characters that make two names look identical while their bytes differ.
bool is_hidden_character(char32_t cp);

// The text without Unicode white space at either end (the text must be valid UTF-8).
std::string_view trim(std::string_view text);

// Appends the UTF-8 form of code point `cp` (callers pass a valid scalar value or a lone surrogate of
// modified UTF-8, written in three bytes).
void append(std::string& out, char32_t cp);

// The first `n` Unicode scalar values of `text` (all of it when it has n or fewer); never splits a character.
// `text` must be valid UTF-8.
std::string truncate_chars(std::string_view text, std::size_t n);

// Equal when only the case of ASCII letters differs (Windows-style names and paths).
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace tolvar::utf8
