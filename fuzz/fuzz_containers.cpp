// libFuzzer target: every built reader, forced and through detection, with and without
// VIEW, on arbitrary bytes. Checks that no input crashes the program and that nothing is
// written outside the current directory. fuzz/run.sh builds and runs it (see
// fuzz/README.md).
//
// Input: one selector byte, then the container. Bit 0x80 of the selector adds VIEW; the
// other bits pick the format: 0 detects it, n forces the format of registry row n - 1.
// Rows keep their numbers as readers land, so a seed keeps its meaning.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Jail jail;
  if (size < 1) return 0;
  {
    std::ofstream f(jail.root / "C.BIN", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  std::vector<std::string> args;
  if (int pick = data[0] & 0x7F; pick != 0) {
    const auto& row = kestrax::format_registry()[(pick - 1) % kestrax::kFormatCount];
    args.push_back("-" + std::string(row.switch_name));
  }
  args.push_back("../C.BIN");
  if (data[0] & 0x80) args.push_back("/view");
  QuietHost host;
  kestrax::run(args, host);
  for (const auto& e : std::filesystem::directory_iterator(jail.root)) {
    std::string name = e.path().filename().string();
    if (name != "work" && name != "C.BIN") {
      std::fprintf(stderr, "written outside the current directory: %s\n", name.c_str());
      std::abort();
    }
  }
  for (const auto& e : std::filesystem::directory_iterator(jail.work)) {
    std::filesystem::remove_all(e.path());
  }
  return 0;
}
