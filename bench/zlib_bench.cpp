// zlib decompression speed: the copy adapter (copy_to_output through process_chunk, 8000-byte
// chunks into its 8000-byte buffer) against a plain inflate loop with the same chunk and
// buffer sizes, over the same streams read from the same file and written to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/run.h"
#include "decompress/adapter.h"
#include "driver/services.h"
#include "io/copy.h"

namespace {

// Sets only the plain inflate loop's input chunk and output buffer. The adapter takes no size from
// here, so changing this value alone makes the two benchmarks unequal.
constexpr size_t kChunk = 8000;

class NullHost : public kestrax::Host {
 public:
  void write_stdout(std::string_view) override {}
  void write_console(std::string_view) override {}
  bool escape_pressed() override { return false; }
};

// Text-like data: words of a skewed vocabulary with numbers and line breaks.
std::string make_text(size_t n, uint32_t seed) {
  static const char* const kSyllables[] = {"ka", "re", "to", "mi",  "ste", "ar", "on", "qu",
                                           "ix", "el", "an", "der", "pa",  "lo", "un", "sh"};
  uint32_t state = seed;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  std::vector<std::string> words;
  for (int i = 0; i < 2000; ++i) {
    std::string w;
    for (uint32_t k = 0, count = 1 + next() % 4; k < count; ++k) w += kSyllables[next() % 16];
    words.push_back(w);
  }
  std::string out;
  while (out.size() < n) {
    // Squaring a uniform draw favours the front of the list: u = 500 gives index 500 of 2000, so
    // half the draws land in the first quarter. The largest, u = 999, gives 1996, which stays in
    // range.
    uint64_t u = next() % 1000;
    out +=
        next() % 23 == 0 ? std::to_string(next() % 100000) : words[u * u * words.size() / 1000000];
    out += next() % 17 == 0 ? ".\r\n" : " ";
  }
  // The last token can overshoot n, so the cut gives exactly the size that plain_bytes counts per
  // stream.
  out.resize(n);
  return out;
}

std::string compress(const std::string& plain) {
  // size goes in as the worst-case capacity and comes back from compress2 as the real length,
  // which the resize below trims to.
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()), 6);
  out.resize(size);
  return out;
}

// A container of zlib streams in a temporary file: one stream per stored file.
struct Streams {
  std::string path;
  std::vector<std::pair<uint32_t, uint32_t>> members;  // offset, compressed size
  uint64_t plain_bytes = 0;

  // Streams lie back to back with no header, so each offset is the sum of the packed sizes before
  // it. A 16 MiB total in 64 KiB files makes 256 streams, each from its own seed.
  Streams(size_t total, size_t file_size) {
    char name[] = "/tmp/kestrax-zlib-bench-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    path = name;
    uint32_t offset = 0;
    for (size_t done = 0, i = 0; done < total; done += file_size, ++i) {
      std::string packed = compress(make_text(file_size, static_cast<uint32_t>(i + 1)));
      if (write(fd, packed.data(), packed.size()) != static_cast<ssize_t>(packed.size())) {
        std::abort();
      }
      members.push_back({offset, static_cast<uint32_t>(packed.size())});
      offset += static_cast<uint32_t>(packed.size());
      plain_bytes += file_size;
    }
    close(fd);
  }
  ~Streams() { unlink(path.c_str()); }
};

// The first call for a given set builds it before the timed loop starts, and the file lasts until
// the program exits. Any size other than 16 MiB gets the 64 KiB set.
const Streams& streams(int64_t file_size) {
  static Streams one_big(16 << 20, 16 << 20);
  static Streams many_small(16 << 20, 64 << 10);
  return file_size == (16 << 20) ? one_big : many_small;
}

void BM_AdapterCopy(benchmark::State& state) {
  const Streams& s = streams(state.range(0));
  NullHost host;
  kestrax::ExtractSink services;
  kestrax::Run run(host, services);
  run.input.container = kestrax::File(open(s.path.c_str(), O_RDONLY));
  // This points into run itself, so run must stay where it is while copying.
  run.input.current = &run.input.container;
  run.output.file = kestrax::File(open("/dev/null", O_WRONLY));
  for (auto _ : state) {
    for (const auto& [offset, size] : s.members) {
      kestrax::copy_piece(run, kestrax::method_piece(offset, size, kestrax::Method::zlib()));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.plain_bytes));
}

void BM_PlainInflate(benchmark::State& state) {
  const Streams& s = streams(state.range(0));
  int in = open(s.path.c_str(), O_RDONLY);
  int out = open("/dev/null", O_WRONLY);
  std::vector<uint8_t> chunk(kChunk), buffer(kChunk);
  // Zeroed allocator fields make inflateInit use zlib's default allocator.
  z_stream z{};
  inflateInit(&z);
  for (auto _ : state) {
    for (const auto& [offset, size] : s.members) {
      // Needed because every iteration starts over at the first member while the descriptor stays
      // at the end of the last read.
      lseek(in, offset, SEEK_SET);
      uint32_t remaining = size;
      int result = Z_OK;
      while (remaining > 0 && result != Z_STREAM_END) {
        uint32_t n = remaining < kChunk ? remaining : kChunk;
        if (read(in, chunk.data(), n) != static_cast<ssize_t>(n)) std::abort();
        remaining -= n;
        z.next_in = chunk.data();
        z.avail_in = n;
        // One chunk can expand past the buffer, so inflate repeats while input is left or the
        // buffer came back full, since zlib may still hold output. If nothing was pending, that
        // extra call returns Z_BUF_ERROR, which is not fatal, and the outer loop reads on.
        do {
          z.next_out = buffer.data();
          z.avail_out = kChunk;
          result = inflate(&z, Z_NO_FLUSH);
          if (result == Z_BUF_ERROR) break;  // a full buffer was all there was: next chunk
          if (result != Z_OK && result != Z_STREAM_END) std::abort();
          size_t produced = kChunk - z.avail_out;
          if (produced && write(out, buffer.data(), produced) < 0) std::abort();
        } while (result != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
      }
      // Readies the same state for the next stream without allocating again.
      inflateReset(&z);
    }
  }
  inflateEnd(&z);
  close(in);
  close(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.plain_bytes));
}

BENCHMARK(BM_AdapterCopy)->Arg(16 << 20)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainInflate)->Arg(16 << 20)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

}  // namespace
