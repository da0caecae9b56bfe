#include "driver/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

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

// A selection that matched no stored file, as tar ends for a name it did not find.
constexpr uint8_t kNothingSelected = 9;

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
    // Counters at zero print nothing, so a run without extracted files or errors adds no summary
    // at all.
    if (value == 0) continue;
    std::string line = "\r\n";
    append_decimal(line, value);
    line += text;
    run.out(line);
  }
}

// What the containers of one run share.
struct Shared {
  explicit Shared(const Options& o) : options(o) {}
  const Options& options;
  // The listing for scripts, when one is asked for.
  ScriptListing* listing = nullptr;
  // Words diagnosed as unknown switches; the parser may still take one for the container.
  std::vector<std::string> unknown_switches;
  uint32_t kept_existing = 0;
};

// One container's run: the mode, the open, and the reader or the detection loop.
class ContainerRun {
 public:
  ContainerRun(Run& run, const CommandLineTokens& tokens, Shared& shared)
      : run_(run), tokens_(tokens), shared_(shared) {}
  void choose_and_run(ListingSink& listing);
  // The container was opened and its format recognised.
  bool read() const { return opened_ && !unrecognised_; }
  // Its name as typed.
  const std::string& name() const { return name_; }

 private:
  void open_container();
  void run_creator(const FormatEntry& entry, const SwitchValue& create);
  void run_forced(int row);
  void run_detection();
  void decode_ahead(int row);
  [[noreturn]] void unrecognised() {
    unrecognised_ = true;
    not_recognized();
  }

  Run& run_;
  const CommandLineTokens& tokens_;
  Shared& shared_;
  std::string name_;
  bool opened_ = false;
  bool unrecognised_ = false;
};

void ContainerRun::open_container() {
  SwitchValue name;
  if (!tokens_.find_switch(0, 1, name)) throw UsageShown{};
  name_ = std::string(name.typed);
  const std::string& typed = name_;
  if (typed.empty()) {
    run_.host.diagnose("empty file name");
    cannot_open();
  }
  InputState& input = run_.input;
  // An unknown switch that the parser took for the container has been diagnosed as such;
  // that no file has its name would say nothing more.
  bool diagnosed = std::find(shared_.unknown_switches.begin(), shared_.unknown_switches.end(),
                             typed) != shared_.unknown_switches.end();
  // The name as typed first; other spellings are matched ignoring case.
  input.container = diagnosed ? open_existing(typed) : open_input(run_, typed);
  if (!input.container.is_open()) cannot_open();
  opened_ = true;
  if (shared_.listing) shared_.listing->container = typed;
  input.current = &input.container;
  input.container_time = input.container.modification_time();
  input.container_name = std::string(name.text);
}

void ContainerRun::run_creator(const FormatEntry& entry, const SwitchValue& create) {
  if (create.type != ValueType::text) throw UsageShown{};
  // The new container gets the name as the user typed it.
  run_.creation.target = std::string(create.typed);
  hit_escape(run_);
  if (!entry.creator) not_implemented();
  try {
    entry.creator(run_);
  } catch (const ContainerTooLarge&) {
    run_.host.diagnose(run_.creation.target + ": too large for the " +
                       std::string(entry.switch_name) + " format (at most 4 GiB)");
    discard_container(run_);
    throw;
  } catch (...) {
    discard_container(run_);
    throw;
  }
  finish_container(run_);
}

void ContainerRun::run_forced(int row) {
  const FormatEntry& entry = format_registry()[row];
  run_.current_format = row;
  SwitchValue create;
  if (tokens_.find_switch(switch_code(kSwitchCreate), 1, create)) {
    run_creator(entry, create);
    return;
  }
  open_container();
  hit_escape(run_);
  decode_ahead(row);
  if (!read_as(run_, row)) unrecognised();
}

// An extraction with more than one job decodes ahead of its walk.
void ContainerRun::decode_ahead(int row) {
  auto* extract = dynamic_cast<ExtractSink*>(run_.sink);
  unsigned jobs = jobs_to_use(shared_.options);
  if (extract && !run_.check_mode && jobs > 1) {
    extract->decode_ahead(run_, row, jobs, shared_.options.memory);
  }
}

void ContainerRun::run_detection() {
  open_container();
  hit_escape(run_);
  decode_ahead(-1);
  if (!read_detected(run_)) unrecognised();
}

void ContainerRun::choose_and_run(ListingSink& listing) {
  if (tokens_.has_switch(kSwitchCheck)) {
    run_.check_mode = true;
  } else if (tokens_.has_switch(kSwitchView) || run_.listing_for_scripts) {
    run_.sink = &listing;
  }
  for (int row = 0; row < kFormatCount; ++row) {
    if (tokens_.has_switch(row)) {
      run_forced(row);
      return;
    }
  }
  run_detection();
}

