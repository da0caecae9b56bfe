// Prints the format registry for people: docs/formats.md and the format list of the man
// page. Both are committed, so they can be read without building; a test keeps them
// current as readers land.
//
//   kestrax_formats_doc --write SOURCE_DIR   rewrites both files
//   kestrax_formats_doc --check SOURCE_DIR   fails when either is out of date
//   kestrax_formats_doc --tsv                row, switch, automatic, creatable, reader built
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "driver/format_registry.h"

namespace {

using kestrax::FormatEntry;

// In roff a line starting with .\" is a comment, so neither marker shows on the rendered page.
// Each constant includes its newline, so the text put between them starts on a line of its own.
constexpr std::string_view kManBegin = ".\\\" BEGIN format switches: written by make formats-doc\n";
constexpr std::string_view kManEnd = ".\\\" END format switches\n";

int built_count() {
  int n = 0;
  // The comparison adds 1 for an entry that has a reader and 0 for one without.
  for (const FormatEntry& e : kestrax::format_registry()) n += e.reader != nullptr;
  return n;
}

// A backslash goes before each character that Markdown could take as markup. The pipe matters
// most, since a bare one would end the table cell: a|b becomes a\|b.
std::string markdown_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\`*_[]<>|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Where the format's reader (and writer) lives.
std::string source_file(const FormatEntry& e) {
  // The path comes from the switch name alone, in lower case: a switch ABC gives
  // src/formats/abc.cpp. The disk is not consulted.
  std::string name(e.switch_name);
  // tolower is undefined for negative values other than EOF, which a plain char may hold, hence
  // the cast to unsigned char first.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "src/formats/" + name + ".cpp";
}

// The fixed signature as code: printable bytes as they are, others as \xNN.
std::string signature_text(const FormatEntry& e) {
  if (e.signature.empty()) return "";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "`";
  for (char c : e.signature) {
    auto b = static_cast<unsigned char>(c);
    // A backtick would close the code span and a pipe would split the table cell, so these two are
    // written in hex although they are printable. The pipe, 0x7C, gives 7 from the high four bits
    // and C from the low four: \x7C.
    if (b >= 0x20 && b < 0x7F && c != '`' && c != '|') {
      text += c;
    } else {
      text += "\\x";
      text += kHex[b >> 4];
      text += kHex[b & 15];
    }
  }
  text += "`";
  if (e.signature_at != 0) text += " at " + std::to_string(e.signature_at);
  return text;
}

std::string formats_md() {
  std::ostringstream s;
  s << R"(# Formats

<!-- Written by `make formats-doc` from the format registry; edit the registry, not this file. -->

The container formats KESTRAX knows, in the order of its format registry: the order in which
automatic detection tries them, and the order that decides between several format switches on
one command line. `kestrax /list` prints the same rows.

- **Detected automatically**: tried when no format switch is given; for the others the switch
  must be given.
- **Creatable**: `kestrax -CREATE=name /SWITCH` builds a container of the format from the files
  of the current directory.
- **Signature**: the bytes every container of the format begins with (or holds at the offset
  given), where the format has one fixed signature.
- **Source**: the file of the format's reader (and writer).
- **Reader built**: the reader exists in this version. A format whose reader is not built yet
  answers every container with `**ERROR** File format not recognized` (exit code 3), and
  automatic detection skips it.

)"
    << "Readers built: " << built_count() << " of " << kestrax::kFormatCount << R"(.

| Row | Switch | Detected automatically | Creatable | Description | Reader built | Signature | Source |
|---:|---|:---:|:---:|---|:---:|---|---|
)";
  // Rows count from 0 in registry order, as they do in the --tsv output.
  int row = 0;
  for (const FormatEntry& e : kestrax::format_registry()) {
    s << "| " << row++ << " | `" << e.switch_name << "` | " << (e.automatic ? "yes" : "no") << " | "
      << (e.creatable() ? "yes" : "no") << " | " << markdown_text(e.description) << " | "
      << (e.reader ? "yes" : "no") << " | " << signature_text(e) << " | `" << source_file(e)
      << "` |\n";
  }
  return s.str();
}

// A text line of roff: backslashes printed as such, and no line that a leading dot or
// apostrophe would turn into a request.
std::string roff_text(std::string_view text) {
  std::string out;
  // The zero-width \& takes the first column, so the dot or apostrophe after it is plain text.
  // Only the first character is tested, so the text must be a single line.
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out = "\\&";
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
  }
  return out;
}

