/*
 * Turns a command line into a flat list of tokens and answers searches in it. The argument vector
 * is joined into one text, upper-cased outside quotes, and walked once by a Scanner that keeps the
 * typed text beside it at the same offsets, so a name can also be had in its original case. A
 * value is tried as a number, a drive letter and a keyword before it falls back to a text. A
 * switch with a value list gives one token per value, each with the code of that switch.
 */
#include "driver/command_line.h"

#include "driver/format_registry.h"

namespace kestrax {
namespace {

// The order must match kSwitchCreate to kSwitchView, because name_of_index subtracts the number of
// formats: with 105 rows, index 106 becomes entry 1, LIST.
constexpr std::string_view kModeSwitches[] = {"CREATE", "LIST", "CHECK", "VIEW"};

struct Keyword {
  std::string_view name;
  bool value;
};
constexpr Keyword kKeywords[] = {{"+", true},   {"-", false},    {"EIN", true},  {"AUS", false},
                                 {"JA", true},  {"NEIN", false}, {"ON", true},   {"OFF", false},
                                 {"YES", true}, {"NO", false},   {"TRUE", true}, {"FALSE", false}};

// Covers blanks, control characters and the 0 that Scanner::at gives past the end, so the end of
// the text needs no test of its own.
bool is_terminator(uint8_t c) {
  return c < 0x21;
}
bool is_blank(uint8_t c) {
  return c == ' ' || c == '\t';
}
bool is_upper(uint8_t c) {
  return c >= 'A' && c <= 'Z';
}
uint8_t to_upper(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

// A number may be followed directly by these characters, and what follows becomes a new token:
// "12.DAT" gives the number 12 and the text ".DAT", while "12A" is one text.
bool may_follow_number(uint8_t c) {
  if (c < 0x21) return true;
  switch (c) {
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ';':
      return true;
    default:
      return false;
  }
}

int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = to_upper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Ends a keyword or drive letter: a terminator, or in a switch's value list a comma.
bool ends_short_value(uint8_t c, bool in_value_list) {
  return is_terminator(c) || (in_value_list && c == ',');
}

std::string_view name_of_index(int index) {
  if (index < kFormatCount) return format_registry()[index].switch_name;
  return kModeSwitches[index - kFormatCount];
}

}  // namespace

std::string_view switch_name(int switch_number) {
  if (switch_number < 1 || switch_number > kSwitchCount) return {};
  return name_of_index(switch_number - 1);
}

namespace {

// Letters are upper-cased except inside quotes.
std::string upper_case_outside_quotes(std::string_view raw) {
  // Characters are replaced one for one and never removed, so an offset in the result is the same
  // offset in the raw text. Scanner relies on this when it cuts the typed form of a name.
  std::string upper(raw);
  for (size_t i = 0; i < upper.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(upper[i]);
    if (c == '"' || c == '\'') {
      size_t close = upper.find(static_cast<char>(c), i + 1);
      // A quote without a partner stops the conversion, so the rest of the line keeps its case.
      if (close == std::string::npos) break;
      i = close;
      continue;
    }
    upper[i] = static_cast<char>(to_upper(c));
  }
  return upper;
}

// One pass over the upper-cased text, which is read as a zero-terminated byte string:
// reading past the end yields 0.
class Scanner {
 public:
  // The upper-cased text, and the same text as typed.
  Scanner(std::string_view text, std::string_view typed, std::vector<Token>& tokens)
      : text_(text), typed_(typed), tokens_(tokens) {}
  void scan();

 private:
  uint8_t at(size_t i) const { return i < text_.size() ? static_cast<uint8_t>(text_[i]) : 0; }
  void skip_blanks() {
    while (is_blank(at(pos_))) ++pos_;
  }
  // Tokens beyond kMaxTokens are dropped without notice while the scan goes on to the end.
  void store(Token t) {
    if (tokens_.size() < CommandLineTokens::kMaxTokens) tokens_.push_back(std::move(t));
  }

  std::string read_unquoted_text();
  // Each reader of a value type stores a token and answers true, or leaves pos_ alone.
  bool read_number(Token& t);
  bool read_drive(Token& t, bool in_value_list);
  bool read_keyword(Token& t, bool in_value_list);
  void read_text(Token& t);
  // One value at pos_; the code is 0 for a plain value.
  void read_value(uint8_t code, bool in_value_list);
  // A switch with its value, or (unknown) the argument as a text.
  void read_switch();

