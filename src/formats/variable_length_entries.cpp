// Directories whose entries hold names of their own length: behind a length field (KREED,
// LOA, GUT), or ended by a NUL (GIANTS, FFEAST) or a line feed (DUNEQV). Each next entry
// lies behind the name of the current one. Files are stored; GUT may complement them and
// GIANTS leaves its compressed ones out.
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr std::string_view kLoaSignature("PackFile\0", 9);

constexpr uint32_t kGiantsFixed = 18;

constexpr uint32_t kFfeastFixed = 8;
constexpr uint32_t kFfeastNameWindow = 260;

constexpr uint32_t kDuneqvWindow = 268;
constexpr uint32_t kDuneqvFields = 8;

constexpr uint32_t kGutHeaderWindow = 512;
constexpr uint32_t kGutLastMark = 503;
constexpr std::string_view kGutSignature("\x1A\xFA\x31\xC1\xDE\xED\x42\x13", 8);
constexpr uint32_t kGutDirectory = 44;
constexpr uint32_t kGutFixed = 20;

bool complement_chunk(Run& run, void*, uint16_t length, bool) {
  uint8_t* bytes = run.io_buffer.data();
  for (uint16_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
  return true;
}

}  // namespace

void KREED(Run& run) {
  const uint8_t* h = probe_header(run, 8);
  compare_signature(run, "PAK ");
  if (le32(h + 4) != 0) format_mismatch();
  format_recognised(run);
  uint32_t count = le32(read_strict_at(run, 8, 4));
  // The name is not terminated in the container; the list memory holds it with a NUL.
  uint8_t* name = run.list_memory.data();
  uint32_t position = 12;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = read_counted_field(run, position, 4, false, name, kListMemorySize);
    uint32_t fields = position;
    position += 8;
    if (!create_output(run, name, length)) continue;
    const uint8_t* f = read_strict_at(run, fields, 8);
    // The 4 bytes at a file's offset are not part of it.
    copy_from_sum(run, le32(f), uint64_t{le32(f + 4)} + 4);
  }
}

void LOA(Run& run) {
  const uint8_t* h = probe_header(run, 17);
  if (le32(h) != 9) format_mismatch();
  compare_signature(run, kLoaSignature, 4);
  format_recognised(run);
  uint32_t directory = le32(h + 13);
  uint32_t count = le32(read_strict_at(run, directory, 4));
  uint8_t* name = run.list_memory.data();
  uint32_t position = directory + 4;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = read_counted_field(run, position, 4, false, name, kListMemorySize);
    // Start and end follow the name field; the end is exclusive.
    const uint8_t* f = read_strict(run, 8);
    uint32_t start = le32(f);
    uint32_t end = le32(f + 4);
    position += 8;
    // An end before the start makes the size wrap: the copy then runs to the end of the
    // container.
    if (create_output(run, name, length)) copy_to_output(run, end - start, start);
  }
}

void GIANTS(Run& run) {
  const uint8_t* h = probe_header(run, 8);
  compare_signature(run, "\x01\xF1\x08\x66");
  uint32_t directory = le32(h + 4);
  // Read strictly even before recognition: a directory past the end stops the run.
  const uint8_t* d = read_strict_at(run, directory, 8);
  if (le32(d) != 0) format_mismatch();
  format_recognised(run);
  uint16_t count = static_cast<uint16_t>(le32(d + 4));
  uint32_t position = directory + 8;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* fixed = read_strict_at(run, position, kGiantsFixed);
    uint32_t stored = le32(fixed);
    uint32_t size = le32(fixed + 4);
    uint32_t offset = le32(fixed + 12);
    size_t length = read_zero_terminated_name(run, position, kGiantsFixed);
    uint8_t* name = run.io_buffer.data();
    if (stored < size) {
      std::string& line = run.scratch_line;
      line.assign("\r\n");
      append_shown_name(run, line, std::string_view(reinterpret_cast<char*>(name), length));
      line += kCompressedNoticeText;
      run.out(line);
      ++run.stats.not_decompressable;
      continue;
    }
    // The stored bytes end with the file's own; what lies before them is not part of it.
    if (create_output(run, name, length + kGiantsFixed + 1)) {
      copy_from_sum(run, size, uint64_t{offset} + (stored - size));
    }
  }
}

