// The family test harness: the standard checks every reader gets, run on containers that a
// family's test file builds from a table row.
//
// Testing a new reader
// --------------------
// A family's readers live in src/formats/<family>.cpp, their tests in
// tests/formats/<family>_test.cpp. For each reader write one builder, which lays out a
// container from a list of stored files, and one row; then instantiate the checks over the
// family's rows:
//
//   // "PACK", directory offset and length, the data, then entries of name, offset, size.
//   std::string idpak(const Files& files) {
//     std::string data, directory;
//     for (const StoredFile& f : files) {
//       directory += Bytes().field(f.name, 56).le32(12 + data.size()).le32(f.data.size()).data();
//       data += f.data;
//     }
//     return Bytes().str("PACK").le32(12 + data.size()).le32(directory.size()).data() + data +
//            directory;
//   }
//
//   const FormatRow kRows[] = {
//       {.label = "IDPAK", .sw = "IDPAK", .automatic = true,
//        .list_line = "IDPAK\t A- ID-Software, PAK-files (Quake,Kingpin,HalfLife...)",
//        .build = idpak,
//        .files = {{"A.BIN", pattern(8001)}, {"SUB\\B.TXT", "b"}, {"sub/C", ""}},
//        .cuts = {{.label = "inside the signature", .keep = 2, .tail = kNotRecognized, .code = 3},
//                 {.label = "inside the last entry", .keep = -10, .whole = 2}}},
//   };
//   INSTANTIATE_TEST_SUITE_P(PlainFixedEntries, FormatChecks, ::testing::ValuesIn(kRows),
//                            row_name);
//
// Each row then gets the checks below, as PlainFixedEntries/FormatChecks.Forced/IDPAK and
// so on. Fields that most rows leave alone:
//   - a file stored compressed is {"NAME", data, true}; its builder compresses it, and the
//     row gives `unpack` (zlib_unpack, say) so that VIEW's offset and size can be checked,
//     and `decompress_mark` 'L' for LZSS;
//   - a reader whose VIEW lists blocks or chunks instead of files gives `view`, its lines;
//   - `signature_at` (byte 0 by default), `on_existing`, and `detected_as` for a row
//     without the A flag whose container another format's reader takes;
//   - a reader that opens companion files beside its container gives `container_name`
//     (the companions' names follow from it), `companions`, which builds them from the same
//     files, and `data_in` where the stored bytes lie in a companion; a cut with a `file`
//     cuts that companion. `runs_beside` is for a reader that takes its container by name
//     alone and looks for a companion in the current directory: every run then happens in
//     the container's directory, and the files laid there are not counted as extracted.
// A row opts out of a check only with its reason: `.skip = {{Check::kWrongSignature,
// "has no signature"}}`. The rules of a reader's own (odd fields, limits, messages of its
// own) get their own TESTs in the family's file, where run_on, extraction_log and
// expect_made serve as well. A builder that several test files need goes to tests/support/.
//
// The checks run the real binary in an empty directory beside the container C.DAT (or
// the row's name, with its companions), given as ../C.DAT, and compare whole outputs;
// none of the files laid out may change:
//   Forced          -SWITCH: exit 0, the log exactly, every file byte for byte, nothing else.
//   Detected        with the A flag, the same without the switch; without it, the container
//                   is not recognised (or is the format `detected_as` names, for CHECK).
//   Check           /CHECK -SWITCH, and with the A flag /CHECK alone: "Hit ESC to cancel"
//                   and the row's LIST line without a line break; nothing is created.
//   WrongSignature  the byte at `signature_at` changed: forced, not recognised (exit 3);
//                   in detection, not taken as this format.
//   CutShort        each of the row's `cuts`: the files before the cut, then its message.
//   View            /VIEW -SWITCH: one line per file with its method mark, the offset and
//                   size of its stored bytes, and its name; or exactly the row's `view`.
//   Empty           a container without files: exit 0, nothing but "Hit ESC to cancel".
//   ExistingOutput  the second output (of a single one, that) exists already: it stays as it
//                   was, and the reader goes on, ends, or ends the run, as `on_existing` says.
//   SurvivesDamage  seeded mutations of the container, or in turn of each companion
//                   (flipped bits, cuts, deletions, huge fields, ...), run in this process
//                   forced, detected, under VIEW and CHECK:
//                   an exit code of 0 to 8, an end within a time bound, nothing touched but
//                   the output directory, and from a cut container only beginnings of its
//                   files (KESTRAX_MUTATIONS sets how many; the sanitizer build runs more).
//   DecodedAlone    the index, each item decoded alone in reverse order: the extraction's.
//   Library         the library lists the files and reads each in pieces, the last first.
//   Mounted         the container mounted read-only holds the extraction's tree and bytes.
//                   These three open the container by its name beside its companions.
// Names are given as the reader hands them to the create service: the log echoes them
// with "\" and VIEW as they are, and "\" and "/" both make directories on disk.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/e2e.h"
#include "support/messages.h"

