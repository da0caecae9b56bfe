#include "driver/options.h"

#include <string_view>

namespace kestrax {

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
    " --grp-signature=build\tCREATE /GRP: begin the container with \"KenSilverman\",\r\n"
    "\t\t\t  as the games of the Build engine expect\r\n"
    " --dereference\t\tCREATE: pack the files that symbolic links point to\r\n"
    "\t\t\t  (without it, links are passed over)\r\n"
    " --help, --version\r\n";

namespace {

// The value of "--name=value" when the argument is that option with a value.
bool option_value(std::string_view argument, std::string_view name, std::string_view& value) {
  if (!argument.starts_with(name) || argument.size() == name.size()) return false;
  if (argument[name.size()] != '=') return false;
  value = argument.substr(name.size() + 1);
  return true;
}

bool take_one(std::string_view a, Options& o, std::string& error) {
  std::string_view value;
  if (a == "--help") {
    o.help = true;
  } else if (a == "--version") {
    o.version = true;
  } else if (a == "--quiet") {
    o.quiet = true;
  } else if (a == "--dereference") {
    o.dereference = true;
  } else if (a == "--skip-existing" || a == "--overwrite") {
    Existing wanted = a == "--overwrite" ? Existing::overwrite : Existing::skip;
    if (o.existing != Existing::keep && o.existing != wanted) {
      error = "--skip-existing and --overwrite exclude each other";
      return false;
    }
    o.existing = wanted;
  } else if (option_value(a, "--directory", value)) {
    if (value.empty()) {
      error = "--directory needs a directory";
      return false;
    }
    o.directory = std::string(value);
  } else if (option_value(a, "--include", value) || option_value(a, "--exclude", value)) {
    if (value.empty()) {
      error = std::string(a) + ": a pattern is needed";
      return false;
    }
    (a.starts_with("--include") ? o.selection.include : o.selection.exclude).emplace_back(value);
  } else if (option_value(a, "--list", value)) {
    if (value == "tsv") {
      o.listing = Listing::tsv;
    } else if (value == "json") {
      o.listing = Listing::json;
    } else {
      error = std::string(a) + ": the listing is tsv or json";
      return false;
    }
  } else if (option_value(a, "--grp-signature", value)) {
    if (value != "build") {
      error = std::string(a) + ": the signature is build";
      return false;
    }
    o.grp_build_signature = true;
  } else {
    bool known = a == "--directory" || a == "--include" || a == "--exclude" || a == "--list" ||
                 a == "--grp-signature";
    error = std::string(a) + (known ? ": needs a value (" + std::string(a) + "=...)"
                                    : ": unknown option (try --help)");
    return false;
  }
  return true;
}

}  // namespace

bool take_long_options(std::vector<std::string>& arguments, Options& options, std::string& error) {
  std::vector<std::string> rest;
  bool ended = false;
  for (std::string& a : arguments) {
    if (ended || !a.starts_with("--")) {
      rest.push_back(std::move(a));
    } else if (a == "--") {
      ended = true;
    } else if (!take_one(a, options, error)) {
      return false;
    }
  }
  arguments = std::move(rest);
  return true;
}

}  // namespace kestrax
