#include "driver/reading.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/run.h"
#include "driver/format_registry.h"

namespace kestrax {

namespace {

// A reader that gives its format up after it said it was its own broke its promise: a
// fault of the program, which checked builds (the sanitizers', Debug) stop at; elsewhere
// the container is not recognised, as a forced run always said, and detection does not
// go on to read it as another format after files were made.
[[noreturn]] void broken_promise(Run& run) {
#if KESTRAX_CHECKED
  std::fprintf(stderr, "kestrax: %s gave its format up after recognising it\n",
               std::string(format_registry()[run.current_format].switch_name).c_str());
  std::abort();
#else
  (void)run;
  not_recognized();
#endif
}

// Runs the reader of the row; false when it finds the container is not its format.
bool try_reader(Run& run, const FormatEntry& entry) {
  run.recognised = false;
  try {
    entry.reader(run);
  } catch (const FormatMismatch&) {
    if (run.recognised) broken_promise(run);
    return false;
  }
  return true;
}

// What an abandoned reader left must not reach the next one: its files and memory went
// with the unwinding; its decoder, copy mode, temporary output and inputs go here.
void forget_reader(Run& run) {
  release_decoder(run);
  run.sink->reader_abandoned(run);
  discard_temp_output(run);
  run.input.companion.close();
  run.input.current = &run.input.container;
}

}  // namespace

bool read_as(Run& run, int row) {
  const FormatEntry& entry = format_registry()[row];
  run.current_format = row;
  return entry.reader && try_reader(run, entry);
}

bool read_detected(Run& run) {
  run.detecting = true;
  const auto& registry = format_registry();
  for (int row = 0; row < kFormatCount; ++row) {
    if (!registry[row].automatic || !registry[row].reader) continue;
    run.current_format = row;
    run.input.current = &run.input.container;
    run.input.container.seek(0);
    if (try_reader(run, registry[row])) return true;
    forget_reader(run);
  }
  return false;
}

void format_recognised(Run& run) {
  run.recognised = true;
  if (!run.check_mode) return;
  print_format_line(run, run.current_format);
  throw CheckDone{};
}

}  // namespace kestrax
