// Containers whose files are stored as zlib streams, all of them or some, chosen per file.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/run.h"
#include "decompress/blocks.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// Length of the zero-terminated text in the first `window` bytes, or -1 without a zero.
ptrdiff_t terminated_length(const uint8_t* text, size_t window) {
  const void* zero = std::memchr(text, 0, window);
  return zero ? static_cast<const uint8_t*>(zero) - text : -1;
}

// A name field without its terminator where one must be: the entry cannot be parsed when
// the window was complete, and the container ends inside it otherwise.
[[noreturn]] void unterminated(bool window_complete) {
  if (window_complete) objectionable();
  premature_end();
}

// A packed size of 0 marks a file stored as it is, with the unpacked size as its length.
FilterAnswer lod_entry(Run& run, void*, uint8_t* entry, size_t, size_t) {
  if (le32(entry + 28) == 0) {
    select_stored(run);
    put_le32(entry + 28, le32(entry + 20));
  } else {
    select_decompress(run);
    set_decoded_size(run, le32(entry + 20));
  }
  return FilterAnswer::keep;
}

// The stored data starts with a field of its own; the zlib stream follows it. A final
// "Z" of the stored name marks the file as packed and is not part of the real name.
FilterAnswer hf_entry(Run&, void*, uint8_t* entry, size_t, size_t) {
  ptrdiff_t length = terminated_length(entry, 128);
  if (length < 0) objectionable();
  if (length > 0 && (entry[length - 1] | 0x20) == 'z') entry[length - 1] = 0;
  uint32_t offset = le32(entry + 128);
  uint32_t size = le32(entry + 132);
  // Less than the leading field, or data that would lie past 4 GiB: no such container.
  if (size < 4 || offset > UINT32_MAX - 4) premature_end();
  put_le32(entry + 128, offset + 4);
  put_le32(entry + 132, size - 4);
  return FilterAnswer::keep;
}

bool hpk_named_output(Run& run);

// The "ZLIB" variant: one file, whose pieces are separate zlib streams listed in a table
// that ends where the first piece begins.
void hpk_chunks(Run& run) {
  format_recognised(run);
  select_decompress(run);

  // The output is named after the container, in the current directory.
  if (!hpk_named_output(run)) return;

  init_zlib(run);
  int64_t end_of_container = seek_input_end(run);
  if (end_of_container < 0) premature_end();
  uint32_t container_size = static_cast<uint32_t>(std::min<int64_t>(end_of_container, UINT32_MAX));

  set_copy_closes_output(run, false);
  uint32_t table = 12;
  uint32_t smallest = UINT32_MAX;
  while (true) {
    // Each step reads this piece's offset and the four bytes after it: the next offset,
    // or behind the last entry the first bytes of a piece.
    const uint8_t* step = read_strict_at(run, table, 8);
    uint32_t offset = le32(step);
    smallest = std::min(smallest, offset);
    // A piece that begins inside the part of the table already read: the table would
    // never end.
    if (smallest < table + 4) objectionable();
    bool last = table == smallest - 4;
    uint32_t end;
    if (last) {
      end = container_size;
    } else {
      end = le32(step + 4);
    }
    // A next piece that lies before this one makes the size wrap: the copy then runs to
    // the end of the container.
    copy_to_output(run, end - offset, offset);
    if (last) break;
    table += 4;
  }
  close_output(run);
  set_copy_closes_output(run, true);
}

// ---- HPK files compressed in chunks ----

// A file of a "BPUL" archive, or a whole archive, that begins with one of the three magics
// and a header that holds together is compressed: chunks of one inflated size, each a zlib
// stream, an LZ4 block or a Zstandard frame, or kept as it is when it would not shrink.
enum class HpkCodec : uint8_t { zlib, lz4, zstd };

struct HpkHeader {
  HpkCodec codec;
  uint32_t inflated;    // the file's size
  uint32_t chunk_size;  // inflated, but for the last chunk
  uint32_t chunks;
};

// LZ4 blocks and Zstandard frames are decoded whole in memory; no known file has chunks
// of more than 32 KiB, and larger ones are taken for a header that only looks like one.
constexpr uint32_t kHpkLargestChunk = 1u << 24;

// The data of one entry: the fragments that, one after another, make it up.
constexpr uint32_t kHpkMostFragments = 8;
struct HpkData {
  std::array<uint32_t, kHpkMostFragments> offset{};
  std::array<uint32_t, kHpkMostFragments> length{};
  uint32_t count = 0;
  uint64_t size = 0;
  void add(uint32_t at, uint32_t bytes) {
    if (bytes == 0) return;  // an unused fragment
    offset[count] = at;
    length[count] = bytes;
    ++count;
    size += bytes;
  }
};