  std::string_view text_;
  std::string_view typed_;
  std::vector<Token>& tokens_;
  size_t pos_ = 0;
  int current_switch_ = -1;  // the switch whose value list a comma continues
};

void Scanner::scan() {
  while (true) {
    skip_blanks();
    uint8_t c = at(pos_);
    if (pos_ >= text_.size() || c < 0x21) break;
    // Within a value list the comma brings another value under the same switch, even with blanks
    // around it: "-VIEW=D , X" gives two VIEW tokens. Elsewhere it stores an empty text token.
    if (c == ',') {
      ++pos_;
      if (current_switch_ >= 0) {
        skip_blanks();
        read_value(static_cast<uint8_t>(0x80 + current_switch_), true);
      } else {
        store(Token{});
      }
      continue;
    }
    // Whatever is not a comma ends the value list, so a later comma no longer belongs to that
    // switch.
    current_switch_ = -1;
    // A sign standing alone is no switch: "-" goes on to read_value, where the keyword table turns
    // it into 0.
    if ((c == '/' || c == '-') && !is_terminator(at(pos_ + 1))) {
      read_switch();
      continue;
    }
    read_value(0, false);
  }
}

// An unquoted text runs to the next blank, comma, line end or the end of the text.
std::string Scanner::read_unquoted_text() {
  size_t start = pos_;
  while (pos_ < text_.size()) {
    uint8_t d = at(pos_);
    if (d == ' ' || d == '\t' || d == ',' || d == '\r' || d == '\n') break;
    ++pos_;
  }
  return std::string(text_.substr(start, pos_ - start));
}

bool Scanner::read_number(Token& t) {
  size_t p = pos_;
  uint64_t value = 0;
  bool ok = false;
  if (at(p) == '$' && hex_digit(at(p + 1)) >= 0) {
    ++p;
    ok = true;
    while (hex_digit(at(p)) >= 0) {
      // Tested before the shift: an eighth digit after 0x0FFFFFFF still fits in 32 bits, a further
      // one does not. Leading zeros do not count against the limit.
      if (value > 0x0FFFFFFFu) ok = false;
      value = (value << 4) | static_cast<uint64_t>(hex_digit(at(p)));
      ++p;
    }
  } else if (at(p) >= '0' && at(p) <= '9') {
    ok = true;
    while (at(p) >= '0' && at(p) <= '9') {
      value = value * 10 + (at(p) - '0');
      // ok is not set back to true, so the value may even wrap on a very long run of digits
      // without being accepted. The largest number taken is 4294967295.
      if (value > 0xFFFFFFFFu) ok = false;
      ++p;
    }
  }
  // Leaving pos_ alone lets read_text take the same characters from the start, digits included.
  if (!ok || !may_follow_number(at(p))) return false;
  t.type = ValueType::number;
  t.number = static_cast<uint32_t>(value);
  pos_ = p;
  return true;
}

bool Scanner::read_drive(Token& t, bool in_value_list) {
  // The character after the colon must end the value, so "C:" is drive 2 but "C:\DATA" stays a
  // text.
  if (!is_upper(at(pos_)) || at(pos_ + 1) != ':' ||
      !ends_short_value(at(pos_ + 2), in_value_list)) {
    return false;
  }
  t.type = ValueType::drive;
  t.number = static_cast<uint32_t>(at(pos_) - 'A');
  pos_ += 2;
  return true;
}

bool Scanner::read_keyword(Token& t, bool in_value_list) {
  for (const Keyword& k : kKeywords) {
    bool match = true;
    for (size_t i = 0; i < k.name.size() && match; ++i) {
      match = to_upper(at(pos_ + i)) == static_cast<uint8_t>(k.name[i]);
    }
    // Without the check of the next character, "NOTES.PAK" would be read as the keyword NO. A
    // failed entry moves on to the next one, since another keyword may still fit.
    if (!match || !ends_short_value(at(pos_ + k.name.size()), in_value_list)) continue;
    t.type = ValueType::keyword;
    t.number = k.value ? 1 : 0;
    pos_ += k.name.size();
    return true;
  }
  return false;
}

void Scanner::read_text(Token& t) {
  t.type = ValueType::text;
  uint8_t c = at(pos_);
  if (c != '"' && c != '\'') {
    size_t start = pos_;
    t.text = read_unquoted_text();
    t.typed = std::string(typed_.substr(start, pos_ - start));
    return;
  }
  size_t close = text_.find(static_cast<char>(c), pos_ + 1);
  // An unclosed quote takes everything to the end of the text, including blanks and later
  // switches.
  if (close == std::string_view::npos) {
    t.text = std::string(text_.substr(pos_ + 1));
    pos_ = text_.size();
  } else {
    t.text = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
  }
  t.typed = t.text;  // quotes keep the case
}

// read_text accepts whatever is left, even nothing at all, so each call stores one token as long
// as the list has room: in "-VIEW=D,,X" the middle value is an empty text.
void Scanner::read_value(uint8_t code, bool in_value_list) {
  Token t;
  t.code = code;
  if (!read_number(t) && !read_drive(t, in_value_list) && !read_keyword(t, in_value_list)) {
    read_text(t);
  }
  store(std::move(t));
}

void Scanner::read_switch() {
  // A name that matches but is followed by none of the three accepted forms does not end the
  // search, so a short switch name cannot hide a longer one that begins with it.
  for (int index = 0; index < kSwitchCount; ++index) {
    std::string_view name = name_of_index(index);
    size_t p = pos_ + 1;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i, ++p) {
      same = at(p) == static_cast<uint8_t>(name[i]);
    }
    if (!same) continue;
    uint8_t after = at(p);
    Token t;
    t.code = static_cast<uint8_t>(0x80 + index);
    if (is_terminator(after)) {
      t.type = ValueType::keyword;
      t.number = 1;
      store(std::move(t));
      pos_ = p;
      return;
    }
    // The sign counts as a value when it ends the argument: "-NAME+" stores 1 and "-NAME-" stores
    // 0.
    if ((after == '+' || after == '-') && is_terminator(at(p + 1))) {
      t.type = ValueType::keyword;
      t.number = after == '+' ? 1 : 0;
      store(std::move(t));
      pos_ = p + 1;
      return;
    }
    if ((after == '=' || after == ':') && !is_terminator(at(p + 1))) {
      pos_ = p + 1;
      current_switch_ = index;
      read_value(t.code, true);
      return;
    }
  }
  // No switch fits, so the argument becomes a plain text with its leading sign kept. This is how
  // an absolute path such as /data/a.pak can name a container.
  Token t;
  size_t start = pos_;
  t.text = read_unquoted_text();
  t.typed = std::string(typed_.substr(start, pos_ - start));
  store(std::move(t));
}

}  // namespace

void CommandLineTokens::parse_command_line(std::string_view raw) {
  tokens_.clear();
  std::string upper = upper_case_outside_quotes(raw);
  // Scanner holds views of upper and raw and must not outlive them; the tokens own their strings,
  // so they stay valid after this returns.
  Scanner(upper, raw, tokens_).scan();
}

bool CommandLineTokens::find_switch(uint8_t search_code, int occurrence, SwitchValue& found) const {
  if (occurrence <= 0) return false;
  // Search codes are one above the stored codes: CREATE, index 105, is searched as 0xEA and stored
  // as 0xE9. Codes below 0x80 are compared with the type of plain tokens, so a number given to a
  // switch is not found as a plain number.
  uint8_t wanted = search_code >= 0x80 ? static_cast<uint8_t>(search_code - 1) : search_code;
  int count = 0;
  for (size_t i = 0; i < tokens_.size(); ++i) {
    const Token& t = tokens_[i];
    uint8_t first = t.code != 0 ? t.code : static_cast<uint8_t>(t.type);
    if (first != wanted) continue;
    if (++count != occurrence) continue;
    found.type = t.type;
    found.switch_number = t.code != 0 ? t.code - 0x80 + 1 : 0;
    found.position = static_cast<int>(i);
    // text and typed are views into the token list, valid until the next parse or the end of this
    // object.
    found.text = t.text;
    found.number = t.number;
    found.typed = t.typed;
    return true;
  }
  return false;
}

bool CommandLineTokens::has_switch(int index) const {
  SwitchValue v;
  return find_switch(switch_code(index), 1, v);
}

std::string join_arguments(const std::vector<std::string>& arguments) {
  auto quoted = [](std::string_view s) {
    bool needs = s.empty() || s.find_first_of(" \t") != std::string_view::npos;
    if (!needs) return std::string(s);
    // An argument that holds a double quote is wrapped in single ones, because the scanner ends a
    // quoted text at the first matching quote.
    char q = s.find('"') == std::string_view::npos ? '"' : '\'';
    std::string r(1, q);
    r += s;
    r += q;
    return r;
  };
  std::string text;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (i) text += ' ';
    if (a.size() > 1 && (a[0] == '/' || a[0] == '-')) {
      size_t sep = a.find_first_of("=:");
      if (sep != std::string::npos) {
        text += a.substr(0, sep + 1);
        // The quotes go around the value alone: read_switch needs the sign, name and separator
        // outside them to recognise the switch.
        std::string_view value = std::string_view(a).substr(sep + 1);
        // An empty value stays empty: quoting it would turn the bare switch into a text.
        text += value.empty() ? std::string() : quoted(value);
        continue;
      }
    }
    text += quoted(a);
  }
  return text;
}

}  // namespace kestrax
