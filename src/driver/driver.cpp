#include "driver/driver.h"

#include <cerrno>
#include <new>

#include "driver/advice.h"
#include "driver/command_line.h"
#include "driver/format_registry.h"
#include "driver/options.h"
#include "driver/reading.h"
#include "driver/services.h"
#include "io/console.h"

namespace kestrax {

namespace {

constexpr std::string_view kHitEscape = "Hit ESC to cancel\r\n";

constexpr const char kUsage[] =
    "KESTRAX v110809-b645\r\n"
    "KESTRAX extracts all files from a containerfile into the current directory.\r\n"
    "\r\n"
    "Syntax:\tKESTRAX [{/|-}switch] [containerfile] [{/|-}switch] [>output.log]\r\n"
    "  or\tKESTRAX {/|-}create{=|:}containerfile {/|-}switch  [>output.log]\r\n"
    "\r\n"
    "Switches:\r\n"
    " LIST\tLists supported formats and their switches\r\n"
    " CHECK\tTest if the format can be handled\r\n"
    " CREATE\tCreate container file (not fully supported; format switch reqd.)\r\n"
    " VIEW[{=|:}D] List files with method, offsets, sizes and names;\r\n"
    "\tD = decimal, default: hex\r\n"
    "\r\n"
    "\r\n"
    "Examples:\r\n"
    " KESTRAX DATA.PAK\t= Extracts all files from DATA.PAK\r\n"
    "\t\t\t  if the format can be detected\r\n"
    " KESTRAX /check FILE.DAT= Shows which format would be used\r\n"
    " KESTRAX DARK.COB -DF\t= Extracts all files from DARK.COB\r\n"
    "\t\t\t  forcing format \"Dark Forces\"\r\n"
    " KESTRAX /cbn file.cbn\t= Same as above, but with other format\r\n"
    " KESTRAX -CREATE=REDNECK.GRP /GRP\r\n"
    "\t\t\t= Creates the containerfile \"REDNECK.GRP\"\r\n"
    "\t\t\t  from all files in the current directory\r\n"
    "\t\t\t  of type \"GRP-Files\"\r\n"
    " KESTRAX -view=d data.pak Lists all files in the container with dec numbers\r\n"
    "\r\n"
    "\r\n"
    "Visit https://kestrax.org/ for many fine tools.\r\n";

// Usage text: the run ends with exit code 1.
struct UsageShown {};

// A listing for scripts has nothing but its records on standard output.
void hit_escape(Run& run) {
  if (!run.listing_for_scripts) run.out(kHitEscape);
}

void print_summary(Run& run) {
  const std::pair<uint32_t, const char*> counters[] = {
      {run.stats.extracted, " Files extracted."},
      {run.stats.errors, " Error(s) occured."},
      {run.stats.long_names, " non recoverable long file names."},
      {run.stats.not_decompressable, " not decompressable files."},
  };
  for (const auto& [value, text] : counters) {
    if (value == 0) continue;
    std::string line = "\r\n";
    append_decimal(line, value);
    line += text;
    run.out(line);
  }
}

void open_container(Run& run, const CommandLineTokens& tokens) {
  SwitchValue name;
  if (!tokens.find_switch(0, 1, name)) throw UsageShown{};
  InputState& input = run.input;
  // The name as typed first; other spellings are matched ignoring case.
  input.container = open_input(run, name.typed);
  if (!input.container.is_open()) cannot_open();
  input.current = &input.container;
  input.container_time = input.container.modification_time();
  input.container_name = std::string(name.text);
}

void run_creator(Run& run, const FormatEntry& entry, const SwitchValue& create) {
  if (create.type != ValueType::text) throw UsageShown{};
  // The new container gets the name as the user typed it.
  run.creation.target = std::string(create.typed);
  hit_escape(run);
  if (!entry.creator) not_implemented();
  try {
    entry.creator(run);
  } catch (...) {
    discard_container(run);
    throw;
  }
  finish_container(run);
}

void run_forced(Run& run, const CommandLineTokens& tokens, int row) {
  const FormatEntry& entry = format_registry()[row];
  run.current_format = row;
  SwitchValue create;
  if (tokens.find_switch(switch_code(kSwitchCreate), 1, create)) {
    run_creator(run, entry, create);
    return;
  }
  open_container(run, tokens);
  hit_escape(run);
  read_as(run, row);
}

void run_detection(Run& run, const CommandLineTokens& tokens) {
  open_container(run, tokens);
  hit_escape(run);
  read_detected(run);
}

void choose_and_run(Run& run, const CommandLineTokens& tokens, ListingSink& listing) {
  if (tokens.has_switch(kSwitchCheck)) {
    run.check_mode = true;
  } else if (tokens.has_switch(kSwitchView) || run.listing_for_scripts) {
    run.sink = &listing;
  }
  for (int row = 0; row < kFormatCount; ++row) {
    if (tokens.has_switch(row)) {
      run_forced(run, tokens, row);
      return;
    }
  }
  run_detection(run, tokens);
}

// VIEW=D: decimal numbers instead of hexadecimal.
bool view_in_decimal(const CommandLineTokens& tokens) {
  SwitchValue view;
  return tokens.find_switch(switch_code(kSwitchView), 1, view) && view.type == ValueType::text &&
         !view.text.empty() && (view.text[0] | 0x20) == 'd';
}

// A listing for scripts keeps standard output for its records; the log and the messages go
// to standard error.
class LogOnStderr final : public Host {
 public:
  explicit LogOnStderr(Host& host) : host_(host) {}
  void write_stdout(std::string_view text) override { host_.write_stderr(text); }
  void write_console(std::string_view text) override { host_.write_console(text); }
  bool escape_pressed() override { return host_.escape_pressed(); }
  void diagnose(std::string_view line) override { host_.diagnose(line); }
  void write_stderr(std::string_view text) override { host_.write_stderr(text); }

