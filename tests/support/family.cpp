#include "support/family.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <tuple>

#include "driver/format_registry.h"
#include "driver/index.h"
#include "kestrax.h"
#include "support/damage.h"

namespace kestrax::test {

// B.TXT, at index 1, is the file that ExistingOutput puts in place beforehand when a row stores
// this sample.
const Files kSample = {{"A.BIN", pattern(8001, 1)},
                       {"B.TXT", "plain text"},
                       {"SUB\\C.BIN", ""},
                       {"sub/D.BIN", pattern(300, 2)}};

const Cut kInsideSignature = {
    .label = "inside the signature", .keep = 2, .tail = kNotRecognized, .code = 3};
const Cut kInsideLastFile = {
    .label = "inside the last file", .keep = -100, .whole = 3, .partial = true};

void PrintTo(const FormatRow& row, std::ostream* os) {
  *os << row.label;
}

std::string row_name(const ::testing::TestParamInfo<FormatRow>& info) {
  return info.param.label;
}

std::string Layout::container_argument() const {
  if (!argument.empty()) return argument;
  return runs_beside ? name : "../" + name;
}

namespace {

// fuzz/run.sh makes the fuzz target's input of a container and its companion from this
// seed: the switch in its name, the container's length in two bytes, the two files.
void keep_seed(const std::string& sw, const Layout& layout) {
  const char* corpus = std::getenv("KESTRAX_SEED_CORPUS");
  if (!corpus || !*corpus || layout.companions.size() != 1 || layout.container.size() > 0xFFFF) {
    return;
  }
  const std::string seed = Bytes().le16(u32(layout.container.size())).data() + layout.container +
                           layout.companions.begin()->second;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(seed));
  std::ofstream(std::string(corpus) + "/several-" + sw + "-" + hash, std::ios::binary)
      .write(seed.data(), static_cast<std::streamsize>(seed.size()));
}

}  // namespace

Layout layout_of(const FormatRow& row, const Files& files) {
  Layout layout = {.container = row.build(files),
                   .name = row.container_name,
                   .companions = row.companions ? row.companions(files) : Companions{},
                   .runs_beside = row.runs_beside};
  keep_seed(row.sw, layout);
  return layout;
}

void lay_out(const Layout& layout, const std::string& directory) {
  write_file(directory + "/" + layout.name, layout.container);
  for (const auto& [name, bytes] : layout.companions) write_file(directory + "/" + name, bytes);
}

std::vector<std::string> changed_in(const Layout& layout, const std::string& directory) {
  std::vector<std::string> changed;
  if (read_file(directory + "/" + layout.name) != layout.container) changed.push_back(layout.name);
  for (const auto& [name, bytes] : layout.companions) {
    if (!exists(directory + "/" + name) || read_file(directory + "/" + name) != bytes) {
      changed.push_back(name);
    }
  }
  return changed;
}

bool laid_out(const Layout& layout, std::string_view name) {
  return name == layout.name || layout.companions.count(std::string(name)) > 0;
}

Ran run_on(std::string_view container, const std::vector<std::string>& arguments,
           const Files& existing) {
  return run_on(Layout{.container = std::string(container)}, arguments, existing);
}

Ran run_on(const Layout& layout, const std::vector<std::string>& arguments, const Files& existing) {
  ScratchDir dir;
  const std::string out = dir / "out";
  std::filesystem::create_directory(out);
  // Beside the run, the container's directory is the run's own.
  const std::string beside = layout.runs_beside ? out : dir.path();
  lay_out(layout, beside);
  for (const StoredFile& f : existing) write_file(out + "/" + disk_path(f.name), f.data);
  std::vector<std::string> args = arguments;
  args.push_back(layout.container_argument());
  Ran ran{run_kestrax(out, args), {}};
  for (const std::string& name : list_files(out)) {
    if (layout.runs_beside && laid_out(layout, name)) continue;
    ran.files.emplace_back(name, read_file(out + "/" + name));
  }
  // Nothing lands beside the container either, and it and its companions stay as they were.
  EXPECT_EQ(list_files(dir.path()).size(), ran.files.size() + 1 + layout.companions.size())
      << "files outside out/";
  for (const std::string& name : changed_in(layout, beside)) ADD_FAILURE() << name << " changed";
  return ran;
}

