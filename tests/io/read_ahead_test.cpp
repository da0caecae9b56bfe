// Reads at a kept position: small ones come from blocks read ahead, and what a reader sees
// is what reading the file itself would give.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/host.h"
#include "support/e2e.h"

namespace kestrax::test {
namespace {

// Bytes that differ from one block-sized stretch to the next, so that bytes served from the
// wrong place show.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i ^ (i >> 8) ^ (i >> 16));
  return bytes;
}

struct Op {
  enum Kind { seek, read, end } kind;
  uint64_t value = 0;
};

Op at(uint64_t offset) {
  return {Op::seek, offset};
}
Op take(uint64_t count) {
  return {Op::read, count};
}

struct Case {
  const char* name;
  size_t size;
  std::vector<Op> ops;
};

std::vector<Op> chunks(uint64_t count, int times) {
  return std::vector<Op>(static_cast<size_t>(times), take(count));
}

std::vector<Op> in_turns(std::vector<uint64_t> offsets, int rounds) {
  std::vector<Op> ops;
  for (int round = 0; round < rounds; ++round) {
    for (uint64_t offset : offsets) {
      ops.push_back(at(offset + static_cast<uint64_t>(round) * 8));
      ops.push_back(take(8));
    }
  }
  return ops;
}

TEST(ReadAhead, ReadsGiveWhatTheFileHolds) {
  const Case cases[] = {
      {"compressed input's chunks to past the end", 300000, chunks(8000, 40)},
      {"directory entries", 200000, chunks(24, 9000)},
      {"reads across block ends",
       200000,
       {at(65530), take(20), at(131060), take(30), at(65535), take(2), take(131073)}},
      {"seeks back and forward",
       300000,
       {take(100), at(250000), take(16), at(10), take(16), at(70000), take(16), at(5), take(16)}},
      {"at and past the end",
       1000,
       {at(990), take(20), take(5), at(1000), take(1), at(5000), take(8), at(0), take(1000)}},
      {"a file shorter than a block", 100, {take(60), take(60), take(60)}},
      {"an empty file", 0, {take(8), at(3), take(1)}},
      {"large reads between small ones",
       400000,
       {take(10), take(100000), take(10), at(50), take(70000), take(3), at(399990), take(70000)}},
      {"more places in turns than blocks", 700000,
       in_turns({0, 100000, 200000, 300000, 400000, 500000, 699990}, 3)},
      {"the end found by seeking", 5000, {{Op::end}, take(4), at(4990), take(8)}},
      {"an offset the system refuses to read far beyond", 10, {at(INT64_MAX - 10), take(4)}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = pattern(c.size);
    write_file(dir / "input", bytes);
    File file = open_existing(dir / "input");
    ASSERT_TRUE(file.is_open());
    uint64_t position = 0;
    size_t step = 0;
    for (const Op& op : c.ops) {
      SCOPED_TRACE("step " + std::to_string(step++));
      if (op.kind == Op::seek) {
        ASSERT_TRUE(file.seek(op.value));
        position = op.value;
      } else if (op.kind == Op::end) {
        ASSERT_EQ(file.seek_end(), static_cast<int64_t>(c.size));
        position = c.size;
      } else {
        std::string got(op.value, '\xEE');
        ssize_t n = file.read(got.data(), got.size());
        std::string expected = position < c.size ? bytes.substr(position, op.value) : "";
        ASSERT_EQ(n, static_cast<ssize_t>(expected.size()));
        got.resize(static_cast<size_t>(n));
        ASSERT_EQ(got, expected);
        position += expected.size();
      }
      ASSERT_EQ(file.position(), static_cast<int64_t>(position));
    }
  }
}

// What moves the position other than a read goes on from where the reads left it.
TEST(ReadAhead, CopiesAndOffsetReadsAgreeWithTheReads) {
  ScratchDir dir;
  std::string bytes = pattern(100000);
  write_file(dir / "input", bytes);
  File file = open_existing(dir / "input");
  ASSERT_TRUE(file.is_open());
  char head[100];
  ASSERT_EQ(file.read(head, sizeof head), 100);

  File out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(out.is_open());
  ASSERT_EQ(file.copy_to(out, 50), 50);
  EXPECT_EQ(file.position(), 150);
  char next[10];
  ASSERT_EQ(file.read(next, sizeof next), 10);
  EXPECT_EQ(std::string(next, 10), bytes.substr(150, 10));
  ASSERT_EQ(file.send_to(out, 90000, 20), 20);
  EXPECT_EQ(file.position(), 160);
  out.close();
  EXPECT_EQ(read_file(dir / "out"), bytes.substr(100, 50) + bytes.substr(90000, 20));

  char far[10];
  ASSERT_EQ(file.read_at(far, sizeof far, 99995), 5);
  EXPECT_EQ(std::string(far, 5), bytes.substr(99995));
  EXPECT_EQ(file.position(), 160);
}

// A file written through the handle that reads it never reads back what it held before.
TEST(ReadAhead, AWriteReplacesWhatWasReadAhead) {
  ScratchDir dir;
  write_file(dir / "file", pattern(1000));
  File file(::open((dir / "file").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(file.is_open());
  file.keep_position();
  char first[4];
  ASSERT_EQ(file.read(first, sizeof first), 4);
  // The system's own position, which a write goes on from, is still at the start.
  ASSERT_EQ(file.write("NEW", 3), File::WriteOutcome::done);
  ASSERT_TRUE(file.seek(0));
  char again[4];
  ASSERT_EQ(file.read(again, sizeof again), 4);
  EXPECT_EQ(std::string(again, 3), "NEW");
}

TEST(ReadAhead, AReadErrorIsStillAnError) {
  ScratchDir dir;
  // A directory opens but reads fail, wherever and however much.
  File file(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(file.is_open());
  file.keep_position();
  char small[8];
  EXPECT_EQ(file.read(small, sizeof small), -1);
  std::vector<char> large(200000);
  EXPECT_EQ(file.read(large.data(), large.size()), -1);
  EXPECT_EQ(file.position(), 0);
}

}  // namespace
}  // namespace kestrax::test
