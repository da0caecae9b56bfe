/*
 * Gathers the files of the source directory into the creation state's list, makes the container
 * and copies file data into it. A writer collects first, because add_listed_files relies on the
 * list and on listed_files, which collect_short_names fills in the same order. Names that do not
 * fit 8.3 get a numbered alias, chosen against the entries already listed. create_container marks
 * the container as made by this run, and discard_container and finish_container act only on that
 * mark. Sizes are checked against 32 bits before they are narrowed.
 */
#include "io/create.h"

#include <bitset>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/run.h"
#include "io/console.h"
#include "io/copy.h"
#include "io/input.h"
#include "io/output.h"

namespace kestrax {

namespace {

// The largest number of four digits, which digit_count, the digit buffer and the bitset of used
// numbers are all sized for.
constexpr uint32_t kMostAliasNumber = 9999;

uint8_t upper(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

// The characters an 8.3 name may hold besides letters and digits.
bool allowed_in_short_name(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminator of its string, so a zero byte has to be ruled out first.
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

uint8_t short_name_char(uint8_t c) {
  c = upper(c);
  return allowed_in_short_name(c) ? c : '_';
}

// The split is at the first dot, and a second dot then fails the character test: "A.B.C" has base
// "A" and extension "B.C". "NAME." is refused as well, for its empty extension.
bool is_valid_short_name(std::string_view name) {
  size_t dot = name.find('.');
  size_t base = dot == std::string_view::npos ? name.size() : dot;
  size_t extension = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
  if (base == 0 || base > 8 || extension > 3) return false;
  if (dot != std::string_view::npos && extension == 0) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i != dot && !allowed_in_short_name(upper(static_cast<uint8_t>(name[i])))) return false;
  }
  return true;
}

// The length is bounded because a name of 12 characters, such as "ABCDEFGH.TXT", fills the field
// and leaves no zero byte.
std::string_view field_text(const uint8_t* field) {
  return {reinterpret_cast<const char*>(field),
          strnlen(reinterpret_cast<const char*>(field), kShortNameWidth)};
}

void fill_field(uint8_t field[kShortNameWidth], std::string_view text) {
  std::memset(field, 0, kShortNameWidth);
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), kShortNameWidth));
}

bool listed_already(std::string_view name, const uint8_t* listed, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (field_text(listed + i * kShortEntrySize) == name) return true;
  }
  return false;
}

// Holds for numbers up to 9999; anything larger would still count as 4 digits.
int digit_count(uint32_t n) {
  return n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : 4;
}

// The base characters that stand before "~number": fewer as the number grows, so that the
// base part never passes 8 characters.
std::string_view alias_stem(std::string_view base, uint32_t number) {
  // One of the 8 characters is the tilde: number 7 leaves 6 for the stem, 12 leaves 5 and 1000
  // leaves 3.
  return base.substr(0, std::min<size_t>(base.size(), 7 - digit_count(number)));
}

// Marks the numbers whose alias of this base and extension an entry already uses.
void mark_used_number(std::string_view entry, std::string_view base, std::string_view extension,
                      std::bitset<kMostAliasNumber + 1>& used) {
  size_t dot = entry.find('.');
  std::string_view stem = entry.substr(0, dot);
  std::string_view entry_extension =
      dot == std::string_view::npos ? std::string_view() : entry.substr(dot + 1);
  if (entry_extension != extension) return;
  size_t tilde = stem.rfind('~');
  if (tilde == std::string_view::npos) return;
  std::string_view digits = stem.substr(tilde + 1);
  // Four digits at most keep the number inside the bitset, and aliases are written without leading
  // zeros, so "~0" and "~01" cannot clash with one.
  if (digits.empty() || digits.size() > 4 || digits[0] == '0') return;
  uint32_t number = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return;
    number = number * 10 + static_cast<uint32_t>(d - '0');
  }
  // The stem must have the length this number would give it. For the base "LONGFILENAME",
  // "LONGFI~3" uses up 3, but "LONGFI~12" does not use up 12, whose alias would be "LONGF~12".
  if (stem.substr(0, tilde) == alias_stem(base, number)) used[number] = true;
}

Links source_links(const Run& run) {
  return run.creation.dereference ? Links::follow : Links::refuse;
}

void diagnose_link(Run& run, std::string_view name) {
  run.host.diagnose(source_path(run, name) +
                    ": symbolic link, not packed; --dereference packs what it points to");
}

// The files to store, and a line on standard error for each link among them that is not.
std::vector<DirectoryEntry> source_files(Run& run) {
  std::vector<std::string> links;
  std::vector<DirectoryEntry> files =
      list_regular_files(run.creation.source_directory, source_links(run), &links);
  for (const std::string& link : links) diagnose_link(run, link);
  return files;
}

