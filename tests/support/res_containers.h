// Builders for HF's and BZ's RES files, which share one layout: the count, entries of a
// 128-byte name field, the record's offset and size, and records of a 4-byte field and a
// zlib stream. Only the 4-byte field differs: HF keeps the decoded size there, BZ nothing
// its reader uses.
#pragma once

#include <string>
#include <vector>

#include "support/family.h"

namespace kestrax::test {

// The stored names as given; every file must be compressed.
std::string hf(const Files& files, const std::vector<std::string>& stored_names);
std::string bz(const Files& files, const std::vector<std::string>& stored_names);

// Each stored name carries the final Z that the readers drop, in the case of the name's
// last letter.
std::string hf_with_z(const Files& files);
std::string bz_with_z(const Files& files);

}  // namespace kestrax::test