// VIEW=D: decimal numbers instead of hexadecimal.
bool view_in_decimal(const CommandLineTokens& tokens) {
  SwitchValue view;
  // The text is upper-cased unless it was quoted, so setting bit 0x20 makes "D" and a quoted "d"
  // equal. The first letter decides, so "-VIEW=DEC" is decimal as well.
  return tokens.find_switch(switch_code(kSwitchView), 1, view) && view.type == ValueType::text &&
         !view.text.empty() && (view.text[0] | 0x20) == 'd';
}

// Passes everything on to another host; the hosts below change one thing each.
class ForwardingHost : public Host {
 public:
  explicit ForwardingHost(Host& host) : host_(host) {}
  void write_stdout(std::string_view text) override { host_.write_stdout(text); }
  void write_console(std::string_view text) override { host_.write_console(text); }
  bool escape_pressed() override { return host_.escape_pressed(); }
  bool log_is_terminal() const override { return host_.log_is_terminal(); }
  void diagnose(std::string_view line) override { host_.diagnose(line); }
  void write_stderr(std::string_view text) override { host_.write_stderr(text); }
  bool stderr_is_terminal() const override { return host_.stderr_is_terminal(); }
  bool console_is_terminal() override { return host_.console_is_terminal(); }
  void end_log() override { host_.end_log(); }
  int stdout_error() const override { return host_.stdout_error(); }
  void flush_stdout() override { host_.flush_stdout(); }

 protected:
  Host& host_;
};

// A listing for scripts keeps standard output for its records; the log and the messages go
// to standard error.
class LogOnStderr final : public ForwardingHost {
 public:
  using ForwardingHost::ForwardingHost;
  void write_stdout(std::string_view text) override { host_.write_stderr(text); }
  bool log_is_terminal() const override { return host_.stderr_is_terminal(); }
};

// How the logs of several containers follow each other.
struct LogsSoFar {
  bool any = false;
  bool line_ended = true;
};

// The log of one container among several: its name and ":" on a line of its own come
// before the first text of its log, after a blank line that parts it from the log before.
class ContainerLog final : public ForwardingHost {
 public:
  ContainerLog(Host& host, LogsSoFar& logs, std::string_view name)
      : ForwardingHost(host), logs_(logs), name_(name) {}
  void write_stdout(std::string_view text) override {
    if (text.empty()) return;
    if (!started_) {
      started_ = true;
      std::string heading;
      if (logs_.any) heading = logs_.line_ended ? "\r\n" : "\r\n\r\n";
      if (host_.log_is_terminal()) {
        append_for_terminal(heading, name_);
      } else {
        heading += name_;
      }
      heading += ":\r\n";
      host_.write_stdout(heading);
      logs_.any = true;
    }
    host_.write_stdout(text);
    logs_.line_ended = text.back() == '\n';
  }

