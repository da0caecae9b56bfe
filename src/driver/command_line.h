// Command-line text and its tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrax {

enum class ValueType : uint8_t { text = 0, number = 1, keyword = 2, drive = 3 };

// Switch indices after the 105 format rows.
constexpr int kSwitchCreate = 105;
constexpr int kSwitchList = 106;
constexpr int kSwitchCheck = 107;
constexpr int kSwitchView = 108;
constexpr int kSwitchCount = 109;

// Search codes of find_switch: 0x81 + switch index finds a switch, a type number below
// 0x80 finds plain tokens of that type.
constexpr uint8_t switch_code(int index) {
  return static_cast<uint8_t>(0x81 + index);
}

struct Token {
  uint8_t code = 0;  // 0x80 + switch index, or 0 for a plain token
  ValueType type = ValueType::text;
  std::string text;
  uint32_t number = 0;  // number value, or keyword (1/0) and drive (0 = A) byte
  std::string typed;    // a text as the user typed it, before upper-casing
};

struct SwitchValue {
  ValueType type = ValueType::text;
  int switch_number = 0;  // switch index + 1, or 0 for a plain token
  int position = 0;       // index in the token list
  std::string_view text;
  uint32_t number = 0;
  std::string_view typed;
};

class CommandLineTokens {
 public:
  static constexpr size_t kMaxTokens = 255;

  // Walks the whole text once; unreadable switches become plain text, nothing is an error.
  void parse_command_line(std::string_view text);

  // The n-th token (counted from 1) matching the search code; false when there is none.
  bool find_switch(uint8_t search_code, int occurrence, SwitchValue& found) const;
  bool has_switch(int index) const;

  const std::vector<Token>& tokens() const { return tokens_; }

 private:
  std::vector<Token> tokens_;
};

// Registry name of switch number 1..109; empty when out of range.
std::string_view switch_name(int switch_number);

// Joins the argument vector into one command-line text: arguments that are empty or
// hold a space or tab are quoted (only the value of a switch with a value).
std::string join_arguments(const std::vector<std::string>& arguments);

}  // namespace kestrax