// Reads n bytes at a place of the entry's data into the destination; a read that meets the
// end of the container comes back short.
uint32_t hpk_read(Run& run, const HpkData& data, uint64_t at, uint8_t* destination, uint32_t n) {
  uint32_t done = 0;
  for (uint32_t f = 0; f < data.count && done < n; ++f) {
    if (at >= data.length[f]) {
      at -= data.length[f];
      continue;
    }
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(data.length[f] - at, n - done));
    if (!run.input.current->seek(data.offset[f] + at)) return done;
    ReadResult r = read_into(run, destination + done, piece, false);
    done += r.count;
    if (!r.ok) return done;
    at = 0;
  }
  return done;
}

uint32_t hpk_dword(Run& run, const HpkData& data, uint64_t at) {
  uint8_t b[4];
  if (hpk_read(run, data, at, b, 4) != 4) premature_end();
  return le32(b);
}

std::optional<HpkHeader> hpk_compression(Run& run, const HpkData& data) {
  uint8_t head[12];
  if (data.size < 12 || hpk_read(run, data, 0, head, 12) != 12) return std::nullopt;
  HpkHeader h{};
  if (std::memcmp(head, "ZLIB", 4) == 0) {
    h.codec = HpkCodec::zlib;
  } else if (std::memcmp(head, "LZ4 ", 4) == 0) {
    h.codec = HpkCodec::lz4;
  } else if (std::memcmp(head, "ZSTD", 4) == 0) {
    h.codec = HpkCodec::zstd;
  } else {
    return std::nullopt;
  }
  h.inflated = le32(head + 4);
  h.chunk_size = le32(head + 8);
  // An empty file is the header alone.
  if (h.inflated == 0) return data.size == 12 ? std::optional(h) : std::nullopt;
  if (h.chunk_size == 0) return std::nullopt;
  if (h.codec != HpkCodec::zlib && h.chunk_size > kHpkLargestChunk) return std::nullopt;
  h.chunks = static_cast<uint32_t>((uint64_t{h.inflated} + h.chunk_size - 1) / h.chunk_size);
  // The offsets count from the magic: the first is the header's end, and they rise
  // through the data.
  uint64_t previous = 12 + uint64_t{4} * h.chunks;
  if (previous >= data.size) return std::nullopt;
  uint8_t* table = run.io_buffer.data();
  for (uint32_t i = 0; i < h.chunks;) {
    uint32_t n = std::min<uint32_t>(h.chunks - i, kIoBufferSize / 4);
    if (hpk_read(run, data, 12 + uint64_t{4} * i, table, 4 * n) != 4 * n) return std::nullopt;
    for (uint32_t k = 0; k < n; ++k, ++i) {
      uint32_t offset = le32(table + 4 * k);
      if (i == 0 ? offset != previous : offset <= previous) return std::nullopt;
      if (offset >= data.size) return std::nullopt;
      previous = offset;
    }
  }
  return h;
}

// Whether the two bytes can begin a zlib stream.
bool zlib_head(const uint8_t* b) {
  return (b[0] & 0x0F) == 8 && (b[0] >> 4) <= 7 && (b[1] & 0x20) == 0 &&
         (b[0] << 8 | b[1]) % 31 == 0;
}

// The memory that LZ4 blocks and Zstandard frames are decoded in, kept for the reader's run.
struct HpkBuffers {
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  ZstdFrames zstd;
};

struct HpkFile {
  const HpkData* data;
  HpkHeader header;
  HpkBuffers* buffers;
};

// Copies bytes of the entry's data as they are; a container that ends inside them gives
// up the bytes it has before the run ends.
void hpk_copy_raw(Run& run, const HpkData& data, uint64_t at, uint32_t n) {
  while (n > 0) {
    uint32_t piece = std::min<uint32_t>(n, kIoBufferSize);
    uint32_t got = hpk_read(run, data, at, run.io_buffer.data(), piece);
    write_output(run, run.io_buffer.data(), got);
    if (got < piece) premature_end();
    at += piece;
    n -= piece;
  }
}