std::string disk_path(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string echo_of(std::string_view name) {
  std::string echo(name);
  std::replace(echo.begin(), echo.end(), '/', '\\');
  return echo;
}

std::string echoes(const Files& files) {
  std::string s;
  // The line break leads each name, so the log stays open after the last one and a tail or message
  // can follow it directly.
  for (const StoredFile& f : files) s += "\r\n" + echo_of(f.name);
  return s;
}

std::string extraction_log(const Files& files, const std::string& tail) {
  // The summary counts each file passed in, so a caller includes one that was created but cut off.
  return kHit + echoes(files) + tail + summary(static_cast<uint32_t>(files.size()));
}

Made on_disk(const Files& files) {
  Made made;
  for (const StoredFile& f : files) made.emplace_back(disk_path(f.name), f.data);
  // Sorting has to follow the renaming, as the separator changes the order: "A\X" sorts after
  // "A0", but "A/X" before it.
  std::sort(made.begin(), made.end());
  return made;
}

namespace {

std::vector<std::string> names_of(const Made& made) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : made) names.push_back(name);
  return names;
}

// Where two byte strings part, for a failure message that does not print them whole.
std::string difference(const std::string& got, const std::string& want) {
  // Only the common length is compared. Where one string begins the other, the position is that
  // length: 5 bytes got of 8 wanted, all alike, give byte 5.
  size_t at =
      std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin())
          .first -
      got.begin();
  return "holds " + std::to_string(got.size()) + " bytes instead of " +
         std::to_string(want.size()) + ", first difference at byte " + std::to_string(at);
}

}  // namespace

void expect_made(const Made& made, const Made& expected) {
  // Equal name lists also mean equal lengths, which the indexing below relies on.
  ASSERT_EQ(names_of(made), names_of(expected));
  for (size_t i = 0; i < made.size(); ++i) {
    EXPECT_TRUE(made[i].second == expected[i].second)
        << made[i].first << " " << difference(made[i].second, expected[i].second);
  }
}

std::string view_line(char mark, uint32_t offset, uint32_t size, std::string_view name) {
  char numbers[32];
  // The numbers take 19 characters and a terminator. Mark Z, offset 12 and size 300 give "Z
  // 0000000C 0000012C " before the name.
  std::snprintf(numbers, sizeof numbers, " %08X %08X ", offset, size);
  return mark + std::string(numbers) + std::string(name) + "\r\n";
}

std::string cut_to(std::string bytes, int64_t keep) {
  // From 100 bytes, keep 2 leaves 2 and keep -10 leaves 90. A negative keep beyond the length
  // wraps to a huge size, which fails the expectation below.
  size_t size = keep >= 0 ? static_cast<size_t>(keep) : bytes.size() - static_cast<size_t>(-keep);
  EXPECT_LT(size, bytes.size()) << "a cut keeps less than the whole container";
  bytes.resize(std::min(size, bytes.size()));
  return bytes;
}

