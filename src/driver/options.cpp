/*
 * Turns the long options of the argument vector into an Options record and leaves the other
 * arguments, in their order, for the command line. take_long_options splits each argument into a
 * name and a value, using the two name tables to decide whether a value belongs to it, and
 * take_one checks the value and stores it. The first error ends the parse with false and a
 * message, and options stored before it stay set. jobs_to_use settles the thread count later from
 * the option, the environment or the processors.
 */
#include "driver/options.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>

#include "io/host.h"
#include "io/names.h"

namespace kestrax {

// The limits in this text are written by hand: 16 repeats kDefaultMaxJobs and 64M the initial
// value of Options::memory, so a change there has to be made here too.
const char kLongOptionsHelp[] =
    "\r\n"
    "Long options:\r\n"
    " --directory=DIR\tExtract into DIR (CREATE: take the files from DIR)\r\n"
    " --include=GLOB\t\tOnly the stored files whose name matches GLOB (repeatable)\r\n"
    " --exclude=GLOB\t\tNot the stored files whose name matches GLOB (repeatable)\r\n"
    "\t\t\t  GLOB is a shell pattern, matched ignoring case against the\r\n"
    "\t\t\t  name with \"/\" separators; without \"/\" it also matches the\r\n"
    "\t\t\t  last part of the name\r\n"
    " --skip-existing\tPass over files that exist already, without an error\r\n"
    " --overwrite\t\tReplace existing regular files once the new one is complete\r\n"
    " --list=tsv|json\tList the stored files for scripts instead of extracting\r\n"
    " --quiet\t\tNo log line per file, no progress display\r\n"
    " --names=CHARSET\tTake stored names as CHARSET (CP437, CP1251, CP932...) and\r\n"
    "\t\t\t  make them UTF-8; a byte it cannot convert stays as %XX\r\n"
    " --grp-signature=build\tCREATE /GRP: begin the container with \"KenSilverman\",\r\n"
    "\t\t\t  as the games of the Build engine expect\r\n"
    " --to-stdout, -O\tWrite the selected files' bytes to standard output, one after\r\n"
    "\t\t\t  another, instead of creating them; the log goes to standard error\r\n"
    " --mount=DIR\t\tMount the container read-only at the empty directory DIR\r\n"
    "\t\t\t  until it is unmounted (fusermount3 -u DIR, Ctrl-C)\r\n"
    " --background\t\t--mount: detach once the file system is mounted\r\n"
    " --ignore-case\t\t--mount: find names ignoring case, as games on Windows did\r\n"
    " --dereference\t\tCREATE: pack the files that symbolic links point to\r\n"
    "\t\t\t  (without it, links are passed over)\r\n"
    " --jobs=N\t\tDecode with N threads ahead of the one that writes the files\r\n"
    "\t\t\t  (default: the processors the run may use, at most 16;\r\n"
    "\t\t\t  KESTRAX_JOBS sets the default); the log and files are the same\r\n"
    " --memory=SIZE\t\tDecoded bytes held ahead at most (default 64M; K, M, G)\r\n"
    " --help, --version\r\n"
    "A value may also be given as the next argument instead of after \"=\".\r\n";

namespace {

// The long options that take a value, written "--name=VALUE" or "--name VALUE".
constexpr std::string_view kValueOptions[] = {"--directory", "--include",       "--exclude",
                                              "--list",      "--grp-signature", "--jobs",
                                              "--memory",    "--names"};

// A flag written with "=" is looked up here to choose between "takes no value" and "unknown
// option". Written alone it goes straight to take_one, so a new flag needs an entry here and a
// branch there.
constexpr std::string_view kFlagOptions[] = {"--help",          "--version",   "--quiet",
                                             "--skip-existing", "--overwrite", "--dereference",
                                             "--to-stdout"};

// --jobs refuses a larger number, while KESTRAX_JOBS is lowered to it.
constexpr uint64_t kMaxJobs = 256;
constexpr unsigned kDefaultMaxJobs = 16;

// A whole decimal number, with a binary suffix where sizes allow one; none on overflow.
std::optional<uint64_t> parse_size(std::string_view text, bool suffix) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Tested before the digit is added, with room for a 9: at the limit 1844674407370955160 the
    // result is at most 18446744073709551609, which fits. The six values above that are refused
    // although they would fit too.
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  // No digit at all: an empty text, "K" and "-1" end here.
  if (i == 0) return std::nullopt;
  if (i == text.size()) return value;
  // Just one character may follow the digits, so "64MB" is refused.
  if (!suffix || i + 1 != text.size()) return std::nullopt;
  int shift = 0;
  // Setting bit 0x20 turns an upper-case letter into its lower-case one, so "64M" and "64m" both
  // give 64 << 20 = 67108864.
  switch (text[i] | 0x20) {
    case 'k':
      shift = 10;
      break;
    case 'm':
      shift = 20;
      break;
    case 'g':
      shift = 30;
      break;
    default:
      return std::nullopt;
  }
  // Bits shifted out at the top would be lost silently: with G the largest number is 17179869183,
  // as one more would be 2^64.
  if (value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

}  // namespace

unsigned jobs_to_use(const Options& options) {
  if (options.jobs > 0) return options.jobs;
  if (const char* given = std::getenv("KESTRAX_JOBS")) {
    std::optional<uint64_t> n = parse_size(given, false);
    // A value such as "0" or "4x" is ignored without a message and the default applies. The
    // minimum is taken in 64 bits, before the cast could cut a large number short.
    if (n && *n >= 1) return static_cast<unsigned>(std::min<uint64_t>(*n, kMaxJobs));
  }
  return std::clamp(usable_processors(), 1u, kDefaultMaxJobs);
}

// The views point at string literals, so they stay valid after the call.
std::vector<std::string_view> long_option_names() {
  std::vector<std::string_view> names(std::begin(kValueOptions), std::end(kValueOptions));
  names.insert(names.end(), std::begin(kFlagOptions), std::end(kFlagOptions));
  return names;
}

namespace {

// Only the exact, case-sensitive name matches; abbreviations are not accepted.
template <size_t N>
bool among(std::string_view name, const std::string_view (&names)[N]) {
  for (std::string_view o : names) {
    if (o == name) return true;
  }
  return false;
}

// The option's name and its value, whichever way it was written; spelled is how the
// option is named in a message.
struct Given {
  // Name and value are views into the argument strings, which must not be moved or changed while
  // they are in use.
  std::string_view name;
  std::string_view value;
  std::string spelled;
};

// Error is set only when false is returned. A repeated option replaces its earlier value, except
// that patterns add up and the two choices for existing files conflict.
bool take_one(const Given& g, Options& o, std::string& error) {
  std::string_view a = g.name;
  std::string_view value = g.value;
  if (a == "--help") {
    o.help = true;
  } else if (a == "--version") {
    o.version = true;
  } else if (a == "--quiet") {
    o.quiet = true;
  } else if (a == "--dereference") {
    o.dereference = true;
  } else if (a == "--to-stdout") {
    o.to_stdout = true;
  } else if (a == "--skip-existing" || a == "--overwrite") {
    Existing wanted = a == "--overwrite" ? Existing::overwrite : Existing::skip;
    // Repeating the same choice is accepted; only the opposite one is an error, in either order.
    if (o.existing != Existing::keep && o.existing != wanted) {
      error = "--skip-existing and --overwrite exclude each other";
      return false;
    }
    o.existing = wanted;
  } else if (a == "--directory") {
    if (value.empty()) {
      error = "--directory needs a directory";
      return false;
    }
    o.directory = std::string(value);
  } else if (a == "--include" || a == "--exclude") {
    if (value.empty()) {
      error = g.spelled + ": a pattern is needed";
      return false;
    }
    (a == "--include" ? o.selection.include : o.selection.exclude).emplace_back(value);
  } else if (a == "--list") {
    if (value == "tsv") {
      o.listing = Listing::tsv;
    } else if (value == "json") {
      o.listing = Listing::json;
    } else {
      error = g.spelled + ": the listing is tsv or json";
      return false;
    }
  } else if (a == "--names") {
    // An empty Options::names means no conversion, so an empty value would silently switch the
    // option off.
    if (value.empty()) {
      error = "--names needs a character set";
      return false;
    }
    // Told before any container is read.
    if (!NameConverter::known(std::string(value))) {
      error = g.spelled + ": unknown character set (iconv -l lists them)";
      return false;
    }
    o.names = std::string(value);
  } else if (a == "--grp-signature") {
    if (value != "build") {
      error = g.spelled + ": the signature is build";
      return false;
    }
    o.grp_build_signature = true;
  } else if (a == "--jobs") {
    std::optional<uint64_t> n = parse_size(value, false);
    // Zero is refused because Options::jobs uses it for "not given".
    if (!n || *n < 1 || *n > kMaxJobs) {
      error = g.spelled + ": the number of jobs is 1 to " + std::to_string(kMaxJobs);
      return false;
    }
    o.jobs = static_cast<unsigned>(*n);
  } else if (a == "--memory") {
    std::optional<uint64_t> n = parse_size(value, true);
    if (!n || *n == 0) {
      error = g.spelled + ": the size is a number of bytes, with K, M or G for KiB, MiB or GiB";
      return false;
    }
    o.memory = *n;
  } else {
    error = std::string(a) + ": unknown option (try --help)";
    return false;
  }
  return true;
}

}  // namespace

bool take_long_options(std::vector<std::string>& arguments, Options& options, std::string& error) {
  std::vector<std::string> rest;
  bool ended = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string& a = arguments[i];
    // tar's short spelling of --to-stdout.
    if (!ended && a == "-O") {
      options.to_stdout = true;
      continue;
    }
    if (ended || !a.starts_with("--")) {
      // The string is moved out, so after a later error the caller can no longer rely on the
      // contents of arguments.
      rest.push_back(std::move(a));
      continue;
    }
    // Only the first "--" is dropped; a second one is kept like any argument after it.
    if (a == "--") {
      ended = true;
      continue;
    }
    Given given;
    size_t equals = a.find('=');
    // Without "=" the position is npos and substr takes the whole argument. "--list=tsv" has it at
    // 6, giving "--list" and, from 7, "tsv". Later "=" signs belong to the value.
    given.name = std::string_view(a).substr(0, equals);
    given.spelled = a;
    bool needs_value = among(given.name, kValueOptions);
    if (equals != std::string::npos) {
      if (!needs_value) {
        error = std::string(given.name) + (among(given.name, kFlagOptions)
                                               ? ": takes no value"
                                               : ": unknown option (try --help)");
        return false;
      }
      given.value = std::string_view(a).substr(equals + 1);
    } else if (needs_value) {
      // The value is the next argument, unless that is another long option: then the value
      // was forgotten.
      if (i + 1 == arguments.size() || arguments[i + 1].starts_with("--")) {
        // A value that itself begins with "--" can therefore only be given after "=".
        error = a;
        error.append(": needs a value (")
            .append(a)
            .append("=VALUE or ")
            .append(a)
            .append(" VALUE)");
        return false;
      }
      // Advancing i keeps the loop from reading the value as an argument of its own.
      given.value = arguments[++i];
      given.spelled = a + " " + arguments[i];
    }
    if (!take_one(given, options, error)) return false;
  }
  arguments = std::move(rest);
  return true;
}

}  // namespace kestrax