// A zlib chunk goes through the adapter a buffer at a time, as a copy would take it.
void hpk_inflate(Run& run, const HpkData& data, uint64_t at, uint32_t n) {
  while (n > 0) {
    uint32_t piece = std::min<uint32_t>(n, kIoBufferSize);
    uint32_t got = hpk_read(run, data, at, run.io_buffer.data(), piece);
    n -= piece;
    at += piece;
    bool more = n > 0 || got < piece;
    if (got > 0 && !process_chunk(run, static_cast<uint16_t>(got), more)) premature_end();
    if (got < piece) premature_end();
  }
}

// The chunks of one compressed file, decoded into the current output.
void hpk_decode(Run& run, void* context) {
  const HpkFile& file = *static_cast<const HpkFile*>(context);
  const HpkData& data = *file.data;
  const HpkHeader& h = file.header;
  HpkBuffers& buffers = *file.buffers;
  for (uint32_t i = 0; i < h.chunks; ++i) {
    uint32_t begin = hpk_dword(run, data, 12 + uint64_t{4} * i);
    uint64_t end = i + 1 < h.chunks ? hpk_dword(run, data, 16 + uint64_t{4} * i) : data.size;
    uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(end - begin, UINT32_MAX));
    uint32_t expected = std::min(h.chunk_size, h.inflated - i * h.chunk_size);
    // A chunk that would not shrink is kept as it is, and says so by its length alone.
    if (length == expected) {
      hpk_copy_raw(run, data, begin, length);
      continue;
    }
    if (h.codec == HpkCodec::zlib) {
      uint8_t head[2];
      if (hpk_read(run, data, begin, head, 2) == 2 && zlib_head(head)) {
        hpk_inflate(run, data, begin, length);
      } else {
        hpk_copy_raw(run, data, begin, length);
      }
      continue;
    }
    size_t bound =
        h.codec == HpkCodec::lz4 ? lz4_block_bound(h.chunk_size) : zstd_frame_bound(h.chunk_size);
    if (length > bound) {
      hpk_copy_raw(run, data, begin, length);
      continue;
    }
    if (buffers.in.size() < bound) buffers.in.resize(bound);
    if (buffers.out.size() < h.chunk_size) buffers.out.resize(h.chunk_size);
    uint32_t got = hpk_read(run, data, begin, buffers.in.data(), length);
    int64_t decoded = -1;
    if (got == length) {
      decoded =
          h.codec == HpkCodec::lz4
              ? decode_lz4_block(buffers.in.data(), length, buffers.out.data(), h.chunk_size)
              : buffers.zstd.decode(buffers.in.data(), length, buffers.out.data(), h.chunk_size);
    }
    // A chunk that does not decode is kept as it is.
    if (decoded < 0) {
      write_output(run, buffers.in.data(), got);
      if (got < length) premature_end();
      continue;
    }
    write_output(run, buffers.out.data(), static_cast<size_t>(decoded));
  }
}

// Never called: the chunks are decoded by hpk_decode, not by a copy.
bool hpk_own_method(Run&, void*, uint16_t, bool) {
  return true;
}

// ---- the "BPUL" tree ----

// Bounds of the "BPUL" tree walk: nesting, and the path built in the first block of the
// list memory (the second block takes the copy that the create service may rewrite).
constexpr size_t kTreeDepth = 256;
constexpr size_t kTreePath = kIoBufferSize;

// What a "BPUL" header and its table's first slot say where the tree begins.
struct BpulArchive {
  uint32_t fragments;  // per entry
  uint32_t objects;    // the fragment table's offset
  uint32_t root_offset;
  uint32_t root_size;
};

// Whether the 36 bytes in the IoBuffer begin a "BPUL" header: its fragments per entry, or
// 0. Offset 12 differs between the games' tools, so it tells nothing.
uint32_t bpul_fragments(const uint8_t* header) {
  if (std::memcmp(header, "BPUL", 4) != 0) return 0;
  uint32_t fragments = le32(header + 8);
  return fragments == 1 || fragments == kHpkMostFragments ? fragments : 0;
}