namespace {

// The reason a row gives for not taking the check; empty when it takes it.
std::string skip_reason(const FormatRow& row, Check check) {
  auto it = row.skip.find(check);
  if (it == row.skip.end()) return "";
  // An empty reason fails the test, yet a text is still returned, since the macro reads an empty
  // string as a check to be taken.
  EXPECT_FALSE(it->second.empty()) << "a row opts out of a check only with a reason";
  return it->second.empty() ? "(no reason given)" : it->second;
}

std::string forced(const FormatRow& row) {
  return "-" + row.sw;
}

// One line of VIEW's hexadecimal listing, taken apart.
struct ViewLine {
  char mark;
  uint32_t offset, size;
  std::string name;
};

std::optional<ViewLine> parse_view_line(const std::string& line) {
  // Reads exactly eight digits, and upper case alone, as %08X prints them: "0000012C" gives 300.
  auto hex = [&](size_t at, uint32_t& value) {
    value = 0;
    for (size_t i = at; i < at + 8; ++i) {
      char c = line[i];
      if (c >= '0' && c <= '9') {
        value = value * 16 + static_cast<uint32_t>(c - '0');
      } else if (c >= 'A' && c <= 'F') {
        value = value * 16 + static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  };
  ViewLine v;
  // The length test comes first because the indexes after it rely on it. The name starts at 20 and
  // may be empty.
  if (line.size() < 20 || line[1] != ' ' || line[10] != ' ' || line[19] != ' ') return {};
  if (!hex(2, v.offset) || !hex(11, v.size)) return {};
  v.mark = line[0];
  v.name = line.substr(20);
  return v;
}

}  // namespace

// A check that the row opts out of is reported as skipped, with the row's reason.
namespace {

int registry_row(const std::string& sw) {
  const auto& registry = format_registry();
  for (int row = 0; row < kFormatCount; ++row) {
    if (registry[row].switch_name == sw) return row;
  }
  ADD_FAILURE() << sw << " is no switch of the registry";
  return -1;
}

// The layout in a scratch directory of its own, and the container's path as the index, the
// library and the mount open it: beside its companions, and by name alone (from its
// directory, which is then the current one) when the reader runs beside it.
class LaidOut {
 public:
  explicit LaidOut(const Layout& layout) : layout_(layout) {
    lay_out(layout, dir.path());
    if (layout.runs_beside) {
      previous_ = std::filesystem::current_path();
      std::filesystem::current_path(dir.path());
    }
  }
  ~LaidOut() {
    if (!previous_.empty()) std::filesystem::current_path(previous_);
  }
  LaidOut(const LaidOut&) = delete;
  LaidOut& operator=(const LaidOut&) = delete;
  std::string path() const { return layout_.runs_beside ? layout_.name : dir / layout_.name; }

  const ScratchDir dir;

 private:
  const Layout& layout_;
  std::string previous_;
};

}  // namespace

// A check that the row opts out of is reported as skipped, with the row's reason.
#define SKIP_UNLESS_TAKEN(check)                                              \
  if (std::string reason = skip_reason(GetParam(), check); !reason.empty()) { \
    GTEST_SKIP() << reason;                                                   \
  }

TEST_P(FormatChecks, Forced) {
  const FormatRow& row = GetParam();
  // A signature the registry names is where it says in every container of the format.
  int registry = registry_row(row.sw);
  const Layout layout = layout_of(row, row.files);
  if (registry >= 0) {
    const FormatEntry& entry = format_registry()[registry];
    EXPECT_EQ(layout.container.substr(entry.signature_at, entry.signature.size()), entry.signature);
  }
  Ran ran = run_on(layout, {forced(row)});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(row.files));
  expect_made(ran.files, on_disk(row.files));
}

// The index of the container, each item decoded alone in reverse order with nothing of the
// walk that found it: the same paths and the same bytes as the extraction.
TEST_P(FormatChecks, DecodedAlone) {
  const FormatRow& row = GetParam();
  const Layout layout = layout_of(row, row.files);
  Ran ran = run_on(layout, {forced(row)});
  ASSERT_EQ(ran.result.code, 0);

  LaidOut laid(layout);
  const ScratchDir& dir = laid.dir;
  Index index = index_container(laid.path(), registry_row(row.sw));
  EXPECT_TRUE(index.complete) << index.message;
  EXPECT_EQ(index.format, registry_row(row.sw));
  std::map<std::string, std::string> decoded;
  for (size_t i = index.items.size(); i-- > 0;) {
    const std::string out = dir / ("item" + std::to_string(i));
    {
      File file = create_new(out);
      ASSERT_TRUE(file.is_open());
      DecodeResult result = decode_item(index, i, file);
      EXPECT_EQ(result.code, 0) << index.items[i].path << ": " << result.message;
    }
    // Extraction keeps the first of two files of one path.
    decoded[index.items[i].path] = read_file(out);
  }
  Made made(decoded.begin(), decoded.end());
  expect_made(made, ran.files);
}

// The library lists the files in the extraction's order with its paths, and reads each
// one's bytes in pieces, the last file first.
TEST_P(FormatChecks, Library) {
  const FormatRow& row = GetParam();
  const Layout layout = layout_of(row, row.files);
  LaidOut laid(layout);
  kx_archive* archive = nullptr;
  ASSERT_EQ(kx_open(laid.path().c_str(), row.sw.c_str(), &archive), 0) << kx_last_error(nullptr);
  std::unique_ptr<kx_archive, void (*)(kx_archive*)> closing(archive, kx_close);
  EXPECT_EQ(kx_format(archive), row.sw);
  EXPECT_EQ(kx_complete(archive), 1) << kx_last_error(archive);
  ASSERT_EQ(kx_entry_count(archive), row.files.size());
  for (size_t i = row.files.size(); i-- > 0;) {
    kx_entry entry;
    ASSERT_EQ(kx_entry_at(archive, i, &entry), 0);
    EXPECT_EQ(entry.path, disk_path(row.files[i].name));
    if (entry.size >= 0) {
      EXPECT_EQ(static_cast<size_t>(entry.size), row.files[i].data.size());
    }
    std::string bytes;
    char piece[3000];
    int64_t got;
    while ((got = kx_read(archive, i, bytes.size(), piece, sizeof piece)) > 0) {
      bytes.append(piece, static_cast<size_t>(got));
    }
    EXPECT_EQ(got, 0) << entry.path << ": " << kx_last_error(archive);
    EXPECT_TRUE(bytes == row.files[i].data) << entry.path;
  }
}

namespace {

// Why this machine cannot mount a file system in user space, or nothing.
std::string no_fuse() {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse to mount with";
  if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) return "no fusermount3";
  return "";
}

// Unmounts on every way out of a check.
struct Mounted {
  std::string directory;
  bool mounted = false;
  ~Mounted() { unmount(); }
  bool unmount() {
    if (!mounted) return true;
    mounted = std::system(("fusermount3 -u '" + directory + "'").c_str()) != 0;
    return !mounted;
  }
};

}  // namespace

