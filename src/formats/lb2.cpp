// Apache Longbow 2's TRE files.
//
//   header: "SKNKTREE010A", the entry count N at 12
//   at 20:  N offsets, then N sizes, then 8 N bytes nobody reads, then the names,
//           zero-terminated, one after another in entry order
// Everything is stored.
#include "core/run.h"
#include "formats/readers.h"
#include "io/separate_name_tables.h"

namespace kestrax {

namespace {

constexpr ZeroTerminatedNames kLb2 = {.signature = "SKNKTREE010A",
                                      .header = 20,
                                      .count_at = 12,
                                      .count_16_bits = false,
                                      .names = {20, 16},
                                      .offsets = {20, 0},
                                      .offset_stride = 4,
                                      .sizes = {20, 4},
                                      .size_stride = 4,
                                      .name_window = 64};

}  // namespace

void LB2(Run& run) {
  read_zero_terminated_names(run, kLb2);
}

}  // namespace kestrax
