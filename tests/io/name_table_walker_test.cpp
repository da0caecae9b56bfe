// Names kept in a table of their own: reading one name of such a table, and the walk that
// keeps the names in step with the entries' offsets and sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/run.h"
#include "support/e2e.h"
#include "support/memory_host.h"
#include "support/recording_sink.h"

namespace kestrax {
namespace {

using test::Bytes;

using test::Copy;
using test::RecordingSink;

struct TableRun {
  explicit TableRun(std::string_view bytes) {
    test::write_file(dir / "c.bin", bytes);
    run.input.container = open_existing(dir / "c.bin");
    run.input.current = &run.input.container;
  }
  std::string name_at_start() const { return reinterpret_cast<const char*>(run.io_buffer.data()); }
  test::ScratchDir dir;
  test::MemoryHost host;
  RecordingSink services;
  Run run{host, services};
};

void expect_premature_end(const std::function<void()>& step) {
  try {
    step();
    FAIL() << "the run did not end";
  } catch (const Fatal& f) {
    EXPECT_EQ(f.message, "\r\n**ERROR** Premature end of file ");
  }
}

TEST(ReadTableName, NamesFollowOneAnotherToTheEndOfTheContainer) {
  TableRun t(std::string("xxONE\0TWO\0\0LAST\0", 16));
  uint64_t position = 2;
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"ONE", 6}, {"TWO", 10}, {"", 11}, {"LAST", 16}};
  for (const auto& [name, next] : expected) {
    EXPECT_EQ(read_table_name(t.run, position, 16), name.size());
    EXPECT_EQ(t.name_at_start(), name);
    EXPECT_EQ(position, next);
  }
  // The table is used up: no name is left, which is no name at all.
  expect_premature_end([&] { read_table_name(t.run, position, 16); });
}

TEST(ReadTableName, ALongerNameIsCutAndSkippedWhole) {
  // Longer than the window and than the IoBuffer behind it.
  const std::string long_name(20000, 'L');
  TableRun t(long_name + std::string(1, '\0') + "NEXT" + std::string(1, '\0'));
  uint64_t position = 0;
  EXPECT_EQ(read_table_name(t.run, position, 8), 8u);
  EXPECT_EQ(t.name_at_start(), "LLLLLLLL");
  EXPECT_EQ(position, 20001u);
  EXPECT_EQ(read_table_name(t.run, position, 8), 4u);
  EXPECT_EQ(t.name_at_start(), "NEXT");
}

TEST(ReadTableName, ATableThatEndsInsideANameEndsTheRun) {
  for (const std::string& c : {std::string("SHORT"), std::string(100, 'L')}) {
    TableRun t(c);
    uint64_t position = 0;
    expect_premature_end([&] { read_table_name(t.run, position, 16); });
  }
}

// Every index is named A, B, C, ... by the name table.
void walk_letters(TableRun& t, const NameTable& table) {
  walk_name_table(t.run, table, [&](uint32_t i) {
    uint8_t* name = t.run.io_buffer.data();
    name[0] = static_cast<uint8_t>('A' + i);
    name[1] = 0;
    return TableName{name, 1};
  });
}

TEST(WalkNameTable, OffsetsAndSizesFromTwoTablesInStepWithTheNames) {
  TableRun t(Bytes().le32(100).le32(200).le32(300).le32(1).le32(2).le32(3).data());
  t.services.refused = {"B"};
  walk_letters(t, {.count = 3, .offsets = 0, .offset_stride = 4, .sizes = 12, .size_stride = 4});
  EXPECT_EQ(t.services.created, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(t.services.copies, (std::vector<Copy>{{"A", 100, 1}, {"C", 300, 3}}));
}

TEST(WalkNameTable, AnEntryBeyondTheContainerMattersOnlyForACreatedFile) {
  // One entry of offset and size; the second lies beyond the end.
  const NameTable table = {
      .count = 2, .offsets = 0, .offset_stride = 8, .sizes = 4, .size_stride = 8};
  {
    TableRun t(Bytes().le32(100).le32(1).data());
    t.services.refused = {"B"};
    walk_letters(t, table);
    EXPECT_EQ(t.services.copies, (std::vector<Copy>{{"A", 100, 1}}));
  }
  TableRun t(Bytes().le32(100).le32(1).data());
  expect_premature_end([&] { walk_letters(t, table); });
  EXPECT_EQ(t.services.created, (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace kestrax
