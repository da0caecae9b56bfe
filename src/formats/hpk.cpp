// Haemimont Games HPK files, in three shapes:
//   "BPUL"  a 36-byte header (root listing at 4, fragments per entry at 8, the slot table at
//           28 and its size at 32); table slots numbered from 1 of `fragments` pairs of
//           offset and size, slot 1 the root listing's; a listing is records of slot (4),
//           kind (4), name length (2) and name. A directory's slot gives its listing, a
//           file's slot its data, fragment after fragment.
//   "ZLIB"  one file named after the container: at 12 a table of chunk offsets that ends
//           where the first chunk begins, each chunk a zlib stream up to the next offset,
//           the last to the container's end.
//   packed  the whole archive compressed in chunks the way a file can be (below), holding
//           a "BPUL" archive or one file.
// A "BPUL" file may itself be compressed in chunks: "ZLIB", "LZ4 " or "ZSTD", the inflated
// size (4), the chunk size (4) and the chunks' offsets from the magic (4 each); each chunk a
// zlib stream, an LZ4 block or a Zstandard frame, or kept as it is when it would not shrink.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run.h"
#include "decompress/blocks.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// ---- Files compressed in chunks ----

enum class HpkCodec : uint8_t { zlib, lz4, zstd };

struct HpkHeader {
  HpkCodec codec;
  uint32_t inflated;    // the file's size
  uint32_t chunk_size;  // inflated, but for the last chunk
  uint32_t chunks;
};

// LZ4 blocks and Zstandard frames are decoded whole in memory; no known file has chunks
// of more than 32 KiB, and larger ones are taken for a header that only looks like one.
constexpr uint32_t kLargestChunk = 1u << 24;

// The data of one entry: the fragments that, one after another, make it up. The whole
// archive is one fragment, which may be larger than 4 GiB.
constexpr uint32_t kMostFragments = 8;
struct HpkData {
  std::array<uint64_t, kMostFragments> offset{};
  std::array<uint64_t, kMostFragments> length{};
  uint32_t count = 0;
  uint64_t size = 0;
  void add(uint64_t at, uint64_t bytes) {
    if (bytes == 0) return;  // an unused fragment
    offset[count] = at;
    length[count] = bytes;
    ++count;
    size += bytes;
  }
};

// Reads n bytes at a place of the entry's data in the current input into the destination;
// a read that meets the end of the input comes back short.
uint32_t hpk_read(Run& run, const HpkData& data, uint64_t at, uint8_t* destination, uint32_t n) {
  uint32_t done = 0;
  for (uint32_t f = 0; f < data.count && done < n; ++f) {
    if (at >= data.length[f]) {
      at -= data.length[f];
      continue;
    }
    uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(data.length[f] - at, n - done));
    if (!run.input.current->seek(data.offset[f] + at)) return done;
    ReadResult read = read_into(run, destination + done, part, false);
    done += read.count;
    if (!read.ok) return done;
    at = 0;
  }
  return done;
}

uint32_t hpk_dword(Run& run, const HpkData& data, uint64_t at) {
  uint8_t bytes[4];
  if (hpk_read(run, data, at, bytes, 4) != 4) premature_end();
  return le32(bytes);
}

