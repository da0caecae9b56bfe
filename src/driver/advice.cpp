/*
 * Puts each argument alone through the join and parse that the run applies to all of them
 * together, and writes a diagnosis for one that is read as something other than the file it names
 * or that has no effect. The loop carries three facts from argument to argument: whether a
 * container name was seen, the lowest format row so far, and whether CREATE was given. CREATE is
 * judged after the loop, because its format switch may come later.
 */
#include "driver/advice.h"

#include "driver/command_line.h"
#include "driver/format_registry.h"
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

}  // namespace

void advise_on_arguments(Host& host, const std::vector<std::string>& arguments) {
  bool container_found = false;
  int format_row = -1;
  bool create = false;
  for (const std::string& argument : arguments) {
    CommandLineTokens alone = parse_alone(argument);
    bool is_switch = !alone.tokens().empty() && alone.tokens()[0].code != 0;
    // A name the parser reads as a number, keyword or list cannot reach the open.
    if (!is_switch && !is_one_text(alone) && names_existing_file(argument)) {
      std::string dotted = "./" + argument;
      // "./" is enough for a name like 12, which then no longer starts with a digit. A name like
      // "a,b" still splits at the comma, so it gets double quotes for the parser inside single
      // quotes for the shell.
      std::string form = is_one_text(parse_alone(dotted)) ? dotted : "'\"" + argument + "\"'";
      host.diagnose(argument + " names a file but is read as " + read_as(alone) +
                    "; to name the file, write " + form);
    }
    if (is_switch) {
      for (const Token& t : alone.tokens()) {
        if (t.code == 0x80 + kSwitchCreate) create = true;
        if (!is_format_switch(t)) continue;
        int row = t.code - 0x80;
        if (format_row >= 0 && row != format_row) {
          // Rows decide, not the order typed: choose_and_run looks for format switches from row 0
          // up and stops at the first it finds.
          std::string_view first = format_registry()[std::min(row, format_row)].switch_name;
          std::string_view other = format_registry()[std::max(row, format_row)].switch_name;
          host.diagnose("-" + std::string(other) + " is ignored: -" + std::string(first) +
                        " comes first among the formats");
        }
        format_row = format_row < 0 ? row : std::min(row, format_row);
      }
      continue;
    }
    if (!container_found && has_plain_text(alone)) {
      container_found = true;
      continue;
    }
    host.diagnose(argument + " is ignored: a run reads one container");
  }
  if (create && format_row < 0) host.diagnose("CREATE is ignored without a format switch");
}

}  // namespace kestrax