// The archive that such a header in the IoBuffer begins, the current input; nothing when
// the table and its slot 1 do not hold together. The root listing is where slot 1 says,
// as the games read it: some tools put it right after the header, others at the end of
// the archive, while the header's field at 4 tells where the file data begins.
std::optional<BpulArchive> bpul_archive(Run& run, uint32_t fragments) {
  const uint8_t* header = run.io_buffer.data();
  BpulArchive archive{fragments, le32(header + 28), 0, 0};
  const uint64_t slot_size = 8 * uint64_t{archive.fragments};
  if (le32(header + 32) % slot_size != 0) return std::nullopt;
  int64_t end = seek_input_end(run);
  if (end < 0) return std::nullopt;
  // Only slot 1 must lie inside: an archive cut short in its table still gives the files
  // whose slots it holds, then ends with the premature end.
  const uint64_t size = static_cast<uint64_t>(end);
  if (archive.objects + slot_size > size) return std::nullopt;
  ReadResult read = read_lenient_at(run, archive.objects, 8);
  if (read.count != 8) return std::nullopt;
  archive.root_offset = le32(run.io_buffer.data());
  archive.root_size = le32(run.io_buffer.data() + 4);
  if (uint64_t{archive.root_offset} + archive.root_size > size) return std::nullopt;
  return archive;
}

// A kind with bit 0 clear and nothing in its low 16 bits is a file too (Jagged Alliance 3
// marks its files so); any other kind but 0 is a directory.
bool bpul_directory(uint32_t kind) {
  return (kind & 0xFFFF) != 0;
}

// The "BPUL" variant: a directory tree, each entry described by its slot of the fragment
// table.
void hpk_tree(Run& run, const BpulArchive& archive) {
  // Whatever an abandoned reader selected before, these files are stored.
  select_stored(run);
  const uint32_t fragments = archive.fragments;
  const uint64_t objects = archive.objects;
  const uint64_t slot_size = 8 * uint64_t{fragments};
  uint32_t position = archive.root_offset;
  uint32_t remaining = archive.root_size;

  // Every listing of a tree is read once and they do not overlap, so together they are no
  // larger than the container; more means listings are shared or cyclic.
  int64_t end_of_container = seek_input_end(run);
  uint64_t budget = end_of_container < 0 ? 0 : static_cast<uint64_t>(end_of_container);

  struct Saved {
    uint32_t position;
    uint32_t remaining;
    uint32_t path_length;
  };
  std::array<Saved, kTreeDepth> stack;
  size_t depth = 0;
  uint8_t* path = run.list_memory.data();
  uint8_t* name_copy = run.list_memory.data() + kTreePath;
  uint32_t path_length = 0;
  HpkBuffers buffers;
  bool zlib_ready = false;

  while (true) {
    if (remaining == 0) {
      if (depth == 0) return;
      const Saved& parent = stack[--depth];
      position = parent.position;
      remaining = parent.remaining;
      path_length = parent.path_length;
      continue;
    }
    if (remaining < 10) objectionable();
    const uint8_t* record = read_strict_at(run, position, 10);
    uint32_t slot = le32(record);
    bool directory = bpul_directory(le32(record + 4));
    uint32_t name_length = le16(record + 8);
    uint32_t record_size = 10 + name_length;
    if (record_size > remaining || record_size > budget) objectionable();
    if (path_length + name_length + 1 >= kTreePath) objectionable();
    read_into(run, path + path_length, name_length, true);
    position += record_size;
    remaining -= record_size;
    budget -= record_size;

    const uint8_t* object =
        read_strict_at(run, objects + slot_size * (uint32_t{slot} - 1), 8 * fragments);
    // A listing lies in the first fragment; so does an empty file.
    const uint32_t first_offset = le32(object);
    const uint32_t first_size = le32(object + 4);
    HpkData data;
    for (uint32_t f = 0; f < fragments; ++f)
      data.add(le32(object + 8 * f), le32(object + 8 * f + 4));

    if (directory) {
      if (depth == kTreeDepth) objectionable();
      stack[depth++] = {position, remaining, path_length};
      path_length += name_length;
      path[path_length++] = '\\';
      position = first_offset;
      remaining = first_size;
      continue;
    }
    uint32_t length = path_length + name_length;
    std::memcpy(name_copy, path, length);
    name_copy[length] = 0;
    // A file that is not extracted is not read either.
    if (!create_output(run, name_copy, length) || run.output.passed_over) continue;
    if (std::optional<HpkHeader> packed = hpk_compression(run, data)) {
      if (packed->codec == HpkCodec::zlib && !zlib_ready) {
        init_zlib(run);
        zlib_ready = true;
      }
      select_decompress(run);
      // LZ4 and Zstandard are this reader's own decoding, which listings for scripts tell.
      if (packed->codec != HpkCodec::zlib) set_chunk_processor(run, {hpk_own_method, nullptr});
      set_decoded_size(run, packed->inflated);
      HpkFile file{&data, *packed, &buffers};
      uint32_t listed = static_cast<uint32_t>(std::min<uint64_t>(data.size, UINT32_MAX));
      copy_by_reader(run, listed, data.count ? data.offset[0] : 0, {hpk_decode, &file});
      continue;
    }
    select_stored(run);
    if (data.count == 0) {
      copy_to_output(run, 0, first_offset);
      continue;
    }
    if (data.count == 1) {
      copy_to_output(run, data.length[0], data.offset[0]);
      continue;
    }
    set_copy_closes_output(run, false);
    for (uint32_t f = 0; f < data.count; ++f) copy_to_output(run, data.length[f], data.offset[f]);
    close_output(run);
    set_copy_closes_output(run, true);
  }
}