// The container mounted: the tree and every byte are the extraction's, read in reverse
// order and at random places; every write is refused; unmounted, the directory is empty.
TEST_P(FormatChecks, Mounted) {
  if (std::string reason = no_fuse(); !reason.empty()) GTEST_SKIP() << reason;
  const FormatRow& row = GetParam();
  const Layout layout = layout_of(row, row.files);
  Ran ran = run_on(layout, {forced(row)});
  ASSERT_EQ(ran.result.code, 0);

  LaidOut laid(layout);
  const ScratchDir& dir = laid.dir;
  Mounted mount{dir / "mnt"};
  std::filesystem::create_directory(mount.directory);
  // Run in the container's directory, named as it lies beside its companions.
  Result result =
      run_kestrax(dir.path(), {"--mount=mnt", "--background", forced(row), layout.name});
  ASSERT_EQ(result.code, 0) << result.console;
  mount.mounted = true;

  Made made;
  for (const std::string& name : list_files(mount.directory)) {
    made.emplace_back(name, read_file(mount.directory + "/" + name));
  }
  expect_made(made, ran.files);
  std::mt19937 random(7);
  for (auto it = ran.files.rbegin(); it != ran.files.rend(); ++it) {
    const auto& [name, bytes] = *it;
    int fd = ::open((mount.directory + "/" + name).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << name;
    for (int i = 0; i < 4 && !bytes.empty(); ++i) {
      size_t at = random() % bytes.size();
      char piece[700];
      ssize_t got = ::pread(fd, piece, sizeof piece, static_cast<off_t>(at));
      EXPECT_EQ(std::string(piece, static_cast<size_t>(std::max<ssize_t>(got, 0))),
                bytes.substr(at, sizeof piece))
          << name << " at " << at;
    }
    ::close(fd);
  }
  errno = 0;
  EXPECT_LT(::open((mount.directory + "/NEW").c_str(), O_WRONLY | O_CREAT, 0644), 0);
  EXPECT_EQ(errno, EROFS);
  if (!ran.files.empty()) {
    errno = 0;
    EXPECT_LT(::open((mount.directory + "/" + ran.files[0].first).c_str(), O_WRONLY), 0);
    EXPECT_EQ(errno, EROFS);
  }
  ASSERT_TRUE(mount.unmount());
  EXPECT_TRUE(std::filesystem::is_empty(mount.directory));
  for (const std::string& name : changed_in(layout, dir.path()))
    ADD_FAILURE() << name << " changed";
}

TEST_P(FormatChecks, Detected) {
  SKIP_UNLESS_TAKEN(Check::kDetected);
  const FormatRow& row = GetParam();
  const Layout container = layout_of(row, row.files);
  if (row.automatic) {
    Ran ran = run_on(container, {});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log(row.files));
    expect_made(ran.files, on_disk(row.files));
  } else if (row.detected_as.empty()) {
    Ran ran = run_on(container, {});
    EXPECT_EQ(ran.result.code, 3);
    EXPECT_EQ(ran.result.out, kHit + kNotRecognized);
    EXPECT_TRUE(ran.files.empty());
  } else {
    Ran ran = run_on(container, {"/CHECK"});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, kHit + row.detected_as);
  }
}

