// Finds where a JSON path sits in the source text. Runs only when a parse
// fails, so the happy path keeps nlohmann's plain (position-free) parse.

#include <cctype>

#include "manifest_internal.h"

namespace orbel::schema::detail {
namespace {

// A forgiving scanner over text that nlohmann already accepted.
class Scanner {
 public:
  // The scanner keeps a reference to the target path, so the Path passed in must outlive it;
  // locate builds it from its own argument and runs it at once.
  Scanner(std::string_view text, const Path& target, Where where)
      : text_(text), target_(target), where_(where) {}

  // Returns the byte offset of the place, or npos.
  std::size_t run() {
    // The answer is thrown from deep inside the recursion as Found, which unwinds every open
    // container in one step. Stop marks structure the scanner cannot follow, and std::stoul's
    // exceptions on bad hex digits fall to the last catch; all three end with npos.
    try {
      skipWs();
      value(0, true);
    } catch (const Found& found) {
      return found.offset;
    } catch (const Stop&) {
    } catch (const std::exception&) {
      // text the scanner cannot follow: no position
    }
    return std::string_view::npos;
  }

 private:
  // Thrown to carry the found byte offset out of the recursive descent.
  struct Found {
    std::size_t offset;
  };
  // Thrown when the text stops looking like JSON at the current position.
  struct Stop {};

  std::string_view text_;
  const Path& target_;
  Where where_;
  std::size_t pos_ = 0;

  // Returns '\0' past the end, which matches no token, so callers end in Stop rather than reading
  // out of range.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void skipWs() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  // Returns the decoded key so it can be compared with the path token, and leaves pos_ just past
  // the closing quote; a missing closing quote leaves pos_ one past the end.
  std::string string() {
    if (peek() != '"') throw Stop{};
    ++pos_;
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) {
        const char e = text_[pos_ + 1];
        if (e == 'u' && pos_ + 5 < text_.size()) {
          unsigned cp = static_cast<unsigned>(std::stoul(std::string(text_.substr(pos_ + 2, 4)), nullptr, 16));
          pos_ += 6;
          if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 5 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
            const unsigned lo = static_cast<unsigned>(std::stoul(std::string(text_.substr(pos_ + 2, 4)), nullptr, 16));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            pos_ += 6;
          }
          appendUtf8(out, cp);
          continue;
        }
        // Pairs of characters: each escape letter is followed by the character it stands for; a
        // letter not in the list is kept as it is.
        const char* simple = "\"\"\\\\//b\bf\fn\nr\rt\t";
        char decoded = e;
        for (const char* p = simple; *p; p += 2)
          if (*p == e) decoded = p[1];
        out.push_back(decoded);
        pos_ += 2;
        continue;
      }
      out.push_back(text_[pos_++]);
    }
    ++pos_;  // closing quote
    return out;
  }
  // Encodes the code point as UTF-8 in one to four bytes, chosen by the range it falls in.
  static void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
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

  // depth: how many tokens of the target path this value matches so far;
  // onPath: whether every token up to here matched.
  void value(std::size_t depth, bool onPath) {
    // isTarget holds only when every earlier token matched and all tokens are used up, so the
    // value at this position is the one the path names.
    const bool isTarget = onPath && depth == target_.size();
    const char c = peek();
    if (c == '{') {
      ++pos_;
      // For Where::Value an object is located just past its opening brace; Key and ObjectEnd scan
      // on into its members.
      if (isTarget && where_ == Where::Value) throw Found{pos_};
      skipWs();
      if (peek() == '}') {
        ++pos_;
        if (isTarget) throw Found{pos_};
        return;
      }
      while (true) {
        skipWs();
        const std::string key = string();
        // Saved before whitespace and the colon are skipped, so a Key failure points just past the
        // key's closing quote.
        const std::size_t keyEnd = pos_;
        const bool childOnPath = onPath && depth < target_.size() && !target_[depth].isIndex && target_[depth].key == key;
        // Key is reported only for the last token of the path; earlier matching keys only pass
        // onPath down.
        if (childOnPath && depth + 1 == target_.size() && where_ == Where::Key) throw Found{keyEnd};
        skipWs();
        if (peek() != ':') throw Stop{};
        ++pos_;
        skipWs();
        value(depth + 1, childOnPath);
        skipWs();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() == '}') {
          ++pos_;
          if (isTarget) throw Found{pos_};
          return;
        }
        throw Stop{};
      }
    }
    if (c == '[') {
      ++pos_;
      // Arrays are always located just past the opening bracket, whatever Where asks for.
      if (isTarget) throw Found{pos_};
      skipWs();
      if (peek() == ']') {
        ++pos_;
        return;
      }
      std::size_t index = 0;
      while (true) {
        skipWs();
        const bool childOnPath = onPath && depth < target_.size() && target_[depth].isIndex && target_[depth].index == index;
        value(depth + 1, childOnPath);
        ++index;
        skipWs();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() == ']') {
          ++pos_;
          return;
        }
        throw Stop{};
      }
    }
    if (c == '"') {
      (void)string();
    } else {
      // Numbers, true, false and null are skipped as one run of letters, digits, signs and dots,
      // so a scalar target lands at its end.
      while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-' ||
                                     text_[pos_] == '+' || text_[pos_] == '.'))
        ++pos_;
    }
    if (isTarget) throw Found{pos_};
  }
};

}  // namespace

// Counts newlines before the offset; an offset past the text is clamped to its length.
std::pair<std::size_t, std::size_t> lineColumnAt(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  // The column of the last character read, as a streaming reader reports it.
  std::size_t column = offset - lineStart;
  if (column == 0) column = 1;
  return {line, column};
}

// A path that the scanner never reaches yields {0, 0}, as the header promises.
std::pair<std::size_t, std::size_t> locate(std::string_view text, const Path& path, Where where) {
  Scanner scanner(text, path, where);
  const std::size_t offset = scanner.run();
  if (offset == std::string_view::npos) return {0, 0};
  return lineColumnAt(text, offset);
}

}  // namespace orbel::schema::detail