bool is_the_container(const Run& run, const std::string& name) {
  // Compares the files themselves, not their names, so a hard link to the container counts as the
  // container too. With no output open, no file does.
  return run.output.file.is_open() && run.output.file.same_file(source_path(run, name));
}

// Sizes that do not fit a 32-bit field cannot be stored in any of the writers' lists.
uint32_t listable_size(uint64_t size) {
  check_container_size(size);
  return static_cast<uint32_t>(size);
}

}  // namespace

void short_name_for(std::string_view name, const uint8_t* listed, uint32_t count,
                    uint8_t field[kShortNameWidth]) {
  char text[kShortNameWidth + 1];
  // A valid name can still be taken by an earlier alias: if "MYLONG~1.TXT" is listed already, a
  // file really called that goes on below and becomes "MYLONG~2.TXT".
  if (is_valid_short_name(name)) {
    for (size_t i = 0; i < name.size(); ++i) text[i] = static_cast<char>(upper(name[i]));
    std::string_view upper_name(text, name.size());
    // Two names that differ only in case would share one entry; the second gets an alias.
    if (!listed_already(upper_name, listed, count)) {
      fill_field(field, upper_name);
      return;
    }
  }
  // Spaces and every dot but the last are dropped; the rest maps to 8.3 characters.
  char base[256];
  char extension[3];
  size_t base_length = 0, extension_length = 0;
  // "my long.file.txt" gives the base "MYLONGFILE" and the extension "TXT", and with number 1 free
  // the alias "MYLONG~1.TXT". Without a dot the whole name goes to the base.
  size_t last_dot = name.rfind('.');
  for (size_t i = 0; i < name.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(name[i]);
    if (c == ' ' || (c == '.' && i != last_dot) || i == last_dot) continue;
    if (last_dot != std::string_view::npos && i > last_dot) {
      if (extension_length < sizeof extension)
        extension[extension_length++] = static_cast<char>(short_name_char(c));
    } else if (base_length < sizeof base) {
      base[base_length++] = static_cast<char>(short_name_char(c));
    }
  }
  std::string_view base_text(base, base_length), extension_text(extension, extension_length);
  std::bitset<kMostAliasNumber + 1> used;
  for (uint32_t i = 0; i < count; ++i) {
    mark_used_number(field_text(listed + i * kShortEntrySize), base_text, extension_text, used);
  }
  // Each entry marks at most one number, so among count entries a free one turns up by count + 1,
  // far below the limit for a list of at most 1000.
  uint32_t number = 1;
  while (number < kMostAliasNumber && used[number]) ++number;
  std::string_view stem = alias_stem(base_text, number);
  size_t length = stem.size();
  std::memcpy(text, stem.data(), length);
  text[length++] = '~';
  char digits[5];
  int n = digit_count(number);
  // The digits come out lowest first, so they are stored from the back.
  for (int i = n - 1, v = static_cast<int>(number); i >= 0; --i, v /= 10) {
    digits[i] = static_cast<char>('0' + v % 10);
  }
  std::memcpy(text + length, digits, static_cast<size_t>(n));
  length += static_cast<size_t>(n);
  // An empty extension gets no dot either. The longest result is 8 + 1 + 3 = 12 characters, which
  // fills the field exactly.
  if (extension_length > 0) {
    text[length++] = '.';
    std::memcpy(text + length, extension, extension_length);
    length += extension_length;
  }
  fill_field(field, std::string_view(text, length));
}

uint32_t collect_short_names(Run& run) {
  run.out("Searching files... ");
  std::vector<DirectoryEntry> files = source_files(run);
  run.creation.listed_files.clear();
  run.creation.listed_files.reserve(std::min<size_t>(files.size(), kMostShortNames));
  uint8_t* list = run.creation.list.data();
  uint32_t count = 0;
  for (DirectoryEntry& file : files) {
    if (is_the_container(run, file.name)) continue;
    // Tested before the entry is written: 1000 entries of 16 bytes take up all 16000 bytes of the
    // list.
    if (count == kMostShortNames) too_many_files();
    uint8_t* entry = list + count * kShortEntrySize;
    // Only the count entries before this one are searched; the one being filled is not yet part of
    // the list.
    short_name_for(file.name, list, count, entry);
    put_le32(entry + kShortNameWidth, listable_size(file.size));
    // Entry i of the list and listed_files[i] must stay the same file, so both grow together and
    // skipped files enter neither. The move comes last, after the name and size have been used.
    run.creation.listed_files.push_back(std::move(file));
    ++count;
  }
  if (count == 0) no_files_found();
  print_decimal(run, count);
  run.out(" found ");
  return count;
}

