// Builders for the plain fixed-entry container formats, used by several tests.
#pragma once

#include <string>
#include <vector>

#include "support/family.h"

namespace kestrax::test {

// The container of the format with the files, in the layout its reader expects.
// MORTYR64 is MORTYR with 64-byte entries.
std::string build_plain_container(const std::string& format, const Files& files);

}  // namespace kestrax::test
