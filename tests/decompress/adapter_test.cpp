/*
 * Checks that pieces of a container are decoded into output files correctly, through real files in
 * a scratch directory and a host that keeps its messages in memory. A test fills a Bench's
 * container, picks a method, opens an output and copies, then compares the file with the expected
 * bytes and the host's text with the expected message. The streams come from zlib or are built by
 * hand, so that their ends fall at chosen places. The last tests decode into a temporary file in
 * the current directory and follow it until it is removed.
 */
#include "decompress/adapter.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "core/run.h"
#include "decompress/lzss.h"
#include "driver/services.h"
#include "io/copy.h"
#include "io/input.h"
#include "support/e2e.h"
#include "support/memory_host.h"
#include "support/messages.h"

namespace kestrax {
namespace {

using test::Bytes;
using test::pattern;
using test::read_file;
using test::zlib_compress;

using test::kDecompressionError;
using test::kPrematureEnd;

// One run in-process: a container in a scratch directory and output files beside it.
struct Bench {
  // Members are destroyed in reverse order, so the run goes before the services and host it was
  // made from, and the scratch directory goes last.
  test::ScratchDir dir;
  test::MemoryHost host;
  ExtractSink services;
  Run run{host, services};

  // The current input points into this same object, so a Bench must stay where it is once this has
  // run.
  void container(std::string_view bytes) {
    test::write_file(dir / "C.DAT", bytes);
    run.input.container = open_existing(dir / "C.DAT");
    run.input.current = &run.input.container;
  }
  // Call this before each copy, which writes to the file opened here. The path is returned for
  // reading the result back.
  std::string output(const std::string& name) {
    run.output.file = create_new(dir / name);
    return dir / name;
  }
  // The method of the copies that follow.
  Method method = Method::stored();
  // An LZSS member of another size than the copy (none: the copy's own).
  std::optional<uint32_t> member;
  // A Fatal is returned rather than thrown on, so a test can look at its message and code and
  // still read what was written before it; no value means success.
  std::optional<Fatal> copy(uint32_t size, uint32_t offset) {
    try {
      if (member) {
        // Below the pieces: the adapter's own step with the member size as given.
        use_decoder(run, Decoder::lzss);
        set_member_size(run, *member);
        if (!run.input.current->seek(offset)) read_error();
        copy_chunks(run, *run.input.current, size, decompressing_mode());
        close_output(run);
      } else {
        copy_to_output(run, method_piece(offset, size, method));
      }
    } catch (const Fatal& fatal) {
      return fatal;
    }
    return std::nullopt;
  }
};

// A zlib stream of one stored block: its compressed size is exactly the data size + 11.
std::string stored_zlib(std::string_view data) {
  // The block's length has 16 bits, so data may be at most 65535 bytes.
  uint32_t n = static_cast<uint32_t>(data.size());
  // The inner call, with a null buffer, returns the checksum's starting value.
  uint32_t check = static_cast<uint32_t>(
      adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), n));
  return Bytes().u8(0x78).u8(0x01).u8(0x01).le16(n).le16(~n & 0xFFFF).str(data).be32(check).data();
}

