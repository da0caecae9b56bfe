// libFuzzer target: every built reader, forced and through detection, on arbitrary bytes.
// Checks that no input crashes the program and that nothing is written outside the
// current directory. Build: clang++ -std=c++20 -fsanitize=fuzzer,address,undefined
// -I src fuzz/fuzz_containers.cpp src/*/*.cpp -lz (see fuzz/README.md).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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

struct Jail {
  std::filesystem::path root;
  std::filesystem::path work;
  std::vector<std::string> switches;  // forced switches, then "" for detection
  Jail() {
    char pattern[] = "/tmp/kestrax-fuzz-XXXXXX";
    root = mkdtemp(pattern);
    work = root / "work";
    std::filesystem::create_directory(work);
    if (chdir(work.c_str()) != 0) std::abort();
    for (const kestrax::FormatEntry& e : kestrax::format_registry()) {
      if (e.reader) switches.push_back("-" + std::string(e.switch_name));
    }
    switches.push_back("");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Jail jail;
  if (size < 1) return 0;
  const std::string& sw = jail.switches[data[0] % jail.switches.size()];
  {
    std::ofstream f(jail.root / "C.BIN", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  std::vector<std::string> args;
  if (!sw.empty()) args.push_back(sw);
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
