// Decoding ahead of the writer: the bytes held stay within the budget, and whatever a worker
// cannot decode cleanly the writer decodes itself, with one thread's messages and bytes.
#include "driver/parallel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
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

int h3lod_row() {
  for (int row = 0; row < kFormatCount; ++row) {
    if (format_registry()[row].switch_name == "H3LOD") return row;
  }
  return -1;
}

struct Extraction {
  int code = 0;
  std::string log;
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<DecodingAhead::Counters> counters;
};

// The container extracted as H3LOD in this process; with workers, decoded ahead.
Extraction extract(const std::string& container, unsigned workers = 0, uint64_t memory = 0) {
  test::ScratchDir dir;
  test::write_file(dir / "C.LOD", container);
  test::MemoryHost host;
  ExtractSink sink;
  Run run(host, sink);
  EXPECT_TRUE(run.output.tree.set_base(dir.path()));
  run.output.directory = dir.path();
  run.input.container = open_existing(dir / "C.LOD");
  run.input.current = &run.input.container;
  run.input.container_name = "C.LOD";
  Extraction e;
  if (workers > 0) sink.decode_ahead(run, h3lod_row(), workers, memory);
  try {
    EXPECT_TRUE(read_as(run, h3lod_row()));
  } catch (const Fatal& fatal) {
    host.out += fatal.message;
    e.code = fatal.code;
  }
  if (sink.decoding_ahead()) e.counters = sink.decoding_ahead()->counters();
  sink.end_decoding_ahead(run);
  run.output.tree.abandon();
  e.log = host.out;
  for (const std::string& name : test::list_files(dir.path())) {
    if (name != "C.LOD") e.files.emplace_back(name, test::read_file(dir / name));
  }
  return e;
}

void expect_same(const Extraction& ahead, const Extraction& alone) {
  EXPECT_EQ(ahead.code, alone.code);
  EXPECT_EQ(ahead.log, alone.log);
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

}  // namespace
}  // namespace kestrax