TEST_P(FormatChecks, Check) {
  const FormatRow& row = GetParam();
  // The line is the row's own: its switch, a tab for short ones, and its A flag.
  const std::string head =
      row.sw + (row.sw.size() < 8 ? "\t" : "") + " " + (row.automatic ? "A" : "-");
  EXPECT_EQ(row.list_line.substr(0, head.size()), head);
  const Layout container = layout_of(row, row.files);
  std::vector<std::vector<std::string>> runs = {{"/CHECK", forced(row)}};
  if (row.automatic) runs.push_back({"/CHECK"});
  for (const auto& args : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Ran ran = run_on(container, args);
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, kHit + row.list_line);  // no line break after it
    EXPECT_TRUE(ran.files.empty());
  }
}

TEST_P(FormatChecks, WrongSignature) {
  SKIP_UNLESS_TAKEN(Check::kWrongSignature);
  const FormatRow& row = GetParam();
  Layout container = layout_of(row, row.files);
  const int64_t size = static_cast<int64_t>(container.container.size());
  const int64_t at = row.signature_at >= 0 ? row.signature_at : size + row.signature_at;
  ASSERT_TRUE(at >= 0 && at < size) << "signature_at lies outside the container";
  container.container[static_cast<size_t>(at)] ^= static_cast<char>(0xFF);

  Ran ran = run_on(container, {forced(row)});
  EXPECT_EQ(ran.result.code, 3);
  EXPECT_EQ(ran.result.out, kHit + kNotRecognized);
  EXPECT_TRUE(ran.files.empty());

  Ran detected = run_on(container, {"/CHECK"});
  EXPECT_NE(detected.result.out, kHit + row.list_line) << "detected as this format";
  EXPECT_TRUE(detected.files.empty());
}

