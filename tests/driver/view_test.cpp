/*
 * Checks the listing mode, which prints a method mark, offset, size and name for each entry and
 * extracts nothing. Two tests build small containers, run the whole program on them and compare
 * its output, exit code and the files left in the directory. The other two drive a run in process
 * through ViewRun, which joins a ViewSink to a host that keeps the output in memory. There
 * create_output supplies the name and copy_to_output the piece, in that order, for one line per
 * pair.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/run.h"
#include "decompress/adapter.h"
#include "driver/services.h"
#include "io/copy.h"
#include "io/input.h"
#include "io/output.h"
#include "support/e2e.h"
#include "support/memory_host.h"
#include "support/messages.h"

namespace kestrax {
namespace {

using test::Bytes;
using test::kHit;

// IDPAK: the directory holds 64-byte entries (56-byte name, offset, size).
std::string idpak(const std::vector<std::tuple<std::string, uint32_t, uint32_t>>& entries) {
  Bytes b;
  // The header takes 16 bytes (magic, directory offset, directory size, four zeros), so the 8000
  // data bytes start at 16 and the directory at 8016.
  uint32_t directory = 16 + 8000;
  b.str("PACK").le32(directory).le32(static_cast<uint32_t>(64 * entries.size())).zeros(4);
  b.str(test::pattern(8000));
  for (const auto& [name, offset, size] : entries) b.field(name, 56).le32(offset).le32(size);
  return b.data();
}

std::string spaces(size_t n) {
  return std::string(n, ' ');
}

// The name stored with bytes E9 and B3 must be printed with 82 and FC, the same two characters in
// code page 850.
TEST(View, ListsEveryEntryInsteadOfExtracting) {
  const std::string container = idpak({
      {"NAME", 16, 8000},
      {"EMPTY.TXT", 0, 0},
      {"C:/DIR/SUB.DAT", 16, 5},
      {"CAF\xE9\xB3.TXT", 16, 1},
      {"FAR.DAT", 0xFFFFFFF0, 0xFFFFFFFF},  // nothing is read, so no end of file is met
  });
  // The method mark (a blank for stored copies) leads every line.
  const std::string hex = std::string(kHit) +
                          "  00000010 00001F40 NAME\r\n"
                          "  00000000 00000000 EMPTY.TXT\r\n"
                          "  00000010 00000005 C:/DIR/SUB.DAT\r\n"
                          "  00000010 00000001 CAF\x82\xFC.TXT\r\n"
                          "  FFFFFFF0 FFFFFFFF FAR.DAT\r\n";
  // Behind the one-character mark both numbers are right-aligned in 14 columns with dots between
  // thousands: 12 spaces and "16", then 9 spaces and "8.000".
  const std::string decimal = std::string(kHit) +                                       //
                              " " + spaces(12) + "16" + spaces(9) + "8.000 NAME\r\n" +  //
                              " " + spaces(13) + "0" + spaces(13) + "0 EMPTY.TXT\r\n" + " " +
                              spaces(12) + "16" + spaces(13) + "5 C:/DIR/SUB.DAT\r\n" + " " +
                              spaces(12) + "16" + spaces(13) + "1 CAF\x82\xFC.TXT\r\n" +
                              "  4.294.967.280 4.294.967.295 FAR.DAT\r\n";
  // A value of d or DEC selects decimal; no value, or an unknown one such as X, gives hexadecimal.
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"-VIEW", "-IDPAK", "C.PAK"}, hex}, {{"C.PAK", "/view"}, hex},  // found by detection
      {{"-VIEW=d", "C.PAK"}, decimal},     {{"/VIEW:DEC", "-IDPAK", "C.PAK"}, decimal},
      {{"/VIEW=X", "C.PAK"}, hex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    test::ScratchDir dir;
    test::write_file(dir / "C.PAK", container);
    test::Result r = test::run_kestrax(dir.path(), c.arguments);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(test::list_files(dir.path()), std::vector<std::string>{"C.PAK"});
  }
}

// GRP stores sizes but no offsets, so the listing has to add them up: 16 header bytes and two
// 16-byte entries put the first file at 0x30, and its 3 bytes put the second at 0x33. B.ART claims
// 0x1234 bytes that the container lacks, which a listing must not mind.
TEST(View, NamesFillingTheirFieldAndCheckWinning) {
  test::ScratchDir dir;
  // GRP: 12-byte names without a terminator when they fill the field.
  test::write_file(dir / "X.GRP", Bytes()
                                      .str("ZephyrOrbits")
                                      .le32(2)
                                      .field("ABCDEFGHIJKL", 12)
                                      .le32(3)
                                      .field("B.ART", 12)
                                      .le32(0x1234)
                                      .str("abc"));
  test::Result r = test::run_kestrax(dir.path(), {"/VIEW", "X.GRP"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string(kHit) +
                       "  00000030 00000003 ABCDEFGHIJKL\r\n"
                       "  00000033 00001234 B.ART\r\n");

  // With both switches the output must equal that of /CHECK alone, so no entry line may appear.
  test::Result check = test::run_kestrax(dir.path(), {"/CHECK", "X.GRP"});
  test::Result both = test::run_kestrax(dir.path(), {"/VIEW", "/CHECK", "X.GRP"});
  EXPECT_EQ(check.code, 0);
  EXPECT_EQ(both.code, 0);
  EXPECT_EQ(both.out, check.out);
  EXPECT_EQ(both.out.find("B.ART"), std::string::npos);
  EXPECT_EQ(test::list_files(dir.path()), std::vector<std::string>{"X.GRP"});
}

// The run is built from references to host and view, so both must be declared before it.
struct ViewRun {
  test::MemoryHost host;
  ViewSink view;
  Run run{host, view};
  void entry(const char* name, uint32_t size, Method method) {
    // A writable copy, because create_output takes a mutable pointer; it lives until the piece has
    // been passed on.
    std::string buffer(name);
    ASSERT_TRUE(create_output(run, reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()));
    copy_to_output(run, method_piece(0, size, std::move(method)));
  }
};

// A format's own decoder with a mark of its own; VIEW never runs it.
class Marked final : public OwnMethod {
 public:
  const char* name() const override { return "marked"; }
  char mark() const override { return 'Q'; }
  void decode(Run&, const Piece&) const override { ADD_FAILURE() << "VIEW decoded a piece"; }
};

// The stored entry after the LZSS one must get a blank again: a mark may not carry over from the
// previous piece.
TEST(View, MethodMarksFollowEachPiecesMethod) {
  ViewRun v;
  v.entry("A", 1, Method::stored());
  v.entry("B", 2, Method::zlib());
  v.entry("C", 3, Method::make<Marked>());
  v.entry("D", 4, Method::lzss());
  v.entry("E", 5, Method::stored());
  EXPECT_FALSE(decoder_active(v.run)) << "VIEW initialises no decoder";
  std::string name = "LONGNAME";
  // Only 4 of the 8 bytes are passed as the name's length, so the line must end at LONG.
  ASSERT_TRUE(create_output(v.run, reinterpret_cast<uint8_t*>(name.data()), 4));
  copy_to_output(v.run, method_piece(7, 6, Method::lzss()));
  EXPECT_EQ(v.host.out,
            "  00000000 00000001 A\r\n"
            "Z 00000000 00000002 B\r\n"
            "Q 00000000 00000003 C\r\n"
            "L 00000000 00000004 D\r\n"
            "  00000000 00000005 E\r\n"
            "L 00000007 00000006 LONG\r\n");
  EXPECT_EQ(name, "LONGNAME") << "the stored name is left as it was";

  v.host.out.clear();
  // A pending ESC must make create_output throw before anything is printed; the output was cleared
  // so that the last check can show this.
  v.host.escape = true;
  std::string next = "NEXT";
  try {
    create_output(v.run, reinterpret_cast<uint8_t*>(next.data()), next.size());
    ADD_FAILURE() << "ESC did not cancel";
  } catch (const Fatal& fatal) {
    EXPECT_EQ(fatal.message, test::kCancelled);
    EXPECT_EQ(fatal.code, 2);
  }
  EXPECT_EQ(v.host.out, "");
}

TEST(View, ACompressedDirectoryIsStillDecompressedIntoTheTemporaryOutput) {
  test::ScratchDir dir;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // Working inside the scratch directory lets the final listing reveal a temporary file left in
  // the current directory.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  {
    const std::string directory = test::pattern(12000, 4);
    const std::string packed = test::zlib_compress(directory);
    test::write_file(dir / "C.DAT", packed);
    ViewRun v;
    v.run.input.container = open_existing(dir / "C.DAT");
    v.run.input.current = &v.run.input.container;
    const File* temp = decode_to_temp_output(v.run, method_piece(0, packed.size(), Method::zlib()));
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(v.host.out, "") << "no line for the directory itself";
    // Reading now comes from the decoded copy. Offset 11990 plus 10 bytes reaches exactly the end
    // of the 12000, so the directory must have been decompressed whole.
    v.run.input.current = temp;
    seek_input(v.run, 11990);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read_strict(v.run, 10)), 10),
              directory.substr(11990));
  }
  // The run has been destroyed with the block above, so its temporary output must be gone by now.
  EXPECT_EQ(test::list_files(dir.path()), std::vector<std::string>{"C.DAT"});
  ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
}  // namespace kestrax
