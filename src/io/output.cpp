/*
 * Carries a stored file's output from its name to the closed file, with the state between the
 * steps kept in run.output. make_safe_paths turns name_work into path_work, which
 * create_output_file and diagnose_create_failure read, so it has to run before them. create_output
 * leaves the creation to the run's sink, open_new_output installs an opened file, and close_output
 * flushes, dates and completes it. A file that cannot be opened or put in place of an old one
 * raises the error count and sets exit code 4.
 */
#include "io/output.h"

#include <cstring>
#include <iterator>

#include "core/run.h"
#include "io/console.h"
#include "io/names.h"

namespace kestrax {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

// For example, "C:\..\x" becomes "C$\..\x" and then "C$\$$\x"; the path made from it is "C$/$$/x".
void make_safe_paths(Run& run) {
  std::string& name = run.output.name_work;
  // A drive letter becomes a directory of its own.
  if (name.size() >= 2 && name[1] == ':') name[1] = '$';
  // Parent references could leave the current directory.
  for (size_t i = 0; i + 2 < name.size(); ++i) {
    bool at_start = i == 0 || is_separator(name[i - 1]);
    if (at_start && name[i] == '.' && name[i + 1] == '.' && is_separator(name[i + 2])) {
      name[i] = '$';
      name[i + 1] = '$';
    }
  }
  size_t lead = 0;
  while (lead < name.size() && is_separator(name[lead])) ++lead;
  name.erase(0, lead);
  if (run.output.name_conversion) {
    convert_name(reinterpret_cast<uint8_t*>(name.data()), name.size());
  }
  std::string& path = run.output.path_work;
  path.assign(name);
  // Conversion replaces byte for byte, so name and path have the same length and one index serves
  // both.
  for (size_t i = 0; i < name.size(); ++i) {
    if (!is_separator(name[i])) continue;
    name[i] = '\\';
    path[i] = '/';
  }
}

bool is_selected(Run& run, std::string_view stored) {
  const Selection& selection = run.output.selection;
  // Without patterns every file passes, and the count of selected files is left alone.
  if (selection.empty()) return true;
  std::string name(stored);
  for (char& c : name) c = c == '\\' ? '/' : c;
  size_t lead = name.find_first_not_of('/');
  // A name of separators alone has no other character to find and becomes empty.
  name.erase(0, lead == std::string::npos ? name.size() : lead);
  auto matches = [&](const std::vector<std::string>& patterns) {
    for (const std::string& p : patterns) {
      if (match_pattern(p, name)) return true;
    }
    return false;
  };
  // Exclusion wins over inclusion, and a file is counted after it has passed both tests.
  if (!selection.include.empty() && !matches(selection.include)) return false;
  if (matches(selection.exclude)) return false;
  ++run.output.selected;
  return true;
}

bool create_output(Run& run, uint8_t* name, size_t max_length) {
  check_standard_output(run);
  // Counted even if the sink then declines the file, so the number is the entry's place in the
  // walk, starting at 1.
  ++run.output.entry_number;
  return run.sink->create_output(run, name, max_length);
}

void check_standard_output(const Run& run) {
  if (run.host.stdout_error() != 0) throw StandardOutputFailed{};
}

namespace {

// What the run reads while it writes, in the order of kBeingRead.
constexpr const char* kBeingRead[] = {"is the container being read",
                                      "is a companion file being read",
                                      "is the temporary file being read"};

std::string replacement_failure(int error) {
  return std::string("cannot be replaced: ") + std::strerror(error);
}

}  // namespace

OutputTree::Created create_output_file(Run& run) {
  const auto& temp = run.decoder.temp_output;
  // A file's place here is also the index of its text in kBeingRead; without a temporary file, a
  // null holds the third place.
  const File* being_read[] = {&run.input.container, &run.input.companion,
                              temp ? &temp->file : nullptr};
  static_assert(std::size(being_read) == std::size(kBeingRead));
  return run.output.tree.create(run.output.path_work, run.output.existing, being_read);
}

void diagnose_create_failure(Run& run, const OutputTree::Created& created, int error) {
  const std::string& path = run.output.path_work;
  // A name without a file name at its end has nothing to create; the system would only
  // say that no such file exists.
  bool empty = path.empty() || path.back() == '/';
  std::string line =
      path.empty() ? "(entry " + std::to_string(run.output.entry_number) + ")" : path;
  line += ": ";
  // The first cause that applies is the one told; the system's own error comes last.
  if (empty) {
    line += "empty name";
  } else if (created.being_read >= 0) {
    line += kBeingRead[created.being_read];
  } else if (created.not_regular) {
    line += "exists already and is not a regular file";
  } else if (created.error != 0) {
    line += replacement_failure(created.error);
  } else {
    line += created.existed ? "exists already" : std::strerror(error);
  }
  run.host.diagnose(line);
}

bool open_new_output(Run& run, File file) {
  if (!file.is_open()) {
    run.out(kCantCreateText);
    ++run.stats.errors;
    run.exit_code = 4;
    return false;
  }
  run.output.file = std::move(file);
  ++run.stats.extracted;
  return true;
}

void set_numbered_extension(Run& run, const char extension[3]) {
  run.output.numbered_extension = {'.', extension[0], extension[1], extension[2]};
}

void create_numbered_output(Run& run) {
  char name[32];
  std::string digits;
  append_decimal(digits, run.output.numbered_counter++, false);
  // Numbers are padded to six digits: counter 7 with the default extension gives "FX000007.JPG".
  // Longer numbers keep their digits.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  std::string text = "FX" + digits + std::string(run.output.numbered_extension.data(), 4);
  std::memcpy(name, text.c_str(), text.size() + 1);
  if (!create_output(run, reinterpret_cast<uint8_t*>(name), text.size())) cannot_create();
}

void close_output(Run& run) {
  File& file = run.output.file;
  if (!file.is_open()) return;
  run.sink->closing_output(run);
  // Pending bytes go out before the time is set, since a later write would change the modification
  // time again.
  flush_output(run);
  if (run.output.to_stdout) {
    run.output.to_stdout = false;
    file.close();
    return;
  }
  if (run.input.container_time && !run.output.time_set) {
    file.set_modification_time(*run.input.container_time);
  }
  run.output.time_set = false;
  file.close();
  if (int error = run.output.tree.complete(); error != 0) {
    // The old file stays and the new one is gone: this output was not made.
    run.host.diagnose(run.output.path_work + ": " + replacement_failure(error));
    ++run.stats.errors;
    run.exit_code = 4;
  }
}

void append_shown_name(const Run& run, std::string& line, std::string_view name) {
  if (run.host.log_is_terminal()) {
    append_for_terminal(line, name);
  } else {
    line += name;
  }
}

// Tests each path component for eight characters, then three after a dot: "DATA\LEVEL01.WAD"
// passes, "LONGNAME1.TXT" fails at its ninth character. A further dot starts another group of
// three, and a separator starts again at eight.
bool is_short_name(const uint8_t* path, size_t length) {
  if (length > 80) return false;
  size_t limit = 8, count = 0;
  for (size_t i = 0; i < length && path[i] != 0; ++i) {
    uint8_t c = path[i];
    if (c == '\\' || c == '/') {
      limit = 8;
      count = 0;
    } else if (c == '.') {
      limit = 3;
      count = 0;
    } else {
      if (count == limit) return false;
      ++count;
    }
  }
  return true;
}

}  // namespace kestrax