TEST_P(FormatChecks, CutShort) {
  SKIP_UNLESS_TAKEN(Check::kCutShort);
  const FormatRow& row = GetParam();
  ASSERT_FALSE(row.cuts.empty()) << "a row without cuts says why in its skip list";
  const Layout whole_layout = layout_of(row, row.files);
  for (const Cut& cut : row.cuts) {
    SCOPED_TRACE(cut.label);
    const size_t made = cut.whole + (cut.partial ? 1 : 0);
    ASSERT_LE(made, row.files.size());
    const Files whole(row.files.begin(), row.files.begin() + cut.whole);
    const Files echoed(row.files.begin(), row.files.begin() + made);
    Layout layout = whole_layout;
    auto companion = layout.companions.find(cut.file);
    ASSERT_TRUE(cut.file.empty() || companion != layout.companions.end())
        << cut.file << " is no companion of the row";
    std::string& bytes = cut.file.empty() ? layout.container : companion->second;
    bytes = cut_to(bytes, cut.keep);
    Ran ran = run_on(layout, {forced(row)});
    EXPECT_EQ(ran.result.code, cut.code);
    EXPECT_EQ(ran.result.out, extraction_log(echoed, cut.tail));
    Made expected = on_disk(whole);
    if (cut.partial) {
      // The file the end came in holds what could be copied: a start of its data.
      const StoredFile& last = row.files[cut.whole];
      auto it = std::find_if(ran.files.begin(), ran.files.end(),
                             [&](const auto& f) { return f.first == disk_path(last.name); });
      ASSERT_NE(it, ran.files.end()) << last.name << " was not created";
      EXPECT_LE(it->second.size(), last.data.size()) << last.name;
      EXPECT_TRUE(last.data.compare(0, it->second.size(), it->second) == 0)
          << last.name << " holds other bytes than a start of its data";
      expected.emplace_back(it->first, it->second);
      std::sort(expected.begin(), expected.end());
    }
    expect_made(ran.files, expected);
  }
}

TEST_P(FormatChecks, View) {
  SKIP_UNLESS_TAKEN(Check::kView);
  const FormatRow& row = GetParam();
  const Layout layout = layout_of(row, row.files);
  Ran ran = run_on(layout, {"/VIEW", forced(row)});
  // The spans lie in the container, or in the companion that holds the data.
  ASSERT_TRUE(row.data_in.empty() || layout.companions.count(row.data_in)) << row.data_in;
  const std::string& container =
      row.data_in.empty() ? layout.container : layout.companions.at(row.data_in);
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_TRUE(ran.files.empty());
  if (row.view) {
    EXPECT_EQ(ran.result.out, kHit + row.view(row.files));
    return;
  }
  // One line per file; the numbers are checked against the container, then the whole
  // output against the lines they make.
  ASSERT_EQ(ran.result.out.substr(0, kHit.size()), kHit);
  std::vector<std::string> lines;
  for (size_t p = kHit.size(); p < ran.result.out.size();) {
    size_t end = ran.result.out.find("\r\n", p);
    ASSERT_NE(end, std::string::npos) << "every VIEW line ends with CR LF";
    lines.push_back(ran.result.out.substr(p, end - p));
    p = end + 2;
  }
  ASSERT_EQ(lines.size(), row.files.size()) << ran.result.out;
  std::string expected = kHit;
  for (size_t i = 0; i < lines.size(); ++i) {
    const StoredFile& f = row.files[i];
    SCOPED_TRACE(f.name);
    std::optional<ViewLine> line = parse_view_line(lines[i]);
    ASSERT_TRUE(line) << "not a VIEW line: " << lines[i];
    const uint64_t end = uint64_t{line->offset} + line->size;
    EXPECT_LE(end, container.size()) << "the span lies outside the file that holds the data";
    std::string_view span;
    if (end <= container.size())
      span = std::string_view(container).substr(line->offset, line->size);
    uint32_t size = line->size;
    if (!f.compressed) {
      size = static_cast<uint32_t>(f.data.size());
      EXPECT_TRUE(span == f.data) << "the span holds other bytes than the file";
    } else if (row.unpack) {
      std::optional<std::string> unpacked = row.unpack(span);
      EXPECT_TRUE(unpacked && *unpacked == f.data) << "the span is not the file, encoded";
    } else {
      ADD_FAILURE() << "a row with compressed files needs unpack or view";
    }
    expected += view_line(f.compressed ? row.decompress_mark : ' ', line->offset, size, f.name);
  }
  EXPECT_EQ(ran.result.out, expected);
}

TEST_P(FormatChecks, Empty) {
  SKIP_UNLESS_TAKEN(Check::kEmpty);
  const FormatRow& row = GetParam();
  Ran ran = run_on(layout_of(row, {}), {forced(row)});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, kHit);
  EXPECT_TRUE(ran.files.empty());
}

