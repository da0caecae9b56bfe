// --to-stdout and -O: the selected files' decoded bytes on standard output, one after
// another; the log on standard error; nothing created.
#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"
#include "support/plain_containers.h"

namespace kestrax::test {
namespace {

TEST(ToStdout, TheFilesBytesInTheirOrderAndTheLogOnStandardError) {
  const Files files = {{"A.BIN", pattern(9000, 3)}, {"SUB\\B.TXT", "bee"}, {"C.TXT", ""}};
  ScratchDir dir;
  write_file(dir / "C.PAK", build_plain_container("IDPAK", files));
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    Files logged;
  } cases[] = {
      {{"-O", "C.PAK"}, files[0].data + "bee", files},
      {{"--to-stdout", "--include=b.txt", "C.PAK"}, "bee", {files[1]}},
      {{"-O", "--exclude=*.TXT", "-IDPAK", "C.PAK"}, files[0].data, {files[0]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    Result r = run_kestrax(dir.path(), c.arguments);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes";
    EXPECT_NE(r.console.find(extraction_log(c.logged)), std::string::npos) << r.console;
    EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"C.PAK"});
  }
}

TEST(ToStdout, AFileCutByTheContainersEndEndsAsAnExtractionDoes) {
  const Files files = {{"A.BIN", pattern(9000, 3)}, {"B.BIN", pattern(5000, 4)}};
  ScratchDir dir;
  const std::string container = build_plain_container("GRP", files);
  // Cut inside the second file's data: its first bytes, then the premature end.
  write_file(dir / "C.PAK", container.substr(0, 16 * 3 + 9000 + 100));
  Result r = run_kestrax(dir.path(), {"-O", "-GRP", "C.PAK"});
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(r.out == files[0].data + files[1].data.substr(0, 100));
  EXPECT_NE(r.console.find(kPrematureEnd), std::string::npos) << r.console;
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"C.PAK"});
}

}  // namespace
}  // namespace kestrax::test
