// Builders for the plain fixed-entry container formats, used by several tests.
#pragma once

#include <string>
#include <vector>

#include "support/e2e.h"

namespace kestrax::test {

struct StoredFile {
  std::string name;
  std::string data;
};

// The container of the format with the files, in the layout its reader expects.
// MORTYR64 is MORTYR with 64-byte entries.
std::string build_plain_container(const std::string& format, const std::vector<StoredFile>& files);

}  // namespace kestrax::test
