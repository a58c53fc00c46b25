#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orbel::schema {

// The refusal message for a value that is not a minted uid.
inline constexpr std::string_view kMintedUidMessage =
    "must be a canonical hyphenated UUID or a canonical ULID";

// A canonical hyphenated UUID (8-4-4-4-12 hexadecimal digits, either case).
bool isHyphenatedUuid(std::string_view text) noexcept;
// A canonical ULID: 26 characters of Crockford's base 32, the first 0 to 7,
// the others digits or capitals other than I, L, O and U.
bool isCanonicalUlid(std::string_view text) noexcept;
// `MintedUid`: either of the two.
bool isMintedUid(std::string_view text) noexcept;
// A lowercase UUID (any version), as uuids beside slugs are written.
bool isLowercaseUuid(std::string_view text) noexcept;

// nullopt when text is a minted uid, else kMintedUidMessage.
std::optional<std::string> mintedUidProblem(std::string_view text);

}  // namespace orbel::schema
