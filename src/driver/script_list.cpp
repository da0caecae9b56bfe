// Listings for scripts: the same walk as VIEW, one record per stored file, on standard
// output with nothing else there.
#include <nlohmann/json.hpp>

#include "driver/services.h"
#include "io/console.h"

namespace kestrax {

namespace {

// What the copy does with the stored bytes.
const char* method_name(const Run& run, Decoder decoder) {
  const CopyMode& mode = run.copy;
  if (!mode.processor.process) return "stored";
  if (mode.writer_stores) return "own";
  return decoder == Decoder::lzss ? "lzss" : decoder == Decoder::zlib ? "zlib" : "own";
}

// Length of the valid UTF-8 sequence at the start of the bytes, or 0.
size_t utf8_sequence(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = byte(0);
  size_t n = lead < 0x80         ? 1
             : (lead >> 5) == 6  ? 2
             : (lead >> 4) == 14 ? 3
             : (lead >> 3) == 30 ? 4
                                 : 0;
  if (n == 0 || n > s.size()) return 0;
  uint32_t code = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3F);
  }
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

// UTF-8 where the name is valid; every other byte as the text \xHH. Whether it was exact.
bool json_name(std::string_view name, std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool exact = true;
  text.clear();
  while (!name.empty()) {
    size_t n = utf8_sequence(name);
    if (n == 0) {
      uint8_t b = static_cast<uint8_t>(name[0]);
      text += "\\x";
      text += kHex[b >> 4];
      text += kHex[b & 15];
      exact = false;
      n = 1;
    } else {
      text.append(name.substr(0, n));
    }
    name.remove_prefix(n);
  }
  return exact;
}

// A tab, line break or backslash in a name would break the record.
void tsv_name(std::string_view name, std::string& line) {
  for (char c : name) {
    switch (c) {
      case '\t':
        line += "\\t";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\\':
        line += "\\\\";
        break;
      default:
        line += c;
    }
  }
}

}  // namespace

ScriptListServices::ScriptListServices(bool json, Host& records) : json_(json), records_(records) {}

ScriptListServices::~ScriptListServices() {
  finish();
}

void ScriptListServices::finish() {
  if (finished_) return;
  finished_ = true;
  if (json_) records_.write_stdout(first_ ? "[]\n" : "\n]\n");
}

void ScriptListServices::list(Run& run, uint32_t size, uint32_t offset) {
  const char* method = method_name(run, decoder_);
  std::string& line = run.scratch_line;
  line.clear();
  if (json_) {
    nlohmann::ordered_json record;
    std::string name;
    bool exact = json_name(stored_name_, name);
    // The exact bytes are still there, in hexadecimal.
    if (records_.log_is_terminal()) exact = prepare_for_terminal(name) && exact;
    record["name"] = name;
    if (!exact) {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string hex;
      for (char c : stored_name_) {
        hex += kHex[static_cast<uint8_t>(c) >> 4];
        hex += kHex[static_cast<uint8_t>(c) & 15];
      }
      record["name_hex"] = hex;
    }
    record["offset"] = offset;
    record["size"] = size;
    if (decoded_size_) record["decoded_size"] = *decoded_size_;
    record["method"] = method;
    line += first_ ? "[\n  " : ",\n  ";
    line += record.dump();
  } else {
    tsv_name(stored_name_, line);
    if (records_.log_is_terminal()) prepare_for_terminal(line);
    line += '\t' + std::to_string(offset) + '\t' + std::to_string(size) + '\t';
    if (decoded_size_) line += std::to_string(*decoded_size_);
    line += '\t';
    line += method;
    line += '\n';
  }
  first_ = false;
  records_.write_stdout(line);
}

}  // namespace kestrax
