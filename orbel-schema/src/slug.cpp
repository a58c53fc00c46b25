/*
 * Turns UTF-8 names into ASCII identifiers. transliterateToAscii decodes each code point, copies
 * ASCII through, and looks others up in a generated table sorted by 256-code-point block; it drops
 * malformed bytes and characters without an entry. slugFromName lowercases that text, keeps only
 * letters and digits, joins the kept runs with single underscores and guarantees a leading letter.
 * isSlugId accepts every string slugFromName produces.
 */
#include "orbel/schema/slug.h"

#include <algorithm>
#include <cstdint>

#include "generated/any_ascii_table.h"

namespace orbel::schema {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns the code point or -1 for
// a malformed sequence (then one byte is consumed).
std::int32_t decodeUtf8(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  std::int32_t cp = 0;
  std::int32_t minimum = 0;
  // The lead byte gives the continuation count and the smallest code point that length may encode,
  // which lets overlong forms be caught below.
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    // Each failure advances one byte, so the next byte is tried as a new lead; a stray
    // continuation byte then fails on its own.
    ++i;
    return -1;
  }
  for (int k = 1; k <= extra; ++k) {
    // A sequence cut off by the end of the text is malformed.
    if (i + static_cast<std::size_t>(k) >= text.size()) {
      ++i;
      return -1;
    }
    const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong encodings, values past U+10FFFF and UTF-16 surrogates; for example C0 80
  // decodes to 0, which is below the minimum of 0x80.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

std::string_view lookup(std::uint32_t cp) {
  // The high bits pick a block, and the table must be sorted by block for lower_bound. The low
  // byte picks a tab-separated field inside that block: cp 0x1E9E is field 0x9E of block 0x1E.
  const unsigned block = cp >> 8;
  const unsigned lo = cp & 0xFF;
  const auto* begin = detail::kAnyAsciiBlocks;
  const auto* end = begin + detail::kAnyAsciiBlockCount;
  const auto* it = std::lower_bound(begin, end, block, [](const detail::AnyAsciiBlock& b, unsigned n) {
    return b.block < n;
  });
  if (it == end || it->block != block) return {};
  std::string_view data(it->data, it->length);
  std::size_t start = 0;
  for (unsigned k = 0; k < lo; ++k) {
    const std::size_t tab = data.find('\t', start);
    // A block with too few fields yields an empty spelling, the same as an absent block.
    if (tab == std::string_view::npos) return {};
    start = tab + 1;
  }
  const std::size_t tab = data.find('\t', start);
  return data.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
}

}  // namespace

std::string transliterateToAscii(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::int32_t cp = decodeUtf8(utf8, i);
    if (cp < 0) continue;  // a malformed byte has no spelling
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    // An empty lookup result drops the character.
    out.append(lookup(static_cast<std::uint32_t>(cp)));
  }
  return out;
}

std::string slugFromName(std::string_view name) {
  const std::string ascii = transliterateToAscii(name);
  std::string slug;
  slug.reserve(ascii.size() + 2);
  bool pendingUnderscore = false;
  for (char c : ascii) {
    // Quotes vanish without splitting a word, so "World's" becomes "worlds".
    if (c == '"' || c == '\'' || c == '`') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!keep) {
      // Any other character requests a separator, but only after a kept character, so leading and
      // trailing runs add none: "  Hello, World's 2nd!" gives "hello_worlds_2nd".
      pendingUnderscore = !slug.empty();
      continue;
    }
    if (pendingUnderscore) slug.push_back('_');
    pendingUnderscore = false;
    slug.push_back(c);
  }
  // A name with nothing kept becomes "b", and a slug starting with a digit gets "b_" in front, so
  // "3D" gives "b_3d".
  if (slug.empty()) return "b";
  if (slug.front() < 'a' || slug.front() > 'z') slug.insert(0, "b_");
  return slug;
}

bool isSlugId(std::string_view text) noexcept {
  // Also allows repeated or trailing underscores, which slugFromName never emits.
  if (text.empty() || text.front() < 'a' || text.front() > 'z') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace orbel::schema
