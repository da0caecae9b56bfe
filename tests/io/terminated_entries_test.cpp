// Entries of a zero-terminated name followed by fixed fields, read within a window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/run.h"
#include "driver/services.h"
#include "io/walkers.h"
#include "support/e2e.h"
#include "support/memory_host.h"
#include "support/messages.h"

namespace kestrax {
namespace {

using test::Bytes;

struct InputRun {
  explicit InputRun(std::string_view bytes) : run(host, services) {
    test::write_file(dir / "input.bin", bytes);
    run.input.container = open_existing(dir / "input.bin");
    run.input.current = &run.input.container;
  }
  test::ScratchDir dir;
  test::MemoryHost host;
  ExtractSink services;
  Run run;
};

// The message of the fatal end that the read takes, or "" when it returns.
std::string ending(Run& run, uint64_t position, uint32_t window, uint32_t fields) {
  try {
    read_terminated_entry(run, position, window, fields);
  } catch (const Fatal& fatal) {
    return fatal.message;
  }
  return "";
}

TEST(TerminatedEntries, NameAndFieldsWithinTheBytesRead) {
  InputRun r(Bytes().str("XX").str("NAME").u8(0).le32(0x11223344).str("next entry").data());
  EXPECT_EQ(read_terminated_entry(r.run, 2, 64, 4), 4u);
  const uint8_t* entry = r.run.io_buffer.data();
  EXPECT_STREQ(reinterpret_cast<const char*>(entry), "NAME");
  EXPECT_EQ(le32(entry + 5), 0x11223344u);
  // The entry may end exactly where the container does.
  InputRun end(Bytes().str("AB").u8(0).le32(7).data());
  EXPECT_EQ(read_terminated_entry(end.run, 0, 64, 4), 2u);
  // An empty name is an entry too.
  EXPECT_EQ(read_terminated_entry(end.run, 2, 64, 4), 0u);
}

TEST(TerminatedEntries, WhatTheBytesReadDoNotHold) {
  // A long entry first, so that the IoBuffer holds zero bytes and fields behind the short
  // reads that follow: they must not be taken.
  const std::string filler = Bytes().str(std::string(40, 'n')).u8(0).le32(0).zeros(40).data();
  InputRun r(filler + "TAIL" + std::string("\0\1\2", 3));
  ASSERT_EQ(read_terminated_entry(r.run, 0, 90, 4), 40u);
  const uint64_t tail = filler.size();
  // The container ends inside the name, or inside the fields after it.
  EXPECT_EQ(ending(r.run, tail, 90, 4), test::kPrematureEnd);
  EXPECT_EQ(ending(r.run, tail + 2, 90, 4), test::kPrematureEnd);
  EXPECT_EQ(ending(r.run, tail + 7, 90, 4), test::kPrematureEnd) << "past the end";
  // A whole window without the entry: a name longer than the format provides for.
  EXPECT_EQ(ending(r.run, 0, 40, 4), test::kObjectionable);
  EXPECT_EQ(ending(r.run, 0, 43, 4), test::kObjectionable) << "the fields do not fit";
  EXPECT_EQ(ending(r.run, 0, 45, 4), "");
}

}  // namespace
}  // namespace kestrax