uint32_t collect_long_names(Run& run) {
  run.out("Searching files... ");
  std::vector<DirectoryEntry> files = source_files(run);
  uint8_t* list = run.creation.list.data();
  size_t used = 0;
  uint32_t count = 0;
  for (const DirectoryEntry& file : files) {
    if (is_the_container(run, file.name)) continue;
    // After the zero byte, used is at most 15867, so the 4 bytes of the size end at 15871 at the
    // latest, inside the 16000 bytes of the list.
    if (used + file.name.size() + 1 >= kLongNameBound) too_many_files();
    std::memcpy(list + used, file.name.data(), file.name.size());
    used += file.name.size();
    list[used++] = 0;
    put_le32(list + used, listable_size(file.size));
    used += 4;
    ++count;
  }
  return count;
}

void check_container_size(uint64_t end) {
  if (end > UINT32_MAX) throw ContainerTooLarge{{std::string(kCantCreateText), 4}};
}

// Summed in 64 bits, since a few sizes that each fit 32 bits can together exceed them; the caller
// can then pass the total to check_container_size.
uint64_t listed_bytes(const Run& run, uint32_t count) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    total += le32(run.creation.list.data() + i * kShortEntrySize + kShortNameWidth);
  }
  return total;
}

void create_container(Run& run) {
  File file = create_new(run.creation.target);
  if (!file.is_open()) {
    // Kept before the message is built, which may change errno.
    int error = errno;
    run.host.diagnose(run.creation.target + ": " +
                      (error == EEXIST ? "exists already" : std::strerror(error)));
  }
  if (!open_new_output(run, std::move(file))) cannot_create();
  // Set only once the new file is the current output. When the target existed already it stays
  // false, so discard_container leaves that file alone.
  run.creation.made = true;
  watch_incomplete(run.creation.target);
}

void discard_container(Run& run) {
  if (!run.creation.made) return;
  run.output.file.close();
  remove_file(run.creation.target);
  // The watch ends after the removal, so a signal in between still takes the unfinished container
  // away.
  unwatch_incomplete();
  run.creation.made = false;
}

void finish_container(Run& run) {
  if (!run.creation.made) return;
  // Closed while still watched: a signal up to this point removes the container, a later one
  // leaves it.
  run.output.file.close();
  unwatch_incomplete();
}

std::string source_path(const Run& run, std::string_view name) {
  const std::string& directory = run.creation.source_directory;
  return directory.empty() ? std::string(name) : directory + "/" + std::string(name);
}

void seek_output(Run& run, uint32_t offset) {
  run.output.file.seek(offset);
}

File open_source_file(Run& run, std::string_view name) {
  std::string path = source_path(run, name);
  File file = open_existing(path, source_links(run));
  // Only a refused link is reported; for any other failure the caller just gets a closed file.
  if (!file.is_open() && source_links(run) == Links::refuse && is_symbolic_link(path)) {
    diagnose_link(run, name);
  }
  return file;
}

File open_listed_file(Run& run, std::string_view name) {
  std::string path = source_path(run, name);
  // A file that became a link since it was listed is not followed either.
  File file = open_existing(path, source_links(run));
  if (!file.is_open()) {
    // is_symbolic_link makes a system call that may overwrite errno, so the reason for the failure
    // is kept first.
    int error = errno;
    if (source_links(run) == Links::refuse && is_symbolic_link(path)) {
      diagnose_link(run, name);
    } else {
      run.host.diagnose(path + ": " + open_failure_reason(error));
    }
    cannot_open();
  }
  // Reading the container while it grows would copy it into itself without end.
  if (file.same_file(run.output.file)) cannot_open();
  return file;
}

// count must be what collect_short_names returned, since the loop uses both the list and
// listed_files up to it.
void add_listed_files(Run& run, uint32_t count, BeforeListedFile before) {
  run.out("\r\nWriting ");
  console_name(run, run.creation.target);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = run.creation.list.data() + i * kShortEntrySize;
    uint32_t size = le32(entry + kShortNameWidth);
    run.out("\r\nAdding");
    char echo[1 + kShortNameWidth] = {' '};
    std::string_view name = field_text(entry);
    std::memcpy(echo + 1, name.data(), name.size());
    run.console(std::string_view(echo, 1 + name.size()));
    // Opened by its real name, as the entry may hold only an alias. This comes before the
    // callback, which therefore runs only for a file that did open.
    File source = open_listed_file(run, run.creation.listed_files[i].name);
    if (before) before(run, i, size);
    copy_from_file(run, source, size);
  }
}

uint32_t add_whole_file(Run& run, const File& source, uint32_t at) {
  uint8_t* buffer = run.io_buffer.data();
  uint64_t copied = 0;
  while (true) {
    ssize_t n = source.read(buffer, kIoBufferSize);
    if (n < 0) read_error();
    if (n == 0) return static_cast<uint32_t>(copied);
    copied += static_cast<uint64_t>(n);
    // The sum is made in 64 bits, as copied is 64 bits wide, and is checked before the piece is
    // written. It also keeps copied within the 32 bits returned at the end.
    check_container_size(at + copied);
    write_output(run, buffer, static_cast<size_t>(n));
  }
}

}  // namespace kestrax
