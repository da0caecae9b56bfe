/*
 * Builds the closing summary tests expect, taking the counters in a fixed order and leaving out
 * zeros.
 */
#include "support/messages.h"

namespace kestrax::test {

namespace {

std::string grouped(uint32_t value) {
  std::string digits = std::to_string(value);
  // Working from the right keeps the remaining insert positions valid: 1234567 becomes 1234.567,
  // then 1.234.567.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ".");
  return digits;
}

}  // namespace

std::string summary(uint32_t extracted, uint32_t errors, uint32_t long_names,
                    uint32_t not_decompressable) {
  std::string s;
  const std::pair<uint32_t, const std::string*> counters[] = {
      {extracted, &kFilesExtracted},
      {errors, &kErrorsOccured},
      {long_names, &kLongNames},
      {not_decompressable, &kNotDecompressable}};
  for (const auto& [value, text] : counters) {
    if (value != 0) s += "\r\n" + grouped(value) + *text;
  }
  return s;
}

}  // namespace kestrax::test
