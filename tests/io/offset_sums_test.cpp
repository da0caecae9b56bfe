// Copies from offsets that readers add up from a base and a stored offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/run.h"
#include "support/memory_host.h"

namespace kestrax {
namespace {

// Records each copy's offset and size.
class CopyRecorder final : public Sink {
 public:
  bool create_output(Run&, uint8_t*, size_t) override { return true; }
  void copy_piece(Run&, const Piece& piece) override {
    copies.emplace_back(piece.offset, piece.size);
  }

  std::vector<std::pair<uint64_t, uint64_t>> copies;
};

struct SumRun {
  test::MemoryHost host;
  CopyRecorder services;
  Run run{host, services};
};

TEST(OffsetSums, SumsAreCopiedInSixtyFourBits) {
  SumRun s;
  copy_from_sum(s.run, 10, 0xFFFFFFFFu);
  copy_from_sum(s.run, 1, uint64_t{0xFFFFFFFFu} + 1);
  copy_from_sum(s.run, 0, uint64_t{1} << 40);
  EXPECT_EQ(s.services.copies,
            (std::vector<std::pair<uint64_t, uint64_t>>{
                {0xFFFFFFFFu, 10}, {uint64_t{1} << 32, 1}, {uint64_t{1} << 40, 0}}));
}

}  // namespace
}  // namespace kestrax
