/*
 * Creates numbered output files in a scratch directory and checks the names shown, the files made
 * and the run's counters. Names are relative, so each test body runs inside a helper that switches
 * the process's current directory and then restores it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/run.h"
#include "driver/services.h"
#include "io/output.h"
#include "support/e2e.h"
#include "support/memory_host.h"
#include "support/messages.h"

namespace kestrax {
namespace {

// Runs the body with a scratch directory as the current directory.
template <typename Body>
void in_scratch_dir(Body body) {
  test::ScratchDir dir;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  body(dir);
  // The current directory belongs to the whole process, so it is restored before dir goes out of
  // scope and before another test runs.
  ASSERT_EQ(chdir(previous), 0);
}

TEST(NumberedOutput, NamesCountUpWithTheChosenExtension) {
  in_scratch_dir([](const test::ScratchDir& dir) {
    test::MemoryHost host;
    kestrax::ExtractSink services;
    kestrax::Run run(host, services);
    for (int i = 0; i < 2; ++i) {
      create_numbered_output(run);
      close_output(run);
    }
    // Only the extension changes; the count goes on, giving FX000002.WAV rather than a new
    // FX000000.WAV.
    set_numbered_extension(run, "WAV");
    create_numbered_output(run);
    close_output(run);
    EXPECT_EQ(host.out, "\r\nFX000000.JPG\r\nFX000001.JPG\r\nFX000002.WAV");
    EXPECT_EQ(test::list_files(dir.path()),
              (std::vector<std::string>{"FX000000.JPG", "FX000001.JPG", "FX000002.WAV"}));
    EXPECT_EQ(run.stats.extracted, 3);
  });
}

TEST(NumberedOutput, ANameThatCannotBeCreatedEndsTheRun) {
  in_scratch_dir([](const test::ScratchDir& dir) {
    // Occupies the first name a new run picks, so the create fails and must leave these bytes
    // alone.
    test::write_file(dir / "FX000000.JPG", "mine");
    test::MemoryHost host;
    kestrax::ExtractSink services;
    kestrax::Run run(host, services);
    try {
      create_numbered_output(run);
      FAIL();
    } catch (const Fatal& f) {
      EXPECT_EQ(f.message, test::kCantCreate);
      EXPECT_EQ(f.code, 4);
    }
    EXPECT_EQ(host.out, "\r\nFX000000.JPG" + test::kCantCreate);
    EXPECT_EQ(run.stats.errors, 1);
    EXPECT_EQ(test::read_file(dir / "FX000000.JPG"), "mine");
  });
}

}  // namespace
}  // namespace kestrax