// What zlib itself makes of the bytes before it runs out of them.
std::string inflate_all_it_can(std::string_view compressed) {
  // Output stops at 1 MiB, so this suits only streams that decode to less.
  std::string out(1 << 20, '\0');
  z_stream z{};
  // The zeroed structure selects zlib's default allocators, which must be settled before this
  // call.
  inflateInit(&z);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // The result is not looked at, since a cut stream never reaches its end; total_out tells how
  // much was decoded.
  inflate(&z, Z_SYNC_FLUSH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

std::string repeated_text(size_t n) {
  std::string s;
  while (s.size() < n) s += "The quick brown fox jumps over the lazy dog. ";
  s.resize(n);
  return s;
}

TEST(Adapter, ZlibCopies) {
  const std::string small = pattern(3000, 1);
  // 7989 bytes and the 11 that the stream adds make 8000, so the next stream begins with the first
  // byte of a new chunk.
  const std::string first = pattern(7989, 2);  // its stored stream fills one chunk exactly
  const std::string second = pattern(30000, 3);
  const std::string whole = zlib_compress(pattern(50000, 5));
  const std::string truncated = whole.substr(0, whole.size() / 2);
  const std::string huge = repeated_text(2'000'000);
  // A good stored block, then one whose length check is wrong: one step decodes the first
  // and fails on the second.
  const std::string good = pattern(100, 8);
  // The first block's 0x00 says that another follows, which leads the decoder on to the second.
  // There the complement of 5 would be 0xFFFA, but 5 itself is stored.
  const std::string corrupt = Bytes()
                                  .u8(0x78)
                                  .u8(0x01)
                                  .u8(0x00)
                                  .le16(100)
                                  .le16(~100u & 0xFFFF)
                                  .str(good)
                                  .u8(0x01)
                                  .le16(5)
                                  .le16(5)
                                  .str("abcde")
                                  .data();
  struct Case {
    const char* what;
    std::string data;
    // Compared with the file for failing cases too: what was decoded before the error must have
    // been written.
    std::string expected;
    bool fails;
  } cases[] = {
      {"the stream ends inside its chunk; the rest is not used",
       zlib_compress(small) + pattern(2000, 9), small, false},
      {"two streams, the second starting with a new chunk",
       stored_zlib(first) + zlib_compress(second), first + second, false},
      {"output of exactly two buffers from one chunk", zlib_compress(std::string(16000, 'x')),
       std::string(16000, 'x'), false},
      {"output of exactly three buffers over several chunks", zlib_compress(pattern(24000, 4)),
       pattern(24000, 4), false},
      {"output many times larger than its chunk", zlib_compress(huge), huge, false},
      {"truncated: what zlib could decode is kept", truncated, inflate_all_it_can(truncated), true},
      {"not zlib data at all", pattern(100, 6), "", true},
      {"corrupt after good data: the good data is kept", corrupt, good, true},
      {"a later chunk holding no stream", stored_zlib(first) + "trailing", first, true},
  };
  // Each case gets its own Bench, so a decoder or message left by one cannot affect the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    // Four bytes ahead of the data make the copy start at offset 4, so one that ignored its offset
    // would decode the wrong bytes.
    b.container("head" + c.data);
    b.method = Method::zlib();
    std::string out = b.output("OUT");
    std::optional<Fatal> fatal = b.copy(static_cast<uint32_t>(c.data.size()), 4);
    if (c.fails) {
      ASSERT_TRUE(fatal);
      // The failure is told twice: the host has already been given the decompression message when
      // the Fatal arrives with the premature end and code 4.
      EXPECT_EQ(fatal->message, kPrematureEnd);
      EXPECT_EQ(fatal->code, 4);
      EXPECT_EQ(b.host.out, kDecompressionError);
      EXPECT_FALSE(decoder_active(b.run)) << "an error releases the decoder";
    } else {
      EXPECT_FALSE(fatal) << fatal->message;
      EXPECT_EQ(b.host.out, "");
    }
    EXPECT_EQ(read_file(out), c.expected);
  }
}

// All copies share one run. The empty copy sits between two streams, so it must neither write
// anything nor upset the decoder for the one after it.
TEST(Adapter, EachFileStartsAFreshStreamAndAnEmptyCopyDecodesNothing) {
  Bench b;
  const std::string a = zlib_compress(pattern(9000, 1));
  const std::string c = zlib_compress(repeated_text(20000));
  b.container(a + c);
  b.method = Method::zlib();
  std::string first = b.output("A");
  ASSERT_FALSE(b.copy(static_cast<uint32_t>(a.size()), 0));
  std::string empty = b.output("EMPTY");
  ASSERT_FALSE(b.copy(0, 0));
  std::string second = b.output("B");
  ASSERT_FALSE(b.copy(static_cast<uint32_t>(c.size()), static_cast<uint32_t>(a.size())));
  EXPECT_EQ(read_file(first), pattern(9000, 1));
  EXPECT_EQ(read_file(empty), "");
  EXPECT_EQ(read_file(second), repeated_text(20000));
  EXPECT_EQ(b.host.out, "");

  // Back to stored copies for the same bytes.
  b.method = Method::stored();
  // The same range as the first copy now has to come out still compressed, so no decoder may
  // linger from the earlier pieces.
  std::string raw = b.output("RAW");
  ASSERT_FALSE(b.copy(static_cast<uint32_t>(a.size()), 0));
  EXPECT_EQ(read_file(raw), a);
}

// Nothing sets the decoder up again by hand after the release: the second copy has to do so from
// its piece's method alone.
TEST(Adapter, AReleasedDecoderIsMadeAgainForTheNextPiece) {
  Bench b;
  const std::string data = zlib_compress(pattern(100, 1));
  b.container(data);
  b.method = Method::zlib();
  std::string first = b.output("FIRST");
  ASSERT_FALSE(b.copy(static_cast<uint32_t>(data.size()), 0));
  release_decoder(b.run);
  EXPECT_FALSE(decoder_active(b.run));
  release_decoder(b.run);  // a second release has nothing left to give back
  std::string again = b.output("AGAIN");
  ASSERT_FALSE(b.copy(static_cast<uint32_t>(data.size()), 0));
  EXPECT_EQ(read_file(first), pattern(100, 1));
  EXPECT_EQ(read_file(again), pattern(100, 1));
  EXPECT_EQ(b.host.out, "");
}

// LZSS members made of literals only: a flag byte 0xFF before every eight bytes.
std::string lzss_literals(std::string_view data) {
  // Each set flag bit marks a literal. The last group may be short: "ABC" becomes FF 41 42 43, and
  // the decoder must accept the input ending there with five flags unused.
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % 8 == 0) out += '\xFF';
    out += data[i];
  }
  return out;
}

