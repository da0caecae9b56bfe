#include "driver/reading.h"

#include "core/run.h"
#include "driver/format_registry.h"

namespace kestrax {

namespace {

// What an abandoned reader left must not reach the next one: its files and memory went
// with the unwinding; its decoder, copy mode, temporary output and inputs go here.
void forget_reader(Run& run) {
  release_decoder(run);
  run.sink->reader_abandoned(run);
  run.copy = {};
  discard_temp_output(run);
  run.input.companion.close();
  run.input.current = &run.input.container;
}

}  // namespace

void read_as(Run& run, int row) {
  const FormatEntry& entry = format_registry()[row];
  run.current_format = row;
  try {
    if (!entry.reader) format_mismatch();
    entry.reader(run);
  } catch (const FormatMismatch&) {
    not_recognized();
  }
}

void read_detected(Run& run) {
  run.detecting = true;
  const auto& registry = format_registry();
  for (int row = 0; row < kFormatCount; ++row) {
    if (!registry[row].automatic || !registry[row].reader) continue;
    run.current_format = row;
    run.input.current = &run.input.container;
    run.input.container.seek(0);
    try {
      registry[row].reader(run);
      return;
    } catch (const FormatMismatch&) {
      forget_reader(run);
    }
  }
  not_recognized();
}

}  // namespace kestrax
