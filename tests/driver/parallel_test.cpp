// Decoding ahead of the writer: the bytes held stay within the budget, and whatever a worker
// cannot decode cleanly the writer decodes itself, with one thread's messages and bytes.
#include "driver/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/run.h"
#include "driver/format_registry.h"
#include "driver/reading.h"
#include "driver/services.h"
#include "support/e2e.h"
#include "support/memory_host.h"

namespace kestrax {
namespace {

using test::Bytes;

struct Entry {
  std::string name;
  std::string data;              // decoded
  std::string stored;            // as the container holds it
  std::optional<uint32_t> told;  // the decoded size the entry gives, when not the data's
};

Entry zlib_entry(std::string name, std::string data) {
  std::string stored = test::zlib_compress(data);
  return {std::move(name), std::move(data), std::move(stored), std::nullopt};
}

// An H3LOD container: 32-byte entries from 92 of name, offset, decoded and packed size.
std::string lod(const std::vector<Entry>& entries) {
  Bytes b;
  b.str(std::string_view("LOD\0", 4)).le32(200).le32(static_cast<uint32_t>(entries.size()));
  b.zeros(92 - b.size());
  auto offset = static_cast<uint32_t>(92 + 32 * entries.size());
  std::string data;
  for (const Entry& e : entries) {
    b.field(e.name, 16).le32(offset + static_cast<uint32_t>(data.size()));
    b.le32(e.told.value_or(static_cast<uint32_t>(e.data.size()))).le32(0);
    b.le32(static_cast<uint32_t>(e.stored.size()));
    data += e.stored;
  }
  return b.str(data).data();
}

int row_of(std::string_view name) {
  for (int row = 0; row < kFormatCount; ++row) {
    if (format_registry()[row].switch_name == name) return row;
  }
  return -1;
}

// The container's time, which every file made gets, and the time of files there before.
constexpr int64_t kContainerTime = 1000000000;
constexpr int64_t kTimeBefore = 123456789;

struct Extraction {
  uint8_t code = 0;
  std::string log;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<int64_t> times;  // of the files
  std::vector<std::string> directories;
  std::optional<DecodingAhead::Counters> counters;
};

struct RunSetup {
  std::string format = "H3LOD";
  unsigned workers = 0;
  uint64_t memory = 0;
  Existing existing = Existing::keep;
  bool patient = false;  // the writer takes every file the workers can make
  // Files in the output directory before the run.
  std::vector<std::pair<std::string, std::string>> before;
};

// The container extracted in this process; with workers, decoded and made ahead.
Extraction extract(const std::string& container, const RunSetup& setup) {
  test::ScratchDir dir;
  test::write_file(dir / "C.BIN", container);
  const std::string out = dir / "out";
  std::filesystem::create_directory(out);
  for (const auto& [name, data] : setup.before) {
    std::filesystem::create_directories(std::filesystem::path(out + "/" + name).parent_path());
    test::write_file(out + "/" + name, data);
    // A time of their own, the same in every run, that a kept file keeps.
    test::set_modification_time(out + "/" + name, kTimeBefore);
  }
  test::MemoryHost host;
  ExtractSink sink;
  Run run(host, sink);
  EXPECT_TRUE(run.output.tree.set_base(out));
  run.output.directory = out;
  run.output.existing = setup.existing;
  run.input.container = open_existing(dir / "C.BIN");
  run.input.current = &run.input.container;
  run.input.container_name = "C.BIN";
  run.input.container_time = kContainerTime;
  const int row = row_of(setup.format);
  Extraction e;
  if (setup.workers > 0) {
    sink.decode_ahead(run, row, setup.workers, setup.memory);
    if (setup.patient) sink.decoding_ahead()->make_every_file_ahead();
  }
  try {
    EXPECT_TRUE(read_as(run, row));
  } catch (const Fatal& fatal) {
    host.out += fatal.message;
    e.code = fatal.code;
  }
  if (sink.decoding_ahead()) e.counters = sink.decoding_ahead()->counters();
  sink.end_decoding_ahead(run);
  run.output.tree.abandon();
  e.log = host.out;
  for (const auto& item : std::filesystem::recursive_directory_iterator(out)) {
    std::string path = item.path().string().substr(out.size() + 1);
    if (item.is_directory()) {
      e.directories.push_back(path);
    } else {
      e.files.emplace_back(path, test::read_file(item.path().string()));
      // A file the run left incomplete has the time it was written at: any time.
      int64_t time = test::modification_time(item.path().string());
      e.times.push_back(time == kContainerTime || time == kTimeBefore ? time : -1);
    }
  }
  // The iterator's order is the directory's own: the two runs compare sorted.
  std::vector<size_t> order(e.files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return e.files[a] < e.files[b]; });
  Extraction sorted = e;
  for (size_t i = 0; i < order.size(); ++i) {
    sorted.files[i] = e.files[order[i]];
    sorted.times[i] = e.times[order[i]];
  }
  e.files = std::move(sorted.files);
  e.times = std::move(sorted.times);
  std::sort(e.directories.begin(), e.directories.end());
  return e;
}

Extraction extract(const std::string& container, unsigned workers = 0, uint64_t memory = 0) {
  return extract(container, RunSetup{.workers = workers, .memory = memory, .before = {}});
}

void expect_same(const Extraction& ahead, const Extraction& alone) {
  EXPECT_EQ(ahead.code, alone.code);
  EXPECT_EQ(ahead.log, alone.log);
  EXPECT_EQ(ahead.directories, alone.directories);
  EXPECT_EQ(ahead.times, alone.times);
  ASSERT_EQ(ahead.files.size(), alone.files.size());
  for (size_t i = 0; i < ahead.files.size(); ++i) {
    EXPECT_EQ(ahead.files[i].first, alone.files[i].first);
    EXPECT_TRUE(ahead.files[i].second == alone.files[i].second) << ahead.files[i].first;
  }
}

TEST(DecodingAhead, HoldsNoMoreThanItsBudgetAndLeavesLargerFilesToTheWriter) {
  std::vector<Entry> entries;
  for (int i = 0; i < 24; ++i) {
    entries.push_back(zlib_entry("F" + std::to_string(i), test::pattern(64 << 10, i + 1)));
  }
  // Larger than the budget: never held whole.
  entries.push_back(zlib_entry("LARGE", test::pattern(300 << 10, 99)));
  const std::string container = lod(entries);
  const uint64_t budget = 200 << 10;
  Extraction ahead = extract(container, 8, budget);
  expect_same(ahead, extract(container));
  ASSERT_TRUE(ahead.counters);
  EXPECT_EQ(ahead.counters->written, 24u);
  EXPECT_EQ(ahead.counters->refused, 0u);
  EXPECT_LE(ahead.counters->peak_held, budget);
  EXPECT_GE(ahead.counters->peak_held, uint64_t{64 << 10});
  EXPECT_EQ(ahead.files.size(), 25u);
}

TEST(DecodingAhead, WhatAWorkerCannotDecodeCleanlyTheWriterDecodes) {
  struct Case {
    std::string label;
    Entry third;
    uint64_t written;  // pieces taken from the workers
    bool refused;
  };
  const std::string data = test::pattern(20000, 7);
  Entry corrupt = zlib_entry("BAD", data);
  corrupt.stored[corrupt.stored.size() / 2] ^= 0x55;
  Entry too_small = zlib_entry("SHORT", data);
  too_small.told = 1000;  // decodes to more than the entry says
  Entry too_large = zlib_entry("LONG", data);
  too_large.told = 30000;  // decodes to less: the bytes decoded are the file
  for (const Case& c : {Case{"a decode error", corrupt, 2, true},
                        Case{"more than the decoded size told", too_small, 3, true},
                        Case{"less than the decoded size told", too_large, 4, false}}) {
    SCOPED_TRACE(c.label);
    std::vector<Entry> entries = {zlib_entry("A", test::pattern(5000, 1)),
                                  zlib_entry("B", test::pattern(6000, 2)), c.third,
                                  zlib_entry("D", test::pattern(7000, 3))};
    const std::string container = lod(entries);
    Extraction ahead = extract(container, 4, 1 << 20);
    expect_same(ahead, extract(container));
    ASSERT_TRUE(ahead.counters);
    EXPECT_EQ(ahead.counters->written, c.written);
    EXPECT_EQ(ahead.counters->refused > 0, c.refused);
  }
}

// A PAK container of stored files: the directory at the end; an entry may point past it.
struct Stored {
  std::string name;
  std::string data;
  uint32_t cut = 0;  // bytes the entry claims beyond its data
};

std::string pak(const std::vector<Stored>& entries) {
  std::string data;
  Bytes directory;
  for (const Stored& e : entries) {
    directory.field(e.name, 56).le32(static_cast<uint32_t>(12 + data.size()));
    directory.le32(static_cast<uint32_t>(e.data.size() + e.cut));
    data += e.data;
  }
  Bytes b;
  b.str("PACK").le32(static_cast<uint32_t>(12 + data.size()));
  b.le32(static_cast<uint32_t>(directory.size()));
  return b.str(data).str(directory.data()).data();
}

// Many small files in a few directories, so that the workers make some ahead of the writer.
std::vector<Stored> many_files(const std::string& prefix, int count) {
  std::vector<Stored> files;
  for (int i = 0; i < count; ++i) {
    files.push_back({prefix + "D" + std::to_string(i / 40) + "/F" + std::to_string(i),
                     test::pattern(static_cast<size_t>(1 + i * 37 % 3000), i)});
  }
  return files;
}

// One thread's run, then eight workers' and eight with a patient writer (so that files are
// certainly made ahead), each the same as the first; the first and the last.
struct AloneAndAhead {
  Extraction alone;
  Extraction ahead;
};
AloneAndAhead made_ahead_and_alone(const std::string& container, RunSetup setup) {
  Extraction alone = extract(container, setup);
  setup.workers = 8;
  expect_same(extract(container, setup), alone);
  setup.patient = true;
  Extraction ahead = extract(container, setup);
  expect_same(ahead, alone);
  return {std::move(alone), std::move(ahead)};
}

TEST(MadeAhead, SmallStoredFilesAreOneThreadsWhateverTheOrderTheyWereMadeIn) {
  struct Case {
    std::string label;
    std::vector<Stored> entries;
    Existing existing = Existing::keep;
    std::vector<std::pair<std::string, std::string>> before;
  };
  const std::string large = test::pattern((1 << 20) + 1, 5);
  auto with = [](std::vector<Stored> middle) {
    std::vector<Stored> all = many_files("A", 200);
    all.insert(all.begin() + 100, middle.begin(), middle.end());
    std::vector<Stored> tail = many_files("B", 200);
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const std::vector<Case> cases = {
      {"plain", with({}), Existing::keep, {}},
      {"nested directories and an empty file",
       with({{"X/Y/Z/DEEP", "deep"}, {"X/Y/EMPTY", ""}, {"X/TOP", "top"}}),
       Existing::keep,
       {}},
      // The first of each pair is too large to be made ahead: the writer makes it when it
      // gets there, while the second is made ahead unless the order is kept.
      {"a name twice: the first is made, the second exists",
       with({{"TWICE", large}, {"A/filler", "x"}, {"TWICE", "second"}}),
       Existing::keep,
       {}},
      {"names told apart by case",
       with({{"CASE/file", large}, {"case/FILE", "lower"}, {"Case/File", "mixed"}}),
       Existing::keep,
       {}},
      {"a file, then a directory of its name",
       with({{"NODE", large}, {"NODE/CHILD", "child"}}),
       Existing::keep,
       {}},
      {"a directory, then a file of its name",
       with({{"TREE/LEAF", large}, {"TREE", "file"}}),
       Existing::keep,
       {}},
      {"files that exist are kept",
       with({}),
       Existing::keep,
       {{"AD0/F3", "old"}, {"BD2/F90", "old"}, {"AD4", "a file where a directory goes"}}},
      {"files that exist are passed over",
       with({}),
       Existing::skip,
       {{"AD0/F3", "old"}, {"BD2/F90", "old"}}},
      {"replaced by the writer alone", with({}), Existing::overwrite, {{"AD1/F41", "old"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string container = pak(c.entries);
    auto [alone, ahead] = made_ahead_and_alone(
        container, {.format = "IDPAK", .existing = c.existing, .before = c.before});
    ASSERT_TRUE(ahead.counters);
    EXPECT_EQ(ahead.counters->made > 0, c.existing != Existing::overwrite);
  }
}

TEST(MadeAhead, ARunThatEndsEarlyLeavesNothingMadeAheadBehind) {
  // The data of a file in the middle is cut short: the run ends there, after the files and
  // directories before it, whatever the workers made of those after it.
  std::vector<Stored> entries = many_files("A", 150);
  entries.push_back({"CUT/SHORT", "abc", 1 << 20});
  std::vector<Stored> tail = many_files("B", 300);
  entries.insert(entries.end(), tail.begin(), tail.end());
  const std::string container = pak(entries);
  auto [alone, ahead] = made_ahead_and_alone(container, {.format = "IDPAK", .before = {}});
  ASSERT_TRUE(ahead.counters);
  EXPECT_GT(ahead.counters->made, 0u);
  EXPECT_NE(alone.code, 0);
  EXPECT_LT(alone.files.size(), entries.size());
}

// The descriptors of files made ahead fit the table made for them: growing it while threads
// share it would stall every thread that opens a file.
TEST(MadeAhead, TheDescriptorTableHasRoomBeforeTheThreadsStart) {
  auto table_size = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("FDSize:")) return std::stoul(line.substr(7));
    }
    return 0ul;
  };
  const size_t before = table_size();
  if (before == 0) GTEST_SKIP() << "/proc/self/status tells no FDSize";
  const size_t wanted = std::max<size_t>(2 * before, 2048);
  if (usable_descriptors() <= wanted + 64) GTEST_SKIP() << "the descriptor limit is too low";
  reserve_descriptors(wanted);
  EXPECT_GE(table_size(), wanted);
}

}  // namespace
}  // namespace kestrax
