#pragma once

#include <string>
#include <string_view>

namespace orbel::schema {

// A slug (`^[a-z][a-z0-9_]*$`) made from a display name: transliterated to
// ASCII, quotes dropped, lower-cased, other runs folded to one "_". Never
// empty. Invalid UTF-8 bytes, like characters the table has no spelling
// for, transliterate to nothing.
std::string slugFromName(std::string_view name);

// Whether text is a slug id.
bool isSlugId(std::string_view text) noexcept;

// The ASCII spelling of a UTF-8 string by the transliteration table.
std::string transliterateToAscii(std::string_view utf8);

}  // namespace orbel::schema
