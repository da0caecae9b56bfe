// Copies from offsets that readers add up from a base and a stored offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/run.h"
#include "support/memory_host.h"

namespace kestrax {
namespace {

// Records each copy's offset and size.
class CopyRecorder final : public Services {
 public:
  bool create_output(Run&, uint8_t*, size_t) override { return true; }
  void copy_to_output(Run&, uint32_t size, uint32_t offset) override {
    copies.emplace_back(offset, size);
  }
  void copy_by_reader(Run&, uint32_t, uint32_t, ReaderCopy) override {}
  void select_stored(Run&) override {}
  void select_decompress(Run&) override {}
  void init_zlib(Run&) override {}
  void init_lzss(Run&) override {}

  std::vector<std::pair<uint32_t, uint32_t>> copies;
};

struct SumRun {
  test::MemoryHost host;
  CopyRecorder services;
  Run run{host, services};
};

TEST(OffsetSums, SumsWithin32BitsAreCopiedAsTheyAre) {
  SumRun s;
  copy_from_sum(s.run, 10, 0xFFFFFFFFu);
  copy_from_sum(s.run, 0, uint64_t{1} << 40);  // nothing to copy needs no data
  EXPECT_EQ(s.services.copies,
            (std::vector<std::pair<uint32_t, uint32_t>>{{0xFFFFFFFFu, 10}, {0, 0}}));
}

TEST(OffsetSums, ASumPastFourGibIsAPrematureEnd) {
  SumRun s;
  try {
    copy_from_sum(s.run, 1, uint64_t{0xFFFFFFFFu} + 1);
    FAIL() << "the copy did not end the run";
  } catch (const Fatal& f) {
    EXPECT_EQ(f.message, "\r\n**ERROR** Premature end of file ");
    EXPECT_EQ(f.code, 4);
  }
  EXPECT_TRUE(s.services.copies.empty());
}

}  // namespace
}  // namespace kestrax