std::optional<HpkHeader> hpk_compression(Run& run, const HpkData& data) {
  uint8_t head[12];
  if (data.size < 12 || hpk_read(run, data, 0, head, 12) != 12) return std::nullopt;
  HpkHeader header{};
  if (std::memcmp(head, "ZLIB", 4) == 0) {
    header.codec = HpkCodec::zlib;
  } else if (std::memcmp(head, "LZ4 ", 4) == 0) {
    header.codec = HpkCodec::lz4;
  } else if (std::memcmp(head, "ZSTD", 4) == 0) {
    header.codec = HpkCodec::zstd;
  } else {
    return std::nullopt;
  }
  header.inflated = le32(head + 4);
  header.chunk_size = le32(head + 8);
  // An empty file is the header alone.
  if (header.inflated == 0) return data.size == 12 ? std::optional(header) : std::nullopt;
  if (header.chunk_size == 0) return std::nullopt;
  if (header.codec != HpkCodec::zlib && header.chunk_size > kLargestChunk) return std::nullopt;
  header.chunks = static_cast<uint32_t>((uint64_t{header.inflated} + header.chunk_size - 1) /
                                        header.chunk_size);
  // The offsets count from the magic: the first is the header's end, and they rise
  // through the data.
  uint64_t previous = 12 + uint64_t{4} * header.chunks;
  if (previous >= data.size) return std::nullopt;
  uint8_t* table = run.io_buffer.data();
  for (uint32_t i = 0; i < header.chunks;) {
    uint32_t n = std::min<uint32_t>(header.chunks - i, kIoBufferSize / 4);
    if (hpk_read(run, data, 12 + uint64_t{4} * i, table, 4 * n) != 4 * n) return std::nullopt;
    for (uint32_t k = 0; k < n; ++k, ++i) {
      uint32_t offset = le32(table + 4 * k);
      if (i == 0 ? offset != previous : offset <= previous) return std::nullopt;
      if (offset >= data.size) return std::nullopt;
      previous = offset;
    }
  }
  return header;
}

// Whether the two bytes can begin a zlib stream.
bool zlib_head(const uint8_t* bytes) {
  return (bytes[0] & 0x0F) == 8 && (bytes[0] >> 4) <= 7 && (bytes[1] & 0x20) == 0 &&
         (bytes[0] << 8 | bytes[1]) % 31 == 0;
}

// Copies bytes of the entry's data as they are; an input that ends inside them gives up
// the bytes it has before the run ends.
void hpk_copy_raw(Run& run, const HpkData& data, uint64_t at, uint64_t n) {
  while (n > 0) {
    uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(n, kIoBufferSize));
    uint32_t got = hpk_read(run, data, at, run.io_buffer.data(), part);
    write_output(run, run.io_buffer.data(), got);
    if (got < part) premature_end();
    at += part;
    n -= part;
  }
}

// A zlib chunk goes through the adapter a buffer at a time, as a copy would take it.
void hpk_inflate(Run& run, const HpkData& data, uint64_t at, uint64_t n) {
  use_decoder(run, Decoder::zlib);
  while (n > 0) {
    uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(n, kIoBufferSize));
    uint32_t got = hpk_read(run, data, at, run.io_buffer.data(), part);
    n -= part;
    at += part;
    bool more = n > 0 || got < part;
    if (got > 0 && !process_chunk(run, static_cast<uint16_t>(got), more)) premature_end();
    if (got < part) premature_end();
  }
}

// The chunks of one compressed file (or archive), decoded from the piece's source. It holds
// the fragments and the header by value and reads the chunk table when it decodes.
class HpkChunks final : public OwnMethod {
 public:
  HpkChunks(const HpkData& data, const HpkHeader& header) : data_(data), header_(header) {}
  const char* name() const override { return "hpk-chunks"; }
  // Chunks of zlib streams list as zlib; LZ4 and Zstandard are this reader's own decoding.
  const char* listed_method() const override {
    return header_.codec == HpkCodec::zlib ? "zlib" : "own";
  }
  char mark() const override { return 'Z'; }
  void decode(Run& run, const Piece& piece) const override;

 private:
  HpkData data_;
  HpkHeader header_;
};

