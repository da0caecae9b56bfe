// Copies from an offset that a reader added up: what reaches the copy service.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/run.h"
#include "support/memory_host.h"

namespace kestrax {
namespace {

// Only copy_to_output leaves a trace here; create_output reports success and the rest do nothing,
// so a test sees exactly the size and offset that got through.
class CopyRecorder final : public Services {
 public:
  bool create_output(Run&, uint8_t*, size_t) override { return true; }
  void copy_to_output(Run&, uint32_t size, uint32_t offset) override {
    copies.emplace_back(size, offset);
  }
  void copy_by_reader(Run&, uint32_t, uint32_t, ReaderCopy) override {}
  void select_stored(Run&) override {}
  void select_decompress(Run&) override {}
  void init_zlib(Run&) override {}
  void init_lzss(Run&) override {}

  std::vector<std::pair<uint32_t, uint32_t>> copies;  // size, offset
};

// A run whose copies are only recorded.
struct Recorded {
  test::MemoryHost host;
  CopyRecorder services;
  // Declared last because members are built in order and destroyed in reverse: the host and
  // services exist before the run that is given them, and outlive it.
  kestrax::Run run{host, services};
};

TEST(CopyAtSum, OffsetsWithinFourGibibytesAreCopied) {
  Recorded r;
  copy_to_output_at(r.run, 5, 100);
  copy_to_output_at(r.run, 7, UINT32_MAX);
  EXPECT_EQ(r.services.copies,
            (std::vector<std::pair<uint32_t, uint32_t>>{{5, 100}, {7, UINT32_MAX}}));
}

TEST(CopyAtSum, DataPastFourGibibytesEndsTheRun) {
  Recorded r;
  try {
    // The sum is made in 64 bits; in 32 bits it would wrap to 0 and look like a valid offset.
    copy_to_output_at(r.run, 1, uint64_t{UINT32_MAX} + 1);
    FAIL() << "the copy did not end the run";
  } catch (const Fatal& f) {
    EXPECT_EQ(f.message, "\r\n**ERROR** Premature end of file ");
    EXPECT_EQ(f.code, 4);
  }
  EXPECT_TRUE(r.services.copies.empty());
}

TEST(CopyAtSum, EmptyCopyReadsNothingWherever) {
  Recorded r;
  // With size 0 even 2^32 + 9 is accepted, and the service gets its low 32 bits, 9.
  copy_to_output_at(r.run, 0, (uint64_t{1} << 32) + 9);
  EXPECT_EQ(r.services.copies, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 9}}));
}

}  // namespace
}  // namespace kestrax