std::string man_block() {
  std::ostringstream s;
  for (const FormatEntry& e : kestrax::format_registry()) {
    std::string notes;
    // The first note opens the parenthesis and later ones follow a semicolon; an entry with no
    // notes gets no parentheses. Automatic and creatable together give " (detected automatically;
    // can be created)".
    auto note = [&notes](std::string_view text) {
      notes += notes.empty() ? " (" : "; ";
      notes += text;
    };
    if (e.automatic) note("detected automatically");
    if (e.creatable()) note("can be created");
    if (!e.reader) note("reader not built yet");
    if (!notes.empty()) notes += ")";
    // .TP takes the next line as the tag and the text after it as the indented body, so the order
    // of these lines matters.
    s << ".TP\n.B " << e.switch_name << "\n"
      << roff_text(std::string(e.description) + notes) << "\n";
  }
  return s.str();
}

// Binary mode keeps line ends as they are, which the exact comparison of --check needs. When the
// file can't be opened, text is left alone.
bool read_file(const std::filesystem::path& path, std::string& text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  text = s.str();
  return true;
}

bool write_file(const std::filesystem::path& path, const std::string& text) {
  // The text goes to a neighbouring .new file that is then renamed over the target, so a failed
  // write leaves the old document whole. The inner block closes the stream before the rename.
  std::filesystem::path temporary = path;
  temporary += ".new";
  {
    std::ofstream f(temporary, std::ios::binary);
    f << text;
    if (!f.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

// The man page with its generated block replaced; false when the markers are missing.
bool with_man_block(const std::string& page, std::string& result) {
  size_t begin = page.find(kManBegin);
  size_t end = page.find(kManEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return false;
  // Moving begin past its marker, while end stays at the start of the other, keeps both marker
  // lines for the next run. A marker found at 100 is 55 bytes long, so the block starts at 155.
  begin += kManBegin.size();
  result = page.substr(0, begin) + man_block() + page.substr(end);
  return true;
}

// Exit code 2 sets a wrong command line apart from the 1 of a stale or unwritable document.
int usage() {
  std::cerr << "usage: kestrax_formats_doc --write SOURCE_DIR | --check SOURCE_DIR | --tsv\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--tsv" && argc == 2) {
    int row = 0;
    for (const FormatEntry& e : kestrax::format_registry()) {
      // The flags print as 0 or 1, since boolalpha is not set.
      std::cout << row++ << '\t' << e.switch_name << '\t' << e.automatic << '\t' << e.creatable()
                << '\t' << (e.reader != nullptr) << '\n';
    }
    return 0;
  }
  if ((mode != "--write" && mode != "--check") || argc != 3) return usage();

  const std::filesystem::path docs = std::filesystem::path(argv[2]) / "docs";
  const std::filesystem::path md_path = docs / "formats.md";
  const std::filesystem::path man_path = docs / "kestrax.1";
  std::string md, page, new_page;
  // A missing formats.md is no error yet: --write creates it and --check reports it as out of
  // date. The man page must exist, because only its marked block is generated.
  bool have_md = read_file(md_path, md);
  if (!read_file(man_path, page) || !with_man_block(page, new_page)) {
    std::cerr << man_path.string() << ": missing, or without the lines\n" << kManBegin << kManEnd;
    return 1;
  }
  const std::string new_md = formats_md();

  if (mode == "--check") {
    bool current = true;
    // Both results are worked out before the loop, so one run names every stale file instead of
    // stopping at the first.
    for (const auto& [path, ok] :
         {std::pair{md_path, have_md && md == new_md}, std::pair{man_path, page == new_page}}) {
      if (ok) continue;
      std::cerr << path.string() << " does not match the format registry.\n";
      current = false;
    }
    if (!current) {
      std::cerr << "Run `make formats-doc` to write it from the registry, and commit the result.\n";
    }
    return current ? 0 : 1;
  }
  // Both texts are complete before either file is touched. If formats.md can't be written, the man
  // page is not attempted.
  if (!write_file(md_path, new_md) || !write_file(man_path, new_page)) {
    std::cerr << "cannot write " << docs.string() << "\n";
    return 1;
  }
  return 0;
}
