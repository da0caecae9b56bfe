// Stored copies by each way the run may take: by the system, through the buffer, and through
// the buffer until its allowance is spent. Each keeps every byte, and the ends of a copy that
// cannot be completed.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/run.h"
#include "driver/format_registry.h"
#include "driver/reading.h"
#include "driver/services.h"
#include "support/e2e.h"
#include "support/memory_host.h"
#include "support/messages.h"
#include "support/plain_containers.h"

namespace kestrax {
namespace {

struct Way {
  const char* label;
  StoredCopy copy;
  uint64_t buffered_left;
};

const Way kWays[] = {
    {"by the system", StoredCopy::by_system, UINT64_MAX},
    {"buffered", StoredCopy::buffered, UINT64_MAX},
    // Spent inside the first file, not at a piece's end.
    {"buffered, then by the system", StoredCopy::buffered, (200 << 10) + 5},
};

int grp_row() {
  for (int row = 0; row < kFormatCount; ++row) {
    if (format_registry()[row].switch_name == "GRP") return row;
  }
  return -1;
}

struct Extraction {
  int code = 0;
  std::string fatal;
  StoredCopy copy_after = StoredCopy::undecided;
};

// The container read as GRP in this process, its files written below dir. With a limit,
// output files cannot grow beyond it, as on a full disk.
Extraction extract(const test::ScratchDir& dir, const std::string& container, const Way& way,
                   std::optional<rlim_t> limit = std::nullopt) {
  test::write_file(dir / "C.GRP", container);
  test::MemoryHost host;
  ExtractSink sink;
  Run run(host, sink);
  EXPECT_TRUE(run.output.tree.set_base(dir.path()));
  run.output.directory = dir.path();
  run.output.stored_copy = way.copy;
  run.output.buffered_left = way.buffered_left;
  run.input.container = open_existing(dir / "C.GRP");
  run.input.current = &run.input.container;
  run.input.container_name = "C.GRP";
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  if (limit) {
    rlimit limited = before;
    limited.rlim_cur = *limit;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  Extraction e;
  try {
    EXPECT_TRUE(read_as(run, grp_row()));
  } catch (const Fatal& fatal) {
    e.fatal = fatal.message;
    e.code = fatal.code;
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  run.output.tree.abandon();
  e.copy_after = run.output.stored_copy;
  return e;
}

TEST(StoredCopy, EveryWayKeepsEveryByte) {
  // Many buffered pieces and more than the output block, with an odd tail.
  const std::string large = test::pattern((3 << 20) + 17, 31);
  const std::string container =
      test::build_plain_container("GRP", {{"LARGE", large}, {"EMPTY", ""}, {"ONE", "1"}});
  for (const Way& way : kWays) {
    test::ScratchDir dir;
    Extraction e = extract(dir, container, way);
    EXPECT_EQ(e.code, 0) << way.label << ": " << e.fatal;
    EXPECT_TRUE(test::read_file(dir / "LARGE") == large) << way.label;
    EXPECT_EQ(test::read_file(dir / "EMPTY"), "") << way.label;
    EXPECT_EQ(test::read_file(dir / "ONE"), "1") << way.label;
    StoredCopy expected = way.buffered_left < large.size() ? StoredCopy::by_system : way.copy;
    EXPECT_EQ(e.copy_after, expected) << way.label;
  }
}

TEST(StoredCopy, EveryWayWritesWhatAShortContainerHasThenEnds) {
  const std::string cut = test::pattern(2 << 20, 32);
  std::string container =
      test::build_plain_container("GRP", {{"FIRST", "first"}, {"CUT", cut}, {"NEVER", "n"}});
  const size_t missing = (512 << 10) + 3;
  container.resize(container.size() - 1 - missing);  // NEVER's byte and the end of CUT
  for (const Way& way : kWays) {
    test::ScratchDir dir;
    Extraction e = extract(dir, container, way);
    EXPECT_EQ(e.code, 4) << way.label;
    EXPECT_EQ(e.fatal, test::kPrematureEnd) << way.label;
    EXPECT_EQ(test::read_file(dir / "FIRST"), "first") << way.label;
    EXPECT_TRUE(test::read_file(dir / "CUT") == cut.substr(0, cut.size() - missing)) << way.label;
    EXPECT_FALSE(test::exists(dir / "NEVER")) << way.label;
  }
}

TEST(StoredCopy, EveryWayEndsTheRunAtAFullDiskAndKeepsThePartialFile) {
  const std::string large = test::pattern((3 << 20) + 17, 33);
  const std::string container =
      test::build_plain_container("GRP", {{"LARGE", large}, {"NEXT", "n"}});
  const rlim_t limit = (1 << 20) + 1000;  // inside a buffered piece
  for (const Way& way : kWays) {
    test::ScratchDir dir;
    Extraction e = extract(dir, container, way, limit);
    EXPECT_EQ(e.code, 4) << way.label;
    EXPECT_EQ(e.fatal, test::kNoSpace) << way.label;
    EXPECT_TRUE(test::read_file(dir / "LARGE") == large.substr(0, limit)) << way.label;
    EXPECT_FALSE(test::exists(dir / "NEXT")) << way.label;
  }
}

}  // namespace
}  // namespace kestrax