void HpkChunks::decode(Run& run, const Piece&) const {
  const HpkData& data = data_;
  const HpkHeader& header = header_;
  // LZ4 blocks and Zstandard frames are decoded in memory of this file's own.
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  std::optional<ZstdFrames> zstd;
  for (uint32_t i = 0; i < header.chunks; ++i) {
    uint32_t begin = hpk_dword(run, data, 12 + uint64_t{4} * i);
    uint64_t end = i + 1 < header.chunks ? hpk_dword(run, data, 16 + uint64_t{4} * i) : data.size;
    uint64_t length = end - begin;
    uint32_t expected = std::min(header.chunk_size, header.inflated - i * header.chunk_size);
    // A chunk that would not shrink is kept as it is, and says so by its length alone.
    if (length == expected) {
      hpk_copy_raw(run, data, begin, length);
      continue;
    }
    if (header.codec == HpkCodec::zlib) {
      uint8_t head[2];
      if (hpk_read(run, data, begin, head, 2) == 2 && zlib_head(head)) {
        hpk_inflate(run, data, begin, length);
      } else {
        hpk_copy_raw(run, data, begin, length);
      }
      continue;
    }
    size_t bound = header.codec == HpkCodec::lz4 ? lz4_block_bound(header.chunk_size)
                                                 : zstd_frame_bound(header.chunk_size);
    if (length > bound) {
      hpk_copy_raw(run, data, begin, length);
      continue;
    }
    uint32_t stored = static_cast<uint32_t>(length);
    if (in.size() < bound) in.resize(bound);
    if (out.size() < header.chunk_size) out.resize(header.chunk_size);
    uint32_t got = hpk_read(run, data, begin, in.data(), stored);
    int64_t decoded = -1;
    if (got == stored) {
      if (header.codec == HpkCodec::lz4) {
        decoded = decode_lz4_block(in.data(), stored, out.data(), header.chunk_size);
      } else {
        if (!zstd) zstd.emplace();
        decoded = zstd->decode(in.data(), stored, out.data(), header.chunk_size);
      }
    }
    // A chunk that does not decode is kept as it is.
    if (decoded < 0) {
      write_output(run, in.data(), got);
      if (got < stored) premature_end();
      continue;
    }
    write_output(run, out.data(), static_cast<size_t>(decoded));
  }
}

Piece from_source(Piece piece, const File* source) {
  piece.source = source;
  return piece;
}

// ---- The "BPUL" tree ----

// Bounds of the tree walk: nesting, and the path built.
constexpr size_t kTreeDepth = 256;
constexpr size_t kTreePath = 8000;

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
  return fragments == 1 || fragments == kMostFragments ? fragments : 0;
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

// The walk's own memory: the listings it left, the path built, and the copy of it that the
// create may rewrite.
struct BpulWalk {
  struct Saved {
    uint64_t position;
    uint32_t remaining;
    uint32_t path_length;
  };
  std::array<Saved, kTreeDepth> stack;
  std::array<uint8_t, kTreePath> path;
  std::array<uint8_t, kTreePath> name;
};