TEST_P(FormatChecks, ExistingOutput) {
  SKIP_UNLESS_TAKEN(Check::kExistingOutput);
  const FormatRow& row = GetParam();
  ASSERT_FALSE(row.files.empty());
  const size_t k = row.files.size() > 1 ? 1 : 0;
  const StoredFile existing{row.files[k].name, "made before the run"};
  ASSERT_NE(existing.data, row.files[k].data);
  Ran ran = run_on(layout_of(row, row.files), {forced(row)}, {existing});
  EXPECT_EQ(ran.result.code, 4);

  const Files before(row.files.begin(), row.files.begin() + k);
  const Files after(row.files.begin() + k + 1, row.files.end());
  std::string log = kHit + echoes(before) + "\r\n" + echo_of(existing.name) + kCantCreate;
  Files made = before;
  made.push_back(existing);
  switch (row.on_existing) {
    case OnExisting::kSkips:
      log += echoes(after) + summary(static_cast<uint32_t>(k + after.size()), 1);
      made.insert(made.end(), after.begin(), after.end());
      break;
    case OnExisting::kReaderEnds:
      log += summary(static_cast<uint32_t>(k), 1);
      break;
    case OnExisting::kRunEnds:
      log += kCantCreate + summary(static_cast<uint32_t>(k), 1);
      break;
  }
  EXPECT_EQ(ran.result.out, log);
  expect_made(ran.files, on_disk(made));
}

}  // namespace kestrax::test

namespace kestrax::test {

// Damaged copies of the row's container: whatever they hold, a run ends with an exit code
// of the program's own, within a time bound, touching nothing but its output directory.
// A container cut short gives up its files' beginnings and never other bytes under their
// names.
TEST_P(FormatChecks, SurvivesDamage) {
  SKIP_UNLESS_TAKEN(Check::kDamage);
  const FormatRow& row = GetParam();
  const Layout whole = layout_of(row, row.files);
  const Made reference = on_disk(row.files);
  uint64_t seed = std::hash<std::string>{}(row.label);
  const std::string forced_switch = forced(row);
  bool prefixes = skip_reason(row, Check::kTruncatedPrefix).empty();
  // Each run of four mutations damages one file, the container and each companion in turn:
  // a reader trusts a companion as much as its container, and it holds the directory
  // (LHOG, MESSIAH, NAM67) or the data that the copies read (A51).
  std::vector<std::string> targets = {""};
  for (const auto& companion : whole.companions) targets.push_back(companion.first);
  for (uint32_t n = 0; n < mutation_count(); ++n) {
    const std::string& target = targets[n / 4 % targets.size()];
    Layout damaged = whole;
    std::string& mutated = target.empty() ? damaged.container : damaged.companions.at(target);
    Mutation m = mutate(mutated, seed, n);
    mutated = m.bytes;
    std::vector<std::vector<std::string>> modes = {{forced_switch}};
    if (row.automatic) modes.push_back({});
    if (n % 4 == 1) modes.push_back({"/VIEW", forced_switch});
    if (n % 4 == 3) modes.push_back({"/CHECK"});
    for (const auto& args : modes) {
      InProcessRun r = run_damaged(damaged, args);
      SCOPED_TRACE((target.empty() ? "" : target + " ") + m.label +
                   (args.empty() ? " (detected)" : " " + args[0]));
      for (const std::string& problem : r.problems) ADD_FAILURE() << problem;
      if (!m.truncation || !prefixes || args.size() != 1 || args[0] != forced_switch) continue;
      for (const auto& file : r.files) {
        const std::string& name = file.first;
        const std::string& bytes = file.second;
        auto it = std::find_if(reference.begin(), reference.end(),
                               [&](const auto& f) { return f.first == name; });
        if (it == reference.end()) {
          ADD_FAILURE() << "a cut file made " << name;
        } else if (it->second.compare(0, bytes.size(), bytes) != 0) {
          ADD_FAILURE() << name << " is no beginning of the file it holds in the whole layout";
        }
      }
    }
    if (HasFailure()) break;
  }
}

}  // namespace kestrax::test