 private:
  Host& host_;
};

// What the long options ask of the run; false (with the reason told) when it cannot be.
bool apply_options(Run& run, const Options& options) {
  OutputState& output = run.output;
  if (!options.directory.empty()) {
    if (!output.tree.set_base(options.directory)) {
      run.host.diagnose(options.directory + ": " + open_failure_reason(errno));
      return false;
    }
    output.directory = options.directory;
    run.creation.source_directory = options.directory;
  }
  output.selection = options.selection;
  output.existing = options.existing;
  output.quiet = options.quiet;
  run.creation.grp_build_signature = options.grp_build_signature;
  run.listing_for_scripts = options.listing != Listing::none;
  return true;
}

int run_with(const std::vector<std::string>& arguments, const Options& options, Host& host) {
  CommandLineTokens tokens;
  tokens.parse_command_line(join_arguments(arguments));
  bool list = tokens.has_switch(kSwitchList);
  if (!list) advise_on_arguments(host, arguments);
  LogOnStderr log_on_stderr(host);
  bool for_scripts = options.listing != Listing::none;
  ExtractSink extract;
  ViewSink view(view_in_decimal(tokens));
  ScriptListSink script(options.listing == Listing::json, host);
  Run run(for_scripts ? static_cast<Host&>(log_on_stderr) : host, extract);
  if (list) {
    print_format_list(run);
    return 0;
  }
  if (!apply_options(run, options)) return 1;
  ListingSink& listing = for_scripts ? static_cast<ListingSink&>(script) : view;
  try {
    choose_and_run(run, tokens, listing);
  } catch (const UsageShown&) {
    run.out(kUsage);
    run.exit_code = 1;
    if (!arguments.empty()) host.diagnose("try --help");
  } catch (const Fatal& fatal) {
    run.out(fatal.message);
    run.exit_code = fatal.code;
  } catch (const CheckDone&) {
  } catch (const std::bad_alloc&) {
    // Memory the run asks for in passing (names, lists) is as short as any other.
    run.out(kNotEnoughMemoryText);
    run.exit_code = 7;
  }
  // A replacement that did not get complete leaves the old file as it was.
  run.output.tree.abandon();
  end_progress(run);
  if (for_scripts) script.finish();
  print_summary(run);
  // The exit hook: a temporary output that is still there goes with the run.
  discard_temp_output(run);
  return run.exit_code;
}

}  // namespace

void format_recognised(Run& run) {
  if (!run.check_mode) return;
  print_format_line(run, run.current_format);
  throw CheckDone{};
}

int run(const std::vector<std::string>& given, Host& host) {
  std::vector<std::string> arguments(given);
  Options options;
  std::string error;
  if (!take_long_options(arguments, options, error)) {
    host.diagnose(error);
    return 1;
  }
  std::string_view usage = kUsage;
  if (options.help) {
    host.write_stdout(usage);
    host.write_stdout(kLongOptionsHelp);
    return 0;
  }
  if (options.version) {
    host.write_stdout(usage.substr(0, usage.find('\n') + 1));
    return 0;
  }
  return run_with(arguments, options, host);
}

}  // namespace kestrax
