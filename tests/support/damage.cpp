/*
 * Makes damaged copies of a container and runs the program on them inside the test process,
 * collecting broken promises as text for the caller to judge. A mutation takes its choices from
 * one random sequence in a fixed order, so seed and number identify it, and an added or moved draw
 * changes what follows. A run happens in a scratch directory, whose files are afterwards compared
 * with what was laid out. It changes the current directory and the alarm, which belong to the
 * whole process, so two runs cannot overlap in threads.
 */
#include "support/damage.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "driver/driver.h"
#include "support/e2e.h"
#include "support/memory_host.h"

namespace kestrax::test {

namespace {

// A small, fixed random sequence: the same seed gives the same mutations everywhere.
struct Random {
  // A state of 0 would stay 0, since shifts and exclusive ors of zero give zero.
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // An n of 0 gives 0 without a draw, which also avoids a remainder by zero.
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

// Writes low byte first and drops bytes that would lie past the end, so the string keeps its size.
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4 && at + i < s.size(); ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// Bytes past the end count as zero. The step through uint8_t keeps a char of 0x80 or more from
// spreading its sign into the higher bytes.
uint32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && at + i < s.size(); ++i) {
    v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  }
  return v;
}

// Mutations favour the start of the container, where headers and directories lie.
size_t position(Random& r, size_t size) {
  if (size == 0) return 0;
  return r.below(2) ? r.below(std::min<size_t>(size, 512)) : r.below(size);
}

}  // namespace

Mutation mutate(const std::string& container, uint64_t seed, uint32_t n) {
  // The products wrap at 64 bits and spread neighbouring seeds and numbers far apart; the 1 gives
  // seed 0 with number 0 a state that is not zero.
  Random r{seed * 0x9E3779B97F4A7C15ull + n * 0xD1B54A32D192ED03ull + 1};
  for (int i = 0; i < 4; ++i) r.next();
  Mutation m{"", container};
  std::string& b = m.bytes;
  size_t size = b.size();
  size_t at = position(r, size);
  // Cuts hold two of the eight draws and field changes the last two, so each of these comes up
  // twice as often as any other kind.
  switch (r.below(8)) {
    case 0: {
      int flips = 1 + static_cast<int>(r.below(4));
      for (int i = 0; i < flips && size > 0; ++i) {
        size_t p = position(r, size);
        b[p] = static_cast<char>(b[p] ^ (1 << r.below(8)));
      }
      m.label = "bit flips from " + std::to_string(at);
      break;
    }
    case 1: {
      static constexpr uint8_t kValues[] = {0x00, 0xFF, 0x7F, 0x80};
      uint8_t v = kValues[r.below(4)];
      size_t length = 1 + r.below(8);
      for (size_t i = at; i < std::min(size, at + length); ++i) b[i] = static_cast<char>(v);
      m.label = "bytes set at " + std::to_string(at);
      break;
    }
    case 2:
    case 3: {
      // Half of the cuts keep any length from 0 to the full size, the others take 1 to 16 bytes
      // off the end: size 100 and a draw of 4 keep 95.
      size_t keep = r.below(2) ? r.below(size + 1) : size - std::min(size, r.below(16) + 1);
      b.resize(keep);
      m.truncation = true;
      m.label = "cut to " + std::to_string(keep);
      break;
    }
    case 4: {
      size_t length = std::min(size - at, 1 + r.below(16));
      b.erase(at, length);
      m.label = "deleted at " + std::to_string(at);
      break;
    }
    case 5: {
      size_t length = std::min(size - at, 1 + r.below(64));
      // substr makes a copy before the insertion moves the bytes: ABCD with 2 bytes from 1 becomes
      // ABCBCD.
      b.insert(at, b.substr(at, length));
      m.label = "duplicated at " + std::to_string(at);
      break;
    }
    default: {
      // A 32-bit field, aligned as directories align them, made huge or one off.
      size_t field = at & ~size_t{3};
      static constexpr uint32_t kHuge[] = {0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0};
      uint32_t old = get32(b, field);
      // One off wraps around: an old value of 0 less 1 becomes 0xFFFFFFFF.
      uint32_t v = r.below(2) ? kHuge[r.below(4)] : old + (r.below(2) ? 1 : -1);
      put32(b, field, v);
      m.label = "field at " + std::to_string(field) + " set to " + std::to_string(v);
      break;
    }
  }
  return m;
}

uint32_t mutation_count() {
  if (const char* n = std::getenv("KESTRAX_MUTATIONS")) return static_cast<uint32_t>(std::atoi(n));
#ifdef KESTRAX_MUTATIONS_DEFAULT
  return KESTRAX_MUTATIONS_DEFAULT;
#else
  return 40;
#endif
}

InProcessRun run_damaged(const Layout& layout, const std::vector<std::string>& arguments) {
  namespace fs = std::filesystem;
  InProcessRun result;
  ScratchDir dir;
  std::string out = dir / "out";
  // Beside the run, the container's directory is the run's own.
  const std::string beside = layout.runs_beside ? out : dir.path();
  lay_out(layout, beside);
  // Files that were there before: one beside the output directory, one where outputs land.
  write_file(dir / "BESIDE.TXT", "beside");
  // This write also creates the output directory if the layout did not, and it has to exist before
  // the process moves there.
  write_file(out + "/.before", "before");
  std::string previous = fs::current_path();
  fs::current_path(out);
  std::vector<std::string> args = arguments;
  args.push_back(layout.container_argument());
  MemoryHost host;
  // A run that does not end in this time loops without end: the alarm ends the test.
  alarm(20);
  result.code = kestrax::run(args, host);
  alarm(0);
  fs::current_path(previous);
  result.out = host.out;
  if (result.code < 0 || result.code > 8) {
    result.problems.push_back("exit code " + std::to_string(result.code));
  }
  std::vector<std::string> beside_names = list_files(dir.path());
  // Names are relative to the scratch directory, so whatever starts with out/ was written where
  // the run may write.
  for (const std::string& name : beside_names) {
    if (name == "BESIDE.TXT" || name.starts_with("out/")) continue;
    if (!layout.runs_beside && laid_out(layout, name)) continue;
    result.problems.push_back("written outside the output directory: " + name);
  }
  for (const std::string& name : changed_in(layout, beside)) {
    result.problems.push_back(name + " changed");
  }
  if (read_file(dir / "BESIDE.TXT") != "beside") result.problems.push_back("a file beside changed");
  if (read_file(out + "/.before") != "before")
    result.problems.push_back("an existing file changed");
  for (const std::string& name : list_files(out)) {
    if (name == ".before" || (layout.runs_beside && laid_out(layout, name))) continue;
    result.files.emplace_back(name, read_file(out + "/" + name));
  }
  return result;
}

}  // namespace kestrax::test