namespace kestrax::test {

namespace {

constexpr int64_t kContainerTime = 1'300'000'000;

// What one run left: its exit code, log, diagnostics, and every file with its bytes and
// modification time.
struct Outcome {
  int code;
  std::string out, console;
  std::vector<std::tuple<std::string, std::string, int64_t>> files;
};

Outcome extract_with(const std::string& container, const std::vector<std::string>& arguments,
                     const Files& existing) {
  ScratchDir dir;
  write_file(dir / "C.DAT", container);
  // The outputs take the container's time, which must not differ between two runs.
  set_modification_time(dir / "C.DAT", kContainerTime);
  const std::string out = dir / "out";
  std::filesystem::create_directory(out);
  for (const StoredFile& f : existing) {
    write_file(out + "/" + disk_path(f.name), f.data);
    set_modification_time(out + "/" + disk_path(f.name), 1'200'000'000);
  }
  std::vector<std::string> args = arguments;
  args.push_back("../C.DAT");
  Result r = run_kestrax(out, args);
  Outcome o{r.code, r.out, r.console, {}};
  for (const std::string& name : list_files(out)) {
    const std::string path = out + "/" + name;
    o.files.emplace_back(name, read_file(path), modification_time(path));
  }
  return o;
}

}  // namespace

// Decoding on eight threads ahead of the writer changes nothing a run shows or makes: the
// same log, diagnostics, files, times and exit code as one thread, for the whole container,
// with an output that exists already, cut short, and damaged.
TEST_P(FormatChecks, SameOnOneThreadAndOnEight) {
  const FormatRow& row = GetParam();
  const std::string whole = row.build(row.files);
  struct Case {
    std::string label;
    std::string container;
    Files existing = {};
  };
  std::vector<Case> cases = {{"whole", whole}};
  if (row.files.size() > 1) {
    cases.push_back({"the second output exists", whole, {{row.files[1].name, "made before"}}});
  }
  for (const Cut& cut : row.cuts) {
    if (static_cast<size_t>(cut.keep >= 0 ? cut.keep : -cut.keep) < whole.size()) {
      cases.push_back({"cut " + cut.label, cut_to(whole, cut.keep)});
    }
  }
  const uint64_t seed = std::hash<std::string>{}(row.label) ^ 0x25;
  for (uint32_t n = 0; n < 6; ++n) {
    Mutation m = mutate(whole, seed, n);
    cases.push_back({m.label, m.bytes});
  }
  std::vector<std::vector<std::string>> modes = {{forced(row)}};
  if (row.automatic) modes.push_back({});
  for (const Case& c : cases) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(c.label + (mode.empty() ? " (detected)" : ""));
      std::vector<std::string> one = mode, eight = mode;
      one.push_back("--jobs=1");
      eight.push_back("--jobs=8");
      Outcome a = extract_with(c.container, one, c.existing);
      Outcome b = extract_with(c.container, eight, c.existing);
      EXPECT_EQ(a.code, b.code);
      EXPECT_EQ(a.out, b.out);
      EXPECT_EQ(a.console, b.console);
      ASSERT_EQ(a.files.size(), b.files.size());
      for (size_t i = 0; i < a.files.size(); ++i) {
        const auto& [name, bytes, time] = a.files[i];
        EXPECT_EQ(name, std::get<0>(b.files[i]));
        EXPECT_TRUE(bytes == std::get<1>(b.files[i])) << name << " holds other bytes";
        // A file left incomplete keeps the time it was written at; a complete one takes the
        // container's.
        const int64_t other = std::get<2>(b.files[i]);
        EXPECT_EQ(time == kContainerTime, other == kContainerTime) << name;
        if (time != kContainerTime) {
          EXPECT_NEAR(time, other, 60) << name;
        }
      }
    }
    if (HasFailure()) break;
  }
}

}  // namespace kestrax::test
