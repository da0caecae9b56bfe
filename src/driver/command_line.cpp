#include "driver/command_line.h"

#include "driver/format_registry.h"

namespace kestrax {
namespace {

constexpr std::string_view kModeSwitches[] = {"CREATE", "LIST", "CHECK", "VIEW"};

struct Keyword {
  std::string_view name;
  bool value;
};
constexpr Keyword kKeywords[] = {{"+", true},   {"-", false},    {"EIN", true},  {"AUS", false},
                                 {"JA", true},  {"NEIN", false}, {"ON", true},   {"OFF", false},
                                 {"YES", true}, {"NO", false},   {"TRUE", true}, {"FALSE", false}};

// The text is walked as a zero-terminated byte string, so reading past the end yields 0.
class Walker {
 public:
  explicit Walker(std::string_view text) : text_(text) {}
  uint8_t at(size_t i) const { return i < text_.size() ? static_cast<uint8_t>(text_[i]) : 0; }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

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

void CommandLineTokens::parse_command_line(std::string_view raw) {
  tokens_.clear();
  std::string upper(raw);
  // Letters are upper-cased except inside quotes.
  for (size_t i = 0; i < upper.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(upper[i]);
    if (c == '"' || c == '\'') {
      size_t close = upper.find(static_cast<char>(c), i + 1);
      if (close == std::string::npos) break;
      i = close;
      continue;
    }
    upper[i] = static_cast<char>(to_upper(c));
  }
  Walker w(upper);
  size_t pos = 0;
  int current_switch = -1;

  auto store = [&](Token t) {
    if (tokens_.size() < kMaxTokens) tokens_.push_back(std::move(t));
  };

  // An unquoted text runs to the next blank, comma, line end or the end of the text.
  auto read_unquoted_text = [&]() {
    size_t start = pos;
    while (pos < w.text().size()) {
      uint8_t d = w.at(pos);
      if (d == ' ' || d == '\t' || d == ',' || d == '\r' || d == '\n') break;
      ++pos;
    }
    return std::string(w.text().substr(start, pos - start));
  };

  // Reads one value at pos; the code is 0 for a plain value.
  auto read_value = [&](uint8_t code, bool in_value_list) {
    Token t;
    t.code = code;
    // Number.
    {
      size_t p = pos;
      uint64_t value = 0;
      bool ok = false;
      if (w.at(p) == '$' && hex_digit(w.at(p + 1)) >= 0) {
        ++p;
        ok = true;
        while (hex_digit(w.at(p)) >= 0) {
          if (value > 0x0FFFFFFFu) ok = false;
          value = (value << 4) | static_cast<uint64_t>(hex_digit(w.at(p)));
          ++p;
        }
      } else if (w.at(p) >= '0' && w.at(p) <= '9') {
        ok = true;
        while (w.at(p) >= '0' && w.at(p) <= '9') {
          value = value * 10 + (w.at(p) - '0');
          if (value > 0xFFFFFFFFu) ok = false;
          ++p;
        }
      }
      if (ok && may_follow_number(w.at(p))) {
        t.type = ValueType::number;
        t.number = static_cast<uint32_t>(value);
        pos = p;
        store(std::move(t));
        return;
      }
    }
    // Drive letter.
    if (is_upper(w.at(pos)) && w.at(pos + 1) == ':' &&
        ends_short_value(w.at(pos + 2), in_value_list)) {
      t.type = ValueType::drive;
      t.number = static_cast<uint32_t>(w.at(pos) - 'A');
      pos += 2;
      store(std::move(t));
      return;
    }
    // Keyword.
    for (const Keyword& k : kKeywords) {
      bool match = true;
      for (size_t i = 0; i < k.name.size(); ++i) {
        if (to_upper(w.at(pos + i)) != static_cast<uint8_t>(k.name[i])) {
          match = false;
          break;
        }
      }
      if (match && ends_short_value(w.at(pos + k.name.size()), in_value_list)) {
        t.type = ValueType::keyword;
        t.number = k.value ? 1 : 0;
        pos += k.name.size();
        store(std::move(t));
        return;
      }
    }
    // Text.
    t.type = ValueType::text;
    uint8_t c = w.at(pos);
    if (c == '"' || c == '\'') {
      size_t close = w.text().find(static_cast<char>(c), pos + 1);
      if (close == std::string_view::npos) {
        t.text = std::string(w.text().substr(pos + 1));
        pos = w.text().size();
      } else {
        t.text = std::string(w.text().substr(pos + 1, close - pos - 1));
        pos = close + 1;
      }
    } else {
      t.text = read_unquoted_text();
    }
    store(std::move(t));
  };

  auto read_unmatched_switch_as_text = [&]() {
    Token t;
    t.text = read_unquoted_text();
    store(std::move(t));
  };

  while (true) {
    while (is_blank(w.at(pos))) ++pos;
    uint8_t c = w.at(pos);
    if (pos >= w.text().size() || c < 0x21) break;
    if (c == ',') {
      ++pos;
      if (current_switch >= 0) {
        while (is_blank(w.at(pos))) ++pos;
        read_value(static_cast<uint8_t>(0x80 + current_switch), true);
      } else {
        store(Token{});
      }
      continue;
    }
    current_switch = -1;
    if ((c == '/' || c == '-') && !is_terminator(w.at(pos + 1))) {
      bool matched = false;
      for (int index = 0; index < kSwitchCount && !matched; ++index) {
        std::string_view name = name_of_index(index);
        size_t p = pos + 1;
        bool same = true;
        for (char n : name) {
          if (w.at(p) != static_cast<uint8_t>(n)) {
            same = false;
            break;
          }
          ++p;
        }
        if (!same) continue;
        uint8_t after = w.at(p);
        uint8_t code = static_cast<uint8_t>(0x80 + index);
        if (is_terminator(after)) {
          Token t;
          t.code = code;
          t.type = ValueType::keyword;
          t.number = 1;
          store(std::move(t));
          pos = p;
          matched = true;
        } else if ((after == '+' || after == '-') && is_terminator(w.at(p + 1))) {
          Token t;
          t.code = code;
          t.type = ValueType::keyword;
          t.number = after == '+' ? 1 : 0;
          store(std::move(t));
          pos = p + 1;
          matched = true;
        } else if ((after == '=' || after == ':') && !is_terminator(w.at(p + 1))) {
          pos = p + 1;
          current_switch = index;
          read_value(code, true);
          matched = true;
        }
      }
      if (!matched) read_unmatched_switch_as_text();
      continue;
    }
    read_value(0, false);
  }
}

bool CommandLineTokens::find_switch(uint8_t search_code, int occurrence, SwitchValue& found) const {
  if (occurrence <= 0) return false;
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
    found.text = t.text;
    found.number = t.number;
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