 private:
  LogsSoFar& logs_;
  std::string name_;
  bool started_ = false;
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
  run.creation.dereference = options.dereference;
  run.listing_for_scripts = options.listing != Listing::none;
  if (!options.names.empty() && !output.names.open(options.names)) {
    run.host.diagnose(options.names + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

struct Outcome {
  int code;
  // ESC, or a run that cannot start: the containers after it are not read.
  bool stop;
};

// One container, or a creation, or the usage text: the arguments as a run of its own.
Outcome run_one(const std::vector<std::string>& arguments, Host& log, Shared& shared) {
  CommandLineTokens tokens;
  tokens.parse_command_line(join_arguments(arguments));
  ExtractSink extract;
  StdoutSink to_stdout;
  ViewSink view(view_in_decimal(tokens));
  std::optional<ScriptListSink> script;
  if (shared.listing) script.emplace(*shared.listing);
  Run run(log, shared.options.to_stdout ? static_cast<Sink&>(to_stdout) : extract);
  if (!apply_options(run, shared.options)) return {1, true};
  ListingSink& listing = script ? static_cast<ListingSink&>(*script) : view;
  ContainerRun container(run, tokens, shared);
  bool walked = false;
  bool stop = false;
  try {
    container.choose_and_run(listing);
    walked = true;
  } catch (const UsageShown&) {
    run.out(kUsage);
    run.exit_code = 1;
    if (!arguments.empty()) run.host.diagnose("try --help");
  } catch (const Fatal& fatal) {
    run.out(fatal.message);
    run.exit_code = fatal.code;
    stop = fatal.code == 2;
  } catch (const CheckDone&) {
  } catch (const StandardOutputFailed&) {
    // Told below, once everything else has had its chance to be written.
  } catch (const std::bad_alloc&) {
    // Memory the run asks for in passing (names, lists) is as short as any other.
    run.out(kNotEnoughMemoryText);
    run.exit_code = 7;
  }
  extract.end_decoding_ahead(run);
  end_progress(run);
  if (shared.listing && container.read()) shared.listing->container_read = true;
  print_summary(run);
  log.flush_stdout();
  if (log.stdout_error() != 0) {
    // As after a signal: the file being written is incomplete and goes.
    run.output.tree.discard();
  } else {
    // A replacement that did not get complete leaves the old file as it was.
    run.output.tree.abandon();
  }
  // The exit hook: a temporary output that is still there goes with the run.
  discard_temp_output(run);
  bool creation = !run.creation.target.empty();
  if (walked && !creation && !run.output.selection.empty() && run.output.selected == 0) {
    run.host.diagnose(container.name() + ": no stored file matches the selection");
    run.exit_code = std::max<uint8_t>(run.exit_code, kNothingSelected);
  }
  shared.kept_existing += run.output.kept_existing;
  return {run.exit_code, stop};
}

bool creates(const CommandLineTokens& tokens) {
  if (!tokens.has_switch(kSwitchCreate)) return false;
  for (int row = 0; row < kFormatCount; ++row) {
    if (tokens.has_switch(row)) return true;
  }
  return false;
}

// Each argument that names a container is read in turn, as a run of its own with all the
// arguments that are not containers.
int run_several(const std::vector<std::string>& arguments, const std::vector<ArgumentKind>& kinds,
                Host& log, Shared& shared) {
  std::vector<std::string> own;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (kinds[i] != ArgumentKind::container) own.push_back(arguments[i]);
  }
  own.emplace_back();
  LogsSoFar logs;
  int code = 0;
  for (size_t c = 0; c < arguments.size(); ++c) {
    if (kinds[c] != ArgumentKind::container) continue;
    own.back() = arguments[c];
    ContainerLog container_log(log, logs, arguments[c]);
    Outcome outcome = run_one(own, container_log, shared);
    code = std::max(code, outcome.code);
    if (outcome.stop) break;
  }
  return code;
}

int run_with(const std::vector<std::string>& arguments, const Options& options, Host& host) {
  CommandLineTokens tokens;
  tokens.parse_command_line(join_arguments(arguments));
  if (tokens.has_switch(kSwitchList)) {
    ExtractSink extract;
    Run run(host, extract);
    print_format_list(run);
    return 0;
  }
  std::vector<ArgumentKind> kinds = classify_arguments(arguments);
  diagnose_unknown_switches(host, arguments, kinds);
  Shared shared(options);
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (kinds[i] == ArgumentKind::unknown_switch) shared.unknown_switches.push_back(arguments[i]);
  }
  std::optional<ScriptListing> listing;
  if (options.listing != Listing::none) {
    listing.emplace(options.listing == Listing::json, host);
    shared.listing = &*listing;
  }
  LogOnStderr log_on_stderr(host);
  // Standard output carries the listing or the files' bytes; the log goes to standard error.
  Host& log = listing || options.to_stdout ? static_cast<Host&>(log_on_stderr) : host;
  bool creating = creates(tokens);
  size_t containers = std::count(kinds.begin(), kinds.end(), ArgumentKind::container);
  int code = 0;
  if (creating || containers <= 1) {
    advise_on_arguments(host, arguments, kinds, creating);
    code = run_one(arguments, log, shared).code;
  } else if (!shared.unknown_switches.empty()) {
    // Which of them the mistyped switch was meant to change is not known.
    host.diagnose("no container is read while a switch is unknown");
    code = 1;
  } else {
    advise_on_several(host, arguments);
    if (listing) listing->several = true;
    code = run_several(arguments, kinds, log, shared);
  }
  if (listing) listing->finish();
  host.end_log();
  if (uint32_t kept = shared.kept_existing) {
    std::string line;
    append_decimal(line, kept, false);
    line += kept == 1 ? " file existed already and was kept; --skip-existing passes over it, "
                        "--overwrite replaces it"
                      : " files existed already and were kept; --skip-existing passes over "
                        "them, --overwrite replaces them";
    host.diagnose(line);
  }
  return code;
}

// Exit code of a run whose log or listing could not be written: scripts must not take
// it for success.
constexpr int kStandardOutputFailed = 4;

// A run whose standard output did not take everything ends as a failure, whatever it did.
int checked_standard_output(Host& host, int code) {
  host.flush_stdout();
  int error = host.stdout_error();
  if (error == 0) return code;
  host.diagnose(std::string("standard output: ") + std::strerror(error));
  return kStandardOutputFailed;
}

int run_arguments(const std::vector<std::string>& given, Host& host) {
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

}  // namespace

int run(const std::vector<std::string>& arguments, Host& host) {
  return checked_standard_output(host, run_arguments(arguments, host));
}

}  // namespace kestrax
