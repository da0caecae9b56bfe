// The checks every writer of CREATE gets, and helpers for a family's own writer cases.
//
// A family with writers adds one WriterRow per creatable switch and instantiates the
// checks over them:
//
//   INSTANTIATE_TEST_SUITE_P(GrpMortyrWriters, WriterChecks, ::testing::ValuesIn(kWriters),
//                            writer_name);
//
// The checks:
//   RoundTrip        the writer packs five files (one of a long name, one empty, one of
//                    several copy chunks) and the row's reader gives them back, byte for byte,
//                    under the row's names.
//   FailuresLeaveEveryExistingFileAsItWas
//                    a container that exists is not replaced, and a disk that fills up
//                    ends the run with the sources untouched.
// The exact bytes of a container, the log and console of a creation, and the limits of a
// format are the family's own cases; the helpers below serve them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"

namespace kestrax::test {

enum class WriterCheck { kRoundTrip };

struct WriterRow {
  std::string label;   // names the row's tests
  std::string sw;      // the switch CREATE is given with
  std::string reader;  // the switch that reads the container back
  // What the log shows before the container is created.
  std::string search;
  // The names the five standard sources come back under, in the byte order of theirs:
  // EXACTLY8.123, "Long File Name.dat", a.txt, big.bin, empty.bin.
  std::vector<std::string> round_trip_names = {};
  std::map<WriterCheck, std::string> skip = {};  // checks it does not get, with the reason
};

void PrintTo(const WriterRow& row, std::ostream* os);
std::string writer_name(const ::testing::TestParamInfo<WriterRow>& info);

class WriterChecks : public ::testing::TestWithParam<WriterRow> {};

// A fresh directory src/ below the scratch directory, holding the files.
std::string make_sources(const ScratchDir& dir, const Files& files);

// CREATE with the switch, run among the sources, writes exactly these bytes.
void expect_written(const std::string& sw, const Files& sources, const std::string& expected);

// CREATE=new.con with the switch, among the files b.txt and "Long Name.dat", prints the
// log on standard output and the rest on the console, and makes new.con (the name as
// typed).
void expect_create_log(const std::string& sw, const std::string& log, const std::string& console);

// Files of these sizes (sparse, so they take no room) make no container: the run prints
// the log and ends with exit code 4.
void expect_not_made(const std::string& sw,
                     const std::vector<std::pair<std::string, uint64_t>>& sizes,
                     const std::string& log);

}  // namespace kestrax::test