namespace kestrax::test {

struct StoredFile {
  std::string name;         // as the reader hands it to the create service; "\" or "/" separate
  std::string data;         // the bytes the file is extracted with
  bool compressed = false;  // the container holds it compressed; the builder says how
};
using Files = std::vector<StoredFile>;
using Builder = std::function<std::string(const Files&)>;
// Files laid beside a container: name (may hold "/") and bytes.
using Companions = std::map<std::string, std::string>;

// A size or count as the 32-bit field that holds it.
inline uint32_t u32(size_t n) {
  return static_cast<uint32_t>(n);
}

// A file of more than one copy chunk, an empty one, and names with both separators: the
// files most rows store.
extern const Files kSample;

// A container cut short, and what the forced run makes of it.
struct Cut {
  std::string label;                 // where the cut falls
  std::string file = "";             // the companion it cuts; empty: the container
  int64_t keep = 0;                  // bytes kept from the start; negative: all but the last -keep
  size_t whole = 0;                  // leading files extracted whole before the end is met
  bool partial = false;              // the next file is created too, holding a start of its data
  std::string tail = kPrematureEnd;  // printed after the files' names, before the summary
  int code = 4;
};

// The cuts most rows share: inside a signature of more than two bytes at the start, and
// 100 bytes before the end of a last file longer than that, behind three whole files.
extern const Cut kInsideSignature;
extern const Cut kInsideLastFile;

// kDamage: the row's container damaged in many ways (SurvivesDamage); kTruncatedPrefix:
// that a container cut short gives up beginnings of its files only (part of kDamage; a
// format whose directory lies at the end finds another directory in a cut container).
enum class Check {
  kDetected,
  kWrongSignature,
  kCutShort,
  kView,
  kEmpty,
  kExistingOutput,
  kDamage,
  kTruncatedPrefix
};

// What a reader does when an output file exists already.
enum class OnExisting {
  kSkips,       // reports it, counts the error, goes on with the next file
  kReaderEnds,  // reports it and returns
  kRunEnds,     // reports it, then ends the run with the can't-create error
};

struct FormatRow {
  std::string label;  // names the row's tests: the switch, or the switch and a variant
  std::string sw;
  bool automatic = false;  // the A flag
  std::string list_line;   // the row's LIST line, which CHECK prints
  Builder build;
  Files files;  // several, in directory order
  // Without the A flag: the LIST line of the format that detection takes the container for
  // instead; empty when none does.
  std::string detected_as = {};
  // A byte that the reader's recognition tests (negative: counted from the end).
  int64_t signature_at = 0;
  std::vector<Cut> cuts = {};
  char decompress_mark = 'Z';  // VIEW's mark for a compressed file
  // Decodes a compressed file's stored bytes, so that VIEW's offset and size can be checked;
  // nothing when the bytes are not exactly one encoded file.
  std::function<std::optional<std::string>(std::string_view)> unpack = {};
  // VIEW's lines, for readers that list other spans than one per file (blocks, chunks).
  std::function<std::string(const Files&)> view = {};
  OnExisting on_existing = OnExisting::kSkips;
  std::map<Check, std::string> skip = {};  // checks this row does not get, with the reason
  // The container's file name, and the companion files laid beside it, built from the
  // same files (name beside the container, bytes). Companions are no extracted files.
  std::string container_name = "C.DAT";
  std::function<Companions(const Files&)> companions = {};
  // The reader takes its container by name alone and looks for a companion in the current
  // directory: the runs happen in the container's directory.
  bool runs_beside = false;
  // The companion that VIEW's spans lie in; empty: the container.
  std::string data_in = "";
};

void PrintTo(const FormatRow& row, std::ostream* os);
std::string row_name(const ::testing::TestParamInfo<FormatRow>& info);

class FormatChecks : public ::testing::TestWithParam<FormatRow> {};

// ---- helpers for the checks and for a family's own cases ----

// What a run made: every regular file below its directory (path with "/", bytes), sorted.
using Made = std::vector<std::pair<std::string, std::string>>;

struct Ran {
  Result result;
  Made files;
};

// A container and the files laid out beside it for a run.
struct Layout {
  std::string container;
  std::string name = "C.DAT";  // may hold "/": below the directory the container lies in
  Companions companions = {};
  bool runs_beside = false;  // as in FormatRow
  // The container as the run names it; by default "../" and the name, or the name alone
  // for a run beside it.
  std::string argument = "";
  std::string container_argument() const;
};
// The row's layout of the container of these files.
Layout layout_of(const FormatRow& row, const Files& files);

// Runs kestrax with the arguments and "../C.DAT" in an empty directory beside a container
// C.DAT of these bytes; the files given exist in that directory before the run. Fails the
// test if the run writes beside the container or changes it.
Ran run_on(std::string_view container, const std::vector<std::string>& arguments,
           const Files& existing = {});
// Writes the container and its companions into the directory; the names of those that
// are not there as written (missing or changed) afterwards.
void lay_out(const Layout& layout, const std::string& directory);
std::vector<std::string> changed_in(const Layout& layout, const std::string& directory);
// Whether a path below the directory is one of the files laid out.
bool laid_out(const Layout& layout, std::string_view name);

// The same for a container with companions: none of them may change, and a run beside the
// container makes no file of their names.
Ran run_on(const Layout& layout, const std::vector<std::string>& arguments,
           const Files& existing = {});

// The path a stored name is extracted to, and the name as the log echoes it.
std::string disk_path(std::string_view name);
std::string echo_of(std::string_view name);
// The echoes of the files' names, each after CR LF.
std::string echoes(const Files& files);
// The log of a run that extracted the files, printed the tail and ended.
std::string extraction_log(const Files& files, const std::string& tail = "");
// The files as they lie on disk after an extraction, sorted as a run's files are.
Made on_disk(const Files& files);
// Exactly these files, each byte for byte (large contents are not printed on failure).
void expect_made(const Made& made, const Made& expected);

// A VIEW line in hexadecimal.
std::string view_line(char mark, uint32_t offset, uint32_t size, std::string_view name);
// The bytes without their end (keep as in Cut).
std::string cut_to(std::string bytes, int64_t keep);

}  // namespace kestrax::test
