#include "driver/advice.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "driver/command_line.h"
#include "driver/format_registry.h"
#include "driver/options.h"
#include "io/host.h"

namespace kestrax {

namespace {

CommandLineTokens parse_alone(const std::string& argument) {
  CommandLineTokens tokens;
  tokens.parse_command_line(join_arguments({argument}));
  return tokens;
}

bool is_one_text(const CommandLineTokens& tokens) {
  return tokens.tokens().size() == 1 && tokens.tokens()[0].code == 0 &&
         tokens.tokens()[0].type == ValueType::text;
}

const char* read_as(const CommandLineTokens& tokens) {
  // A comma outside a switch stores an empty token of its own, so "a,b" arrives here as three
  // tokens.
  if (tokens.tokens().size() != 1) return "several values";
  switch (tokens.tokens()[0].type) {
    case ValueType::number:
      return "a number";
    case ValueType::keyword:
      return "a keyword";
    case ValueType::drive:
      return "a drive letter";
    case ValueType::text:
      break;
  }
  return "a text";
}

bool has_plain_text(const CommandLineTokens& tokens) {
  for (const Token& t : tokens.tokens()) {
    if (t.code == 0 && t.type == ValueType::text) return true;
  }
  return false;
}

bool is_format_switch(const Token& t) {
  return t.code >= 0x80 && t.code - 0x80 < kFormatCount;
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return u;
}

// What follows a switch's prefix up to its value.
std::string_view switch_part(std::string_view word) {
  std::string_view body = word.substr(1);
  return body.substr(0, body.find_first_of("=:"));
}

// A word the parser took for a text although it is written like a switch. One with a "/"
// or "." before its value is a path (an absolute one begins with "/" too), and one that
// names a file, also in another case, is a name.
bool is_unknown_switch(const std::string& argument, const CommandLineTokens& alone) {
  if (!is_one_text(alone) || argument.size() < 2) return false;
  if (argument[0] != '/' && argument[0] != '-') return false;
  if (switch_part(argument).find_first_of("/.") != std::string_view::npos) return false;
  std::error_code error;
  return !std::filesystem::exists(argument, error) && !open_existing(argument).is_open();
}

// Edits (insert, delete, replace, swap two neighbours) that turn one word into the other.
size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t replace = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Every argument that is no switch but names an existing file reads as a number, keyword
// or list; and of several format switches only one counts.
void advise_on_names_and_formats(Host& host, const std::vector<std::string>& arguments) {
  int format_row = -1;
  for (const std::string& argument : arguments) {
    CommandLineTokens alone = parse_alone(argument);
    bool is_switch = !alone.tokens().empty() && alone.tokens()[0].code != 0;
    // A name the parser reads as a number, keyword or list cannot reach the open.
    if (!is_switch && !is_one_text(alone) && names_existing_file(argument)) {
      std::string dotted = "./" + argument;
      std::string form = is_one_text(parse_alone(dotted)) ? dotted : "'\"" + argument + "\"'";
      std::string line = argument;
      line.append(" names a file but is read as ").append(read_as(alone));
      line.append("; to name the file, write ").append(form);
      host.diagnose(line);
    }
    if (!is_switch) continue;
    for (const Token& t : alone.tokens()) {
      if (!is_format_switch(t)) continue;
      int row = t.code - 0x80;
      if (format_row >= 0 && row != format_row) {
        std::string_view first = format_registry()[std::min(row, format_row)].switch_name;
        std::string_view other = format_registry()[std::max(row, format_row)].switch_name;
        host.diagnose("-" + std::string(other) + " is ignored: -" + std::string(first) +
                      " comes first among the formats");
      }
      format_row = format_row < 0 ? row : std::min(row, format_row);
    }
  }
}

template <typename Wanted>
bool has_token(const std::vector<std::string>& arguments, Wanted wanted) {
  for (const std::string& argument : arguments) {
    CommandLineTokens alone = parse_alone(argument);
    for (const Token& t : alone.tokens()) {
      if (wanted(t)) return true;
    }
  }
  return false;
}

bool has_create_switch(const std::vector<std::string>& arguments) {
  return has_token(arguments, [](const Token& t) { return t.code == 0x80 + kSwitchCreate; });
}

bool has_format_switch(const std::vector<std::string>& arguments) {
  return has_token(arguments, is_format_switch);
}

}  // namespace

std::vector<ArgumentKind> classify_arguments(const std::vector<std::string>& arguments) {
  std::vector<ArgumentKind> kinds;
  for (const std::string& argument : arguments) {
    CommandLineTokens alone = parse_alone(argument);
    if (!alone.tokens().empty() && alone.tokens()[0].code != 0) {
      kinds.push_back(ArgumentKind::switches);
    } else if (is_unknown_switch(argument, alone)) {
      kinds.push_back(ArgumentKind::unknown_switch);
    } else if (has_plain_text(alone)) {
      kinds.push_back(ArgumentKind::container);
    } else {
      kinds.push_back(ArgumentKind::other);
    }
  }
  return kinds;
}

std::string nearest_switch(const std::string& word) {
  std::string name = upper(switch_part(word));
  std::string_view rest = std::string_view(word).substr(1 + switch_part(word).size());
  if (name.size() < 2) return {};
  size_t limit = name.size() >= 5 ? 2 : 1;
  size_t best = limit + 1;
  std::string found;
  auto consider = [&](std::string_view candidate, const std::string& spelled) {
    size_t d = distance(name, upper(candidate));
    if (d >= best) return;
    best = d;
    found = spelled;
  };
  // The modes first: they are the switches most often typed.
  for (int number = kSwitchCreate + 1; number <= kSwitchCount; ++number) {
    std::string_view candidate = switch_name(number);
    consider(candidate, word[0] + std::string(candidate));
  }
  for (int number = 1; number <= kFormatCount; ++number) {
    std::string_view candidate = switch_name(number);
    consider(candidate, word[0] + std::string(candidate));
  }
  for (std::string_view option : long_option_names()) {
    consider(option.substr(2), std::string(option));
  }
  if (found.empty()) return {};
  // A known name whose value part is wrong is best shown bare; a misspelt one keeps its value.
  if (best > 0 || found.starts_with("--")) found += rest;
  return found;
}

void diagnose_unknown_switches(Host& host, const std::vector<std::string>& arguments,
                               const std::vector<ArgumentKind>& kinds) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (kinds[i] != ArgumentKind::unknown_switch) continue;
    host.diagnose(arguments[i] +
                  ": unknown switch (kestrax /LIST shows the formats, --help the switches)");
    std::string nearest = nearest_switch(arguments[i]);
    if (!nearest.empty()) host.diagnose(arguments[i] + ": did you mean " + nearest + "?");
  }
}

void advise_on_arguments(Host& host, const std::vector<std::string>& arguments,
                         const std::vector<ArgumentKind>& kinds, bool creating) {
  advise_on_names_and_formats(host, arguments);
  // The container is the first argument with a plain text; an unknown switch there is
  // taken for it, as the parser reads it.
  const std::string* taken = nullptr;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (kinds[i] == ArgumentKind::unknown_switch && !taken && !creating) taken = &arguments[i];
    if (kinds[i] == ArgumentKind::container) {
      if (creating) {
        host.diagnose(arguments[i] + " is ignored: CREATE reads no container");
      } else if (taken) {
        host.diagnose(arguments[i] + " is ignored: the unknown switch " + *taken +
                      " is taken for the container");
      } else {
        taken = &arguments[i];
      }
    }
  }
  if (has_create_switch(arguments) && !has_format_switch(arguments)) {
    host.diagnose("CREATE is ignored without a format switch");
  }
}

void advise_on_several(Host& host, const std::vector<std::string>& arguments) {
  advise_on_names_and_formats(host, arguments);
  if (has_create_switch(arguments)) host.diagnose("CREATE is ignored without a format switch");
}

}  // namespace kestrax