// The directory tree of the archive in the current input, whose files' bytes come from
// source (none: the container).
void hpk_tree(Run& run, const BpulArchive& archive, const File* source) {
  const uint32_t fragments = archive.fragments;
  const uint64_t objects = archive.objects;
  const uint64_t slot_size = 8 * uint64_t{fragments};
  uint64_t position = archive.root_offset;
  uint32_t remaining = archive.root_size;

  // Every listing of a tree is read once and they do not overlap, so together they are no
  // larger than the container; more means listings are shared or cyclic.
  int64_t end_of_container = seek_input_end(run);
  uint64_t budget = end_of_container < 0 ? 0 : static_cast<uint64_t>(end_of_container);

  BpulWalk walk;
  size_t depth = 0;
  uint8_t* path = walk.path.data();
  uint32_t path_length = 0;

  while (true) {
    if (remaining == 0) {
      if (depth == 0) return;
      const BpulWalk::Saved& parent = walk.stack[--depth];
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
    for (uint32_t f = 0; f < fragments; ++f) {
      data.add(le32(object + 8 * f), le32(object + 8 * f + 4));
    }

    if (directory) {
      if (depth == kTreeDepth) objectionable();
      walk.stack[depth++] = {position, remaining, path_length};
      path_length += name_length;
      path[path_length++] = '\\';
      position = first_offset;
      remaining = first_size;
      continue;
    }
    uint32_t length = path_length + name_length;
    std::memcpy(walk.name.data(), path, length);
    walk.name[length] = 0;
    // A file that is not extracted is not read either.
    if (!create_output(run, walk.name.data(), length) || run.output.passed_over) continue;
    if (std::optional<HpkHeader> packed = hpk_compression(run, data)) {
      copy_to_output(run, from_source({data.count ? data.offset[0] : 0, data.size,
                                       Method::make<HpkChunks>(data, *packed), packed->inflated},
                                      source));
      continue;
    }
    if (data.count == 0) {
      copy_to_output(run, from_source(stored_piece(first_offset, 0), source));
      continue;
    }
    for (uint32_t f = 0; f < data.count; ++f) {
      copy_piece(run, from_source(stored_piece(data.offset[f], data.length[f]), source));
    }
    close_output(run);
  }
}

// The output named after the container with an X appended, in the current directory.
bool hpk_named_output(Run& run) {
  std::string name(container_file_name(run));
  name += 'X';
  return create_output(run, reinterpret_cast<uint8_t*>(name.data()), name.size());
}

// ---- The "ZLIB" variant: one file, whose pieces are separate zlib streams listed in a
// table that ends where the first piece begins ----

void hpk_chunks(Run& run) {
  format_recognised(run);
  // The output is named after the container, in the current directory.
  if (!hpk_named_output(run)) return;

  int64_t end_of_container = seek_input_end(run);
  if (end_of_container < 0) premature_end();
  const uint64_t container_end = static_cast<uint64_t>(end_of_container);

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
    // A next piece that lies before this one makes its size wrap as the format's 32-bit
    // numbers do: the copy then runs to the end of the container.
    uint64_t size = last ? container_end - offset : static_cast<uint32_t>(le32(step + 4) - offset);
    copy_piece(run, method_piece(offset, size, Method::zlib()));
    if (last) break;
    table += 4;
  }
  close_output(run);
}

// ---- A whole archive compressed in chunks ----

// It is decoded into the temporary output, and the "BPUL" archive there is read. Anything
// else that it holds is written out under the name of the "ZLIB" variant's output.
void hpk_packed_archive(Run& run, const HpkData& whole, const HpkHeader& header) {
  format_recognised(run);
  const Piece archive =
      method_piece(0, whole.size, Method::make<HpkChunks>(whole, header), header.inflated);
  const File* decoded = decode_to_temp_output(run, archive);
  if (!decoded) {
    // Without a temporary file the archive is kept decoded, as it is.
    if (hpk_named_output(run)) copy_to_output(run, archive);
    return;
  }
  run.input.current = decoded;
  ReadResult inner = read_lenient_at(run, 0, 36);
  uint32_t fragments = inner.count == 36 ? bpul_fragments(run.io_buffer.data()) : 0;
  if (fragments != 0) {
    // Decoded bytes that end before the table they name: a container cut short.
    std::optional<BpulArchive> tree = bpul_archive(run, fragments);
    if (!tree) premature_end();
    hpk_tree(run, *tree, decoded);
  } else if (hpk_named_output(run)) {
    int64_t size = seek_input_end(run);
    copy_to_output(
        run,
        from_source(stored_piece(0, static_cast<uint64_t>(std::max<int64_t>(size, 0))), decoded));
  }
  discard_temp_output(run);
}

}  // namespace

void HPK(Run& run) {
  probe_header(run, 12);
  // The archive as a whole may be compressed the way its files are.
  int64_t end = seek_input_end(run);
  HpkData whole;
  whole.add(0, static_cast<uint64_t>(std::max<int64_t>(end, 0)));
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
  hpk_tree(run, *archive, nullptr);
}

}  // namespace kestrax