// Groups of eight references to window position 0, length 18: spaces while the window
// holds its initial spaces.
std::string lzss_spaces(size_t groups) {
  // A zero flag byte announces eight references of two bytes each, so 17 bytes of input give 8 *
  // 18 = 144 spaces.
  std::string out;
  for (size_t g = 0; g < groups; ++g) {
    out += '\0';
    // The length is given because the first byte is zero and would otherwise end the string at
    // once.
    for (int i = 0; i < 8; ++i) out += std::string("\x00\x0F", 2);
  }
  return out;
}

TEST(Adapter, LzssCopies) {
  const std::string plain = pattern(20000, 7);
  const std::string long_member = lzss_literals(plain);  // three chunks
  struct Case {
    const char* what;
    std::string member;
    uint32_t member_size_extra;
    std::string expected;
    bool fails;
  } cases[] = {
      {"a member split over chunks", long_member, 0, plain, false},
      {"output many times larger than its chunks", lzss_spaces(1000), 0,
       std::string(1000 * 8 * 18, ' '), false},
      {"an empty-handed end inside a group", lzss_literals("ABC"), 0, "ABC", false},
      {"a member size larger than the copy stops with an error", long_member, 100, plain, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.container(c.member);
    b.method = Method::lzss();
    std::string out = b.output("OUT");
    uint32_t size = static_cast<uint32_t>(c.member.size());
    // The 20000 literals need 2500 flag bytes, a member of 22500. The decoder is told 22600, so it
    // writes all the data and then fails for want of the last 100 bytes.
    if (c.member_size_extra) b.member = size + c.member_size_extra;
    std::optional<Fatal> fatal = b.copy(size, 0);
    if (c.fails) {
      ASSERT_TRUE(fatal);
      EXPECT_EQ(fatal->message, kPrematureEnd);
      EXPECT_EQ(b.host.out, kDecompressionError);
    } else {
      EXPECT_FALSE(fatal) << fatal->message;
      EXPECT_EQ(b.host.out, "");
    }
    EXPECT_EQ(read_file(out), c.expected);
  }
}

// Counts its calls through the context pointer. XOR with the same value undoes itself, so the test
// scrambles its data with the same constant.
uint8_t unscramble(void* context, uint8_t byte) {
  ++*static_cast<int*>(context);
  return byte ^ 0x5A;
}

TEST(Adapter, LzssFilesStartWithAFreshWindowAndKeepTheTransform) {
  Bench b;
  // The first file fills the window; the second refers to position 0, which holds a space
  // again only if the window was reset.
  const std::string a = lzss_literals(pattern(5000, 3));
  const std::string c = lzss_spaces(1);
  std::string scrambled = a + c;
  for (char& ch : scrambled) ch = static_cast<char>(ch ^ 0x5A);
  b.container(scrambled);
  int seen = 0;
  // Set once, before both copies: the second file decodes correctly only if starting it keeps the
  // transform while resetting the window.
  set_lzss_input_transform(b.run, {unscramble, &seen});
  b.method = Method::lzss();
  std::string first = b.output("A");
  ASSERT_FALSE(b.copy(static_cast<uint32_t>(a.size()), 0));
  std::string second = b.output("B");
  ASSERT_FALSE(b.copy(static_cast<uint32_t>(c.size()), static_cast<uint32_t>(a.size())));
  EXPECT_EQ(read_file(first), pattern(5000, 3));
  EXPECT_EQ(read_file(second), std::string(8 * 18, ' '));
  // Each input byte passes through the transform exactly once, flag bytes included: 5625 for the
  // first file and 17 for the second make 5642.
  EXPECT_EQ(seen, static_cast<int>(scrambled.size()));
}

// The temporary output lands in the current directory, so these tests work inside one.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    char buffer[4096];
    previous_ = getcwd(buffer, sizeof buffer) ? buffer : ".";
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor or destructor.
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(previous_.c_str()), 0); }

 private:
  std::string previous_;
};