void FFEAST(Run& run) {
  format_recognised(run);
  uint32_t count = le32(read_strict(run, 4));
  uint64_t position = 8;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = read_strict_at(run, position, kFfeastFixed + kFfeastNameWindow);
    uint32_t offset = le32(entry);
    uint32_t size = le32(entry + 4);
    uint8_t* name = entry + kFfeastFixed;
    size_t length = text_length(name, kFfeastNameWindow);
    // A window without a NUL holds a name of its first 259 bytes.
    name[length] = 0;
    position += kFfeastFixed + length + 1;
    if (create_output(run, name, kFfeastNameWindow)) copy_to_output(run, size, offset);
  }
}

void DUNEQV(Run& run) {
  const uint8_t* h = probe_header(run, 16);
  compare_signature(run, "\x72\x10\xEA\xF4");
  if (le32(h + 4) != 0) format_mismatch();
  format_recognised(run);
  uint32_t directory = le32(h + 8);
  uint32_t count = le32(h + 12);
  uint64_t position = directory;
  for (uint32_t i = 0; i < count; ++i) {
    ReadResult window = read_lenient_at(run, position, kDuneqvWindow);
    uint8_t* name = run.io_buffer.data();
    // Bytes that hold no line feed, however many the container had, are no entry.
    const void* feed = std::memchr(name, '\n', window.count);
    if (!feed) objectionable();
    uint32_t length = static_cast<uint32_t>(static_cast<const uint8_t*>(feed) - name);
    uint64_t fields_at = position + length + 1;
    uint8_t fields[kDuneqvFields];
    if (length + 1 + kDuneqvFields <= window.count) {
      std::memcpy(fields, name + length + 1, kDuneqvFields);
    } else {
      // Behind a name that nearly fills the window they lie past the bytes read.
      if (!run.input.current->seek(fields_at)) read_error();
      read_into(run, fields, kDuneqvFields, true);
    }
    position = fields_at + kDuneqvFields;
    // A drive letter is doubled, a leading parent reference kept as a directory of its own.
    if (length >= 2 && name[1] == ':') {
      name[1] = name[0];
    } else if (length >= 2 && name[0] == '.' && name[1] == '.') {
      name[0] = name[1] = '$';
    }
    if (create_output(run, name, length)) copy_to_output(run, le32(fields + 4), le32(fields));
  }
}

void GUT(Run& run) {
  const uint8_t* h = probe_header(run, kGutHeaderWindow);
  // Only the first end-of-text mark is looked at.
  const void* mark = std::memchr(h, 0x1A, kGutHeaderWindow);
  if (!mark) format_mismatch();
  uint32_t p = static_cast<uint32_t>(static_cast<const uint8_t*>(mark) - h);
  if (p > kGutLastMark) format_mismatch();
  compare_signature(run, kGutSignature, p);
  format_recognised(run);
  uint32_t count = le32(read_strict_at(run, p + 8, 4));
  // The directory's start is also the base of the data offsets.
  uint32_t base = p + kGutDirectory;
  uint8_t* name = run.list_memory.data();
  uint64_t position = base;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* fixed = read_strict_at(run, position, kGutFixed);
    uint32_t length = le32(fixed);
    uint32_t size = le32(fixed + 4);
    uint32_t offset = le32(fixed + 8);
    bool complemented = le32(fixed + 12) != 0;
    // As a counted field: a name longer than the memory for it is a container ended early.
    if (length >= kListMemorySize) premature_end();
    read_into(run, name, length, true);
    for (uint32_t j = 0; j < length; ++j) name[j] = static_cast<uint8_t>(~name[j]);
    name[length] = 0;
    position += kGutFixed + uint64_t{length};
    if (!create_output(run, name, length)) continue;
    set_chunk_processor(
        run, complemented ? ChunkProcessor{complement_chunk, nullptr} : ChunkProcessor{});
    copy_from_sum(run, size, uint64_t{base} + offset);
  }
}

}  // namespace kestrax