// The output named after the container with an X appended, in the current directory.
bool hpk_named_output(Run& run) {
  std::string_view container = container_file_name(run);
  size_t length = std::min(container.size(), kListMemorySize - 2);
  uint8_t* name = run.list_memory.data();
  std::memcpy(name, container.data(), length);
  name[length++] = 'X';
  name[length] = 0;
  return create_output(run, name, length);
}

// A whole archive compressed in chunks: it is decoded into the temporary output, and the
// "BPUL" archive there is read. Anything else that it holds is written out under the
// name of the "ZLIB" variant's output.
void hpk_packed_archive(Run& run, const HpkData& whole, const HpkHeader& header) {
  format_recognised(run);
  HpkBuffers buffers;
  HpkFile file{&whole, header, &buffers};
  if (header.codec == HpkCodec::zlib) {
    init_zlib(run);
    // Listings decode into the temporary output too, to list what it holds.
    use_decoder(run, Decoder::zlib);
  }
  const File* temp = open_temp_output(run);
  if (!temp) {
    // Without a temporary file the archive is kept decoded, as it is.
    if (!hpk_named_output(run)) return;
    select_decompress(run);
    set_decoded_size(run, header.inflated);
    copy_by_reader(run, static_cast<uint32_t>(whole.size), 0, {hpk_decode, &file});
    return;
  }
  hpk_decode(run, &file);
  close_output(run);
  run.input.current = temp;
  ReadResult inner = read_lenient_at(run, 0, 36);
  uint32_t fragments = inner.count == 36 ? bpul_fragments(run.io_buffer.data()) : 0;
  if (fragments != 0) {
    // Decoded bytes that end before the table they name: a container cut short.
    std::optional<BpulArchive> archive = bpul_archive(run, fragments);
    if (!archive) premature_end();
    hpk_tree(run, *archive);
  } else if (hpk_named_output(run)) {
    int64_t decoded = seek_input_end(run);
    select_stored(run);
    copy_to_output(run, static_cast<uint32_t>(std::max<int64_t>(decoded, 0)), 0);
  }
  discard_temp_output(run);
}

}  // namespace

void H3LOD(Run& run) {
  ReadResult header = read_lenient(run, 12);
  if (header.count < 4) format_mismatch();
  compare_signature(run, std::string_view("LOD\0", 4));
  format_recognised(run);
  if (header.count < 12) premature_end();
  uint16_t count = le16(run.io_buffer.data() + 8);
  init_zlib(run);
  walk_fixed_entries(run, {.start = 92,
                           .count = count,
                           .entry_size = 32,
                           .name_width = 16,
                           .offset_at = 16,
                           .size_at = 28,
                           .filter = {lod_entry, nullptr}});
}

void HF(Run& run) {
  format_recognised(run);
  uint32_t count = le32(read_strict(run, 4));
  init_zlib(run);
  select_decompress(run);
  walk_fixed_entries(run, {.start = 4,
                           .count = count,
                           .entry_size = 136,
                           .name_width = 128,
                           .offset_at = 128,
                           .size_at = 132,
                           .filter = {hf_entry, nullptr}});
}

void HW(Run& run) {
  ReadResult header = read_lenient(run, 8);
  if (header.count < 4) format_mismatch();
  compare_signature(run, "ZGWH");
  format_recognised(run);
  if (header.count < 8) premature_end();
  uint32_t count = le32(run.io_buffer.data() + 4);
  init_zlib(run);
  select_decompress(run);

  uint32_t position = 8;
  for (uint32_t i = 0; i < count; ++i) {
    ReadResult read = read_lenient_at(run, position, 272);
    uint8_t* entry = run.io_buffer.data();
    ptrdiff_t found = terminated_length(entry, std::min<uint32_t>(read.count, 260));
    if (found < 0) unterminated(read.count >= 260);
    uint32_t n = static_cast<uint32_t>(found);
    if (n + 13 > read.count) premature_end();
    uint32_t packed = le32(entry + n + 1);
    uint32_t offset = le32(entry + n + 9);
    if (!create_output(run, entry, 260)) cannot_create();
    copy_to_output(run, packed, offset);
    position += n + 13;
  }
}