// Everything beside the container counts as temporary, so a test using this must not create other
// files in the directory.
std::vector<std::string> temp_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : test::list_files(dir)) {
    if (name != "C.DAT") found.push_back(name);
  }
  return found;
}

TEST(Adapter, TemporaryOutputIsDecompressedIntoReadBackAndRemoved) {
  Bench b;
  // Declared after the bench and so destroyed first: the process leaves the scratch directory
  // before that directory's object goes.
  InDirectory here(b.dir.path());
  const std::string directory = repeated_text(30000);
  const std::string data = zlib_compress(directory);
  b.container(data);
  const File* temp = decode_to_temp_output(b.run, method_piece(0, data.size(), Method::zlib()));
  ASSERT_NE(temp, nullptr);
  // A second request is refused with a null pointer while the first file is there, and does not
  // replace it.
  EXPECT_EQ(open_temp_output(b.run), nullptr) << "only one at a time";
  EXPECT_FALSE(b.run.output.file.is_open());
  ASSERT_EQ(temp_files(b.dir.path()).size(), 1u);

  b.run.input.current = temp;
  // Position 100 counts in the decoded data, as the temporary file is now the current input.
  seek_input(b.run, 100);
  const uint8_t* back = read_strict(b.run, 50);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back), 50), directory.substr(100, 50));
  // The input goes back to the container before the discard, or it would still point at the
  // discarded file.
  b.run.input.current = &b.run.input.container;

  discard_temp_output(b.run);
  EXPECT_TRUE(temp_files(b.dir.path()).empty());
  EXPECT_NE(open_temp_output(b.run), nullptr) << "a new one once the old one is gone";
  discard_temp_output(b.run);
  EXPECT_TRUE(temp_files(b.dir.path()).empty());
}

TEST(Adapter, TemporaryOutputGoesWithARunThatEndsInAFatalError) {
  // A Bench would destroy its run only together with its directory, leaving nowhere to look
  // afterwards, so the parts are made separately here.
  test::ScratchDir dir;
  InDirectory here(dir.path());
  const std::string data = zlib_compress(pattern(20000, 1));
  test::write_file(dir / "C.DAT", data.substr(0, 9000));
  {
    test::MemoryHost host;
    kestrax::ExtractSink services;
    kestrax::Run run(host, services);
    run.input.container = open_existing(dir / "C.DAT");
    run.input.current = &run.input.container;
    // The piece has the full stream's size, but the container was cut to 9000 bytes, so the
    // decoder runs out of input.
    EXPECT_THROW(decode_to_temp_output(run, method_piece(0, data.size(), Method::zlib())), Fatal);
    // The file outlives the exception. It is the end of the run, at the close of this block, that
    // removes it.
    EXPECT_EQ(temp_files(dir.path()).size(), 1u);
  }
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

}  // namespace
}  // namespace kestrax
