// Listings for scripts: the same walk as VIEW, one record per stored file, on standard
// output with nothing else there.
#include <nlohmann/json.hpp>

#include "driver/format_registry.h"
#include "driver/services.h"
#include "io/console.h"

namespace kestrax {

namespace {

// UTF-8 where the name is valid; every other byte as the text \xHH. Whether it was exact.
bool json_name(std::string_view name, std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool exact = true;
  text.clear();
  while (!name.empty()) {
    uint32_t code;
    size_t n = utf8_sequence(name, code);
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

// The name's JSON text under the key, and the stored bytes under key_hex where the text is
// not them: not UTF-8, or converted by --names.
// On a terminal the name is shown as names are there; the exact bytes are still there, in
// hexadecimal.
void put_json_name(nlohmann::ordered_json& record, const std::string& key, std::string_view name,
                   bool terminal, std::string_view stored) {
  std::string text;
  bool exact = json_name(name, text) && name == stored;
  if (terminal) exact = prepare_for_terminal(text) && exact;
  record[key] = text;
  if (exact) return;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (char c : stored) {
    hex += kHex[static_cast<uint8_t>(c) >> 4];
    hex += kHex[static_cast<uint8_t>(c) & 15];
  }
  record[key + "_hex"] = hex;
}

}  // namespace

void ScriptListing::finish() {
  if (finished) return;
  finished = true;
  if (!json) return;
  if (!first) {
    records.write_stdout("\n]\n");
  } else if (container_read) {
    records.write_stdout("[]\n");
  }
}

// A JSON record: {"kestrax_list_version": 1, "container", "format", "name", "name_hex" (the
// stored bytes) where the name is not them, "offset", "size", "decoded_size" where known,
// "method"}. New keys may come; the ones there keep their meaning while the version stays 1.
void ScriptListSink::list(Run& run, const Piece& piece) {
  const char* method = listed_method_name(piece.method);
  uint64_t offset = piece.offset;
  uint64_t size = piece.size;
  const std::optional<uint64_t>& decoded_size_ = piece.decoded_size;
  std::string& line = run.scratch_line;
  line.clear();
  const bool terminal = listing_.records.log_is_terminal();
  if (listing_.json) {
    nlohmann::ordered_json record;
    record["kestrax_list_version"] = 1;
    put_json_name(record, "container", listing_.container, terminal, listing_.container);
    record["format"] = format_registry()[run.current_format].switch_name;
    put_json_name(record, "name", listed_name_, terminal, stored_name_);
    record["offset"] = offset;
    record["size"] = size;
    if (decoded_size_) record["decoded_size"] = *decoded_size_;
    record["method"] = method;
    line += listing_.first ? "[\n  " : ",\n  ";
    line += record.dump();
  } else {
    if (listing_.several) {
      tsv_name(listing_.container, line);
      line += '\t';
    }
    tsv_name(listed_name_, line);
    if (terminal) prepare_for_terminal(line);
    line += '\t' + std::to_string(offset) + '\t' + std::to_string(size) + '\t';
    if (decoded_size_) line += std::to_string(*decoded_size_);
    line += '\t';
    line += method;
    line += '\n';
  }
  listing_.first = false;
  listing_.records.write_stdout(line);
}

}  // namespace kestrax