void JERICHO(Run& run) {
  probe_header(run, 12);
  compare_signature(run, "BFPK");
  format_recognised(run);
  const uint8_t* header = run.io_buffer.data();
  bool compressed = le32(header + 4) != 0;
  uint32_t count = le32(header + 8);
  if (compressed) {
    init_zlib(run);
    select_decompress(run);
  } else {
    // Whatever an abandoned reader selected before, these files are stored.
    select_stored(run);
  }

  // Names are not terminated in the container; the list memory holds one with its zero.
  uint8_t* name = run.list_memory.data();
  uint32_t position = 12;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = le32(read_strict_at(run, position, 4));
    if (length >= kListMemorySize) objectionable();
    read_into(run, name, length, true);
    name[length] = 0;
    uint32_t fields = position + 4 + length;
    position = fields + 8;
    if (!create_output(run, name, length)) continue;
    const uint8_t* field = read_strict_at(run, fields, 8);
    uint32_t size = le32(field);
    uint32_t offset = le32(field + 4);
    if (!compressed) {
      copy_to_output(run, size, offset);
      continue;
    }
    // The stream is preceded by its own length; the entry's size is the unpacked one.
    uint32_t packed = le32(read_strict_at(run, offset, 4));
    set_decoded_size(run, size);
    copy_to_output(run, packed, offset + 4);
  }
}

void HPK(Run& run) {
  probe_header(run, 12);
  // The archive as a whole may be compressed the way its files are.
  int64_t end = seek_input_end(run);
  HpkData whole;
  whole.add(0, static_cast<uint32_t>(std::clamp<int64_t>(end, 0, UINT32_MAX)));
  if (std::optional<HpkHeader> packed = hpk_compression(run, whole)) {
    hpk_packed_archive(run, whole, *packed);
    return;
  }
  seek_input(run, 0);
  probe_header(run, 12);
  if (std::memcmp(run.io_buffer.data(), "ZLIB", 4) == 0) {
    hpk_chunks(run);
    return;
  }
  seek_input(run, 0);
  probe_header(run, 36);
  uint32_t fragments = bpul_fragments(run.io_buffer.data());
  if (fragments == 0) format_mismatch();
  std::optional<BpulArchive> archive = bpul_archive(run, fragments);
  if (!archive) format_mismatch();
  format_recognised(run);
  hpk_tree(run, *archive);
}

void MMORI(Run& run) {
  probe_header(run, 90);
  // The 16-bit text of the header, compared by the low byte of each character.
  static constexpr char kText[] = "Centauri Production Resource File 3.10\n\n";
  const uint8_t* header = run.io_buffer.data();
  for (size_t i = 0; i < sizeof kText; ++i) {
    if (header[2 * i] != static_cast<uint8_t>(kText[i])) format_mismatch();
  }
  format_recognised(run);
  uint32_t count = le32(header + 82);
  uint32_t position = le32(header + 86);
  init_zlib(run);

  for (uint32_t i = 0; i < count; ++i) {
    ReadResult read = read_lenient_at(run, position, 548);
    uint8_t* entry = run.io_buffer.data();
    // The entry's fields follow the 16-bit terminator of its name.
    uint32_t units = std::min<uint32_t>(read.count / 2, 260);
    uint32_t terminator = 0;
    while (terminator < units && (entry[2 * terminator] | entry[2 * terminator + 1]) != 0) {
      ++terminator;
    }
    if (terminator == units) unterminated(read.count >= 520);
    uint32_t entry_size = 2 * (terminator + 1) + 28;
    if (entry_size > read.count) premature_end();
    const uint8_t* fields = entry + 2 * (terminator + 1);
    bool compressed = le32(fields + 8) != 0;
    uint32_t offset = le32(fields + 12);
    uint32_t size = le32(fields + 20);
    position += entry_size;
    // Narrowing keeps the low bytes; a character whose low byte is 0 ends the name.
    size_t name_length = narrow_wide_text(entry) - 1;
    if (!create_output(run, entry, name_length + 1)) continue;
    if (compressed) {
      select_decompress(run);
    } else {
      select_stored(run);
    }
    copy_to_output(run, size, offset);
  }
}

}  // namespace kestrax
