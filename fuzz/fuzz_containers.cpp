// libFuzzer target: every built reader, forced and through detection, with and without
// VIEW, on arbitrary bytes. Checks that no input crashes the program and that nothing is
// written outside the current directory. fuzz/run.sh builds and runs it (see
// fuzz/README.md).
//
// Input: one selector byte, then the container. Bit 0x80 of the selector adds VIEW; the
// other bits pick the format: 0 detects it, n forces the format of registry row n - 1.
// Rows keep their numbers as readers land, so a seed keeps its meaning. The picks from
// kSeveralPick on (above every row's) force a format that reads a companion file beside
// its container: then two bytes (little-endian) give the container's length, the
// container follows, and the rest is the companion.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "driver/format_registry.h"

namespace {

class QuietHost : public kestrax::Host {
 public:
  void write_stdout(std::string_view) override {}
  void write_console(std::string_view) override {}
  bool escape_pressed() override { return false; }
};

// A scratch directory below KESTRAX_FUZZ_DIR (else the system's temporary directory):
// the container lies in it, the runs work in its subdirectory "work", and it goes when
// the fuzzer ends.
struct Jail {
  std::filesystem::path root;
  std::filesystem::path work;
  Jail() {
    const char* base = std::getenv("KESTRAX_FUZZ_DIR");
    std::string pattern =
        (base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
        "kestrax-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    root = pattern;
    work = root / "work";
    std::filesystem::create_directory(work);
    if (chdir(work.c_str()) != 0) std::abort();
  }
  ~Jail() {
    std::error_code ec;
    std::filesystem::current_path(root.parent_path(), ec);
    std::filesystem::remove_all(root, ec);
  }
};

// The formats with a companion, in the order of their picks; add new ones at the end.
struct Several {
  const char* switch_name;
  const char* container;
  const char* companion;
  bool beside;  // both lie in the current directory: the reader takes no path
};
constexpr int kSeveralPick = 112;
constexpr Several kSeveral[] = {
    {"A51", "AREA.DFS", "AREA.000", false},
    {"LHOG", "GAME.PAK", "GAME.PAK.DAT", false},
    {"MESSIAH", "LEVEL1.DTA", "LEVEL1.IDX", false},
    {"NAM67", "ASSETS03.DAT", "ASSETS.DAT", true},
};
static_assert(kSeveralPick > kestrax::kFormatCount);
static_assert(kSeveralPick + static_cast<int>(std::size(kSeveral)) <= 0x80);

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A pick whose switch the registry lost would fuzz nothing but the usage text.
bool all_switches_known() {
  for (const Several& several : kSeveral) {
    const auto& registry = kestrax::format_registry();
    if (std::none_of(registry.begin(), registry.end(), [&](const auto& row) {
          return row.switch_name == std::string_view(several.switch_name);
        })) {
      return false;
    }
  }
  return true;
}

std::string read(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Jail jail;
  static const bool known = all_switches_known();
  if (!known) std::abort();
  if (size < 1) return 0;
  const int pick = data[0] & 0x7F;
  std::vector<std::string> args;
  // The files laid out before the run, which must stay as they are.
  std::vector<std::pair<std::filesystem::path, std::string>> laid;
  if (pick >= kSeveralPick && pick < kSeveralPick + static_cast<int>(std::size(kSeveral))) {
    const Several& several = kSeveral[pick - kSeveralPick];
    if (size < 3) return 0;
    const size_t length = std::min<size_t>(data[1] | size_t{data[2]} << 8, size - 3);
    const std::filesystem::path at = several.beside ? jail.work : jail.root;
    laid.push_back({at / several.container, std::string(data + 3, data + 3 + length)});
    laid.push_back({at / several.companion, std::string(data + 3 + length, data + size)});
    args.push_back("-" + std::string(several.switch_name));
    args.push_back(several.beside ? several.container : "../" + std::string(several.container));
  } else {
    laid.push_back({jail.root / "C.BIN", std::string(data + 1, data + size)});
    if (pick != 0) {
      const auto& row = kestrax::format_registry()[(pick - 1) % kestrax::kFormatCount];
      args.push_back("-" + std::string(row.switch_name));
    }
    args.push_back("../C.BIN");
  }
  for (const auto& [path, bytes] : laid) write(path, bytes);
  if (data[0] & 0x80) args.push_back("/view");
  QuietHost host;
  kestrax::run(args, host);
  for (const auto& e : std::filesystem::directory_iterator(jail.root)) {
    const std::filesystem::path path = e.path();
    if (path == jail.work) continue;
    if (std::none_of(laid.begin(), laid.end(), [&](const auto& l) { return l.first == path; })) {
      std::fprintf(stderr, "written outside the current directory: %s\n", path.c_str());
      std::abort();
    }
  }
  for (const auto& [path, bytes] : laid) {
    if (read(path) != bytes) {
      std::fprintf(stderr, "a file laid out before the run changed: %s\n", path.c_str());
      std::abort();
    }
    if (path.parent_path() == jail.root) std::filesystem::remove(path);
  }
  for (const auto& e : std::filesystem::directory_iterator(jail.work)) {
    std::filesystem::remove_all(e.path());
  }
  return 0;
}
