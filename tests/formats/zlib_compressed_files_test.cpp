// End-to-end runs of the readers whose containers hold zlib-compressed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace kestrax::test {
namespace {

constexpr const char* kHello = "Hit ESC to cancel\r\n";
constexpr const char* kPremature = "\r\n**ERROR** Premature end of file ";
constexpr const char* kDecompression = "\r\n**ERROR** Decompression error\r\n";
constexpr const char* kNotRecognized = "**ERROR** File format not recognized ";
constexpr const char* kObjectionable = "Objectionable file format";

struct Entry {
  std::string name;  // the output name; builders derive the stored name from it
  std::string content;
  bool compressed = true;
};
// Output files in creation order: path below the current directory ("/" separated), bytes.
using Files = std::vector<std::pair<std::string, std::string>>;

struct Fixture {
  std::string container_name;  // upper case, as an unquoted name reaches the program
  std::string bytes;
  Files files;
};

std::string stored_bytes(const Entry& e) {
  return e.compressed ? zlib_compress(e.content) : e.content;
}

Files files_of(const std::vector<Entry>& entries) {
  Files files;
  for (const Entry& e : entries) files.emplace_back(e.name, e.content);
  return files;
}

std::string summary(size_t extracted) {
  return extracted ? "\r\n" + std::to_string(extracted) + " Files extracted." : "";
}

// The log of a run that created these files, then printed the tail.
std::string log_of(const Files& files, const std::string& tail = "") {
  std::string log = kHello;
  for (const auto& [name, content] : files) {
    std::string echo = name;
    std::replace(echo.begin(), echo.end(), '/', '\\');
    log += "\r\n" + echo;
  }
  return log + tail + summary(files.size());
}

std::string wide(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

std::u16string widen(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

Fixture h3lod(const std::vector<Entry>& entries) {
  Bytes b;
  b.str(std::string_view("LOD\0", 4)).le32(200).le32(static_cast<uint32_t>(entries.size()));
  b.zeros(92 - b.size());
  uint32_t offset = static_cast<uint32_t>(92 + 32 * entries.size());
  std::string data;
  for (const Entry& e : entries) {
    std::string s = stored_bytes(e);
    b.field(e.name, 16).le32(offset + static_cast<uint32_t>(data.size()));
    b.le32(static_cast<uint32_t>(e.content.size())).le32(0);
    b.le32(e.compressed ? static_cast<uint32_t>(s.size()) : 0);
    data += s;
  }
  b.str(data);
  return {"TEST.LOD", b.data(), files_of(entries)};
}

// Stored names carry a final Z where the entry's name says so; see hf_names.
Fixture hf(const std::vector<Entry>& entries, const std::vector<std::string>& stored_names) {
  Bytes b;
  b.le32(static_cast<uint32_t>(entries.size()));
  uint32_t offset = static_cast<uint32_t>(4 + 136 * entries.size());
  std::string data;
  for (size_t i = 0; i < entries.size(); ++i) {
    Bytes s;
    s.le32(static_cast<uint32_t>(entries[i].content.size())).str(zlib_compress(entries[i].content));
    b.field(stored_names[i], 128).le32(offset + static_cast<uint32_t>(data.size()));
    b.le32(static_cast<uint32_t>(s.size()));
    data += s.data();
  }
  b.str(data);
  return {"TEST.RES", b.data(), files_of(entries)};
}

Fixture hw(const std::vector<Entry>& entries) {
  size_t directory = 8;
  for (const Entry& e : entries) directory += e.name.size() + 13;
  Bytes b;
  b.str("ZGWH").le32(static_cast<uint32_t>(entries.size()));
  std::string data;
  for (const Entry& e : entries) {
    std::string s = zlib_compress(e.content);
    b.str(e.name).u8(0).le32(static_cast<uint32_t>(s.size())).le32(0x12345678);
    b.le32(static_cast<uint32_t>(directory + data.size()));
    data += s;
  }
  b.str(data);
  return {"TEST.MNG", b.data(), files_of(entries)};
}

// Every entry must agree with the container's one compression field.
Fixture jericho(const std::vector<Entry>& entries, bool compressed) {
  size_t directory = 12;
  for (const Entry& e : entries) directory += e.name.size() + 12;
  Bytes b;
  b.str("BFPK").le32(compressed ? 7 : 0).le32(static_cast<uint32_t>(entries.size()));
  std::string data;
  for (const Entry& e : entries) {
    b.le32(static_cast<uint32_t>(e.name.size())).str(e.name);
    b.le32(static_cast<uint32_t>(e.content.size()));
    b.le32(static_cast<uint32_t>(directory + data.size()));
    if (compressed) {
      std::string s = zlib_compress(e.content);
      data += Bytes().le32(static_cast<uint32_t>(s.size())).str(s).data();
    } else {
      data += e.content;
    }
  }
  b.str(data);
  return {"TEST.PACKED", b.data(), files_of(entries)};
}

// One output file, DATA.HPKX, decoded from the chunks in table order.
Fixture hpk_zlib(const std::vector<std::string>& chunks) {
  Bytes b;
  b.str("ZLIB").le32(0).le32(0);
  uint32_t offset = static_cast<uint32_t>(12 + 4 * chunks.size());
  std::string data, whole;
  for (const std::string& c : chunks) {
    b.le32(offset + static_cast<uint32_t>(data.size()));
    data += zlib_compress(c);
    whole += c;
  }
  b.str(data);
  return {"DATA.HPK", b.data(), {{"DATA.HPKX", whole}}};
}

// Stored names default to the output names widened to 16 bits.
Fixture mmori(const std::vector<Entry>& entries, std::vector<std::u16string> stored_names = {}) {
  if (stored_names.empty()) {
    for (const Entry& e : entries) stored_names.push_back(widen(e.name));
  }
  size_t directory = 90;
  size_t data_start = directory;
  for (const auto& n : stored_names) data_start += 2 * (n.size() + 1) + 28;
  Bytes b;
  b.str(wide(u"Centauri Production Resource File 3.10\n\n")).le16(0);
  b.le32(static_cast<uint32_t>(entries.size())).le32(static_cast<uint32_t>(directory));
  std::string data;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string s = stored_bytes(entries[i]);
    b.str(wide(stored_names[i])).le16(0).zeros(8).le32(entries[i].compressed ? 1 : 0);
    b.le32(static_cast<uint32_t>(data_start + data.size())).le32(0);
    b.le32(static_cast<uint32_t>(s.size())).le32(0);
    data += s;
  }
  b.str(data);
  return {"TEST.RES", b.data(), files_of(entries)};
}

struct Ran {
  Result result;
  Files files;  // what the run left in the directory besides the container
};

Ran run_on(const Fixture& f, const std::vector<std::string>& arguments) {
  ScratchDir dir;
  write_file(dir / f.container_name, f.bytes);
  std::vector<std::string> args = arguments;
  args.push_back(f.container_name);
  Ran ran{run_kestrax(dir.path(), args), {}};
  for (const std::string& name : list_files(dir.path())) {
    if (name != f.container_name) ran.files.emplace_back(name, read_file(dir / name));
  }
  return ran;
}

Files sorted(Files files) {
  std::sort(files.begin(), files.end());
  return files;
}

// The files before the last are whole; the last holds at least `at_least` leading bytes
// of its content and nothing that is not its content.
void expect_kept(const Files& made, const Files& expected, size_t at_least) {
  ASSERT_EQ(made.size(), expected.size());
  Files whole(expected.begin(), expected.end() - 1);
  Files made_sorted = sorted(made);
  const auto& [last_name, last_content] = expected.back();
  for (const auto& file : made_sorted) {
    if (file.first == last_name) {
      EXPECT_LE(file.second.size(), last_content.size());
      EXPECT_GE(file.second.size(), at_least);
      EXPECT_EQ(file.second, last_content.substr(0, file.second.size()));
    } else {
      EXPECT_NE(std::find(whole.begin(), whole.end(), file), whole.end()) << file.first;
    }
  }
}

std::vector<std::string> hf_names = {"MAP01.DAZ", "README.TXT", "notes.txz"};
std::vector<Entry> hf_entries() {
  return {{"MAP01.DA", pattern(12000, 1)}, {"README.TXT", "read me\r\n"}, {"notes.tx", "n"}};
}

struct FormatCase {
  const char* switch_name;
  const char* list_line;
  bool automatic;
  bool has_signature;
  // The last file's data ends the container and is compressed, so cutting the container
  // or spoiling its last byte hits that file.
  bool last_compressed;
  std::function<Fixture()> make;
  // What the run prints when the container lost its last bytes.
  std::string truncated_tail = kPremature;
};

std::vector<FormatCase> format_cases() {
  return {
      {"H3LOD", "H3LOD\t A- Heroes of Might and Magic 3, LOD-files", true, true, true,
       [] {
         return h3lod({{"ICON.DEF", pattern(9000, 2)},
                       {"STORED.TXT", "kept as it is", false},
                       {"EMPTY.TXT", "", false},
                       {"MAP.H3M", std::string(20000, 'm')}});
       }},
      {"HF", "HF\t -- Hellforces, RES-files", false, false, true,
       [] { return hf(hf_entries(), hf_names); }},
      {"HW", "HW\t A- Hostile Waters, MNG-files", true, true, true,
       [] {
         return hw({{"maps/level1.map", pattern(8500, 3)}, {"TEXT.TXT", "hostile"}});
       }},
      {"JERICHO", "JERICHO\t A- Jericho, .packed-files", true, true, true,
       [] {
         return jericho({{"data/a.bin", pattern(100, 4)}, {"B.TXT", std::string(9000, 'b')}}, true);
       }},
      {"JERICHO", "JERICHO\t A- Jericho, .packed-files", true, true, false,
       [] {
         return jericho({{"A.TXT", "plain a"}, {"B.BIN", pattern(8001, 5)}}, false);
       }},
      {"HPK", "HPK\t A- Haemimont Games, HPK-files", true, true, true,
       [] {
         return hpk_zlib({pattern(5000, 6), std::string(12000, 'h'), "tail"});
       },
       // The last chunk runs to the end of the container, so its stream is cut short.
       std::string(kDecompression) + kPremature},
      {"MMORI", "MMORI\t A- Memento Mori, RES-files", true, true, true,
       [] {
         return mmori({{"LOGO.TGA", "stored bytes", false},
                       {"SCRIPTS\\MAIN.TXT", pattern(10000, 7)},
                       {"snd.wav", std::string(3000, 's')}});
       }},
  };
}

// Files as the run leaves them on disk ("\" in stored names makes directories).
Files on_disk(Files files) {
  for (auto& [name, content] : files) std::replace(name.begin(), name.end(), '\\', '/');
  return files;
}

TEST(ZlibCompressedFiles, ExtractsForcedDetectedAndChecks) {
  for (const FormatCase& c : format_cases()) {
    SCOPED_TRACE(c.switch_name);
    Fixture f = c.make();
    std::string forced = std::string("/") + c.switch_name;
    Ran ran = run_on(f, {forced});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, log_of(f.files));
    EXPECT_EQ(ran.files, sorted(on_disk(f.files)));

    if (c.automatic) {
      Ran detected = run_on(f, {});
      EXPECT_EQ(detected.result.code, 0);
      EXPECT_EQ(detected.result.out, log_of(f.files));
      EXPECT_EQ(detected.files, sorted(on_disk(f.files)));
    }
    // CHECK names the format that would be used, and extracts nothing.
    Ran check = run_on(f, c.automatic ? std::vector<std::string>{"/CHECK"}
                                      : std::vector<std::string>{"/CHECK", forced});
    EXPECT_EQ(check.result.code, 0);
    EXPECT_EQ(check.result.out, std::string(kHello) + c.list_line);
    EXPECT_TRUE(check.files.empty());
  }
}

TEST(ZlibCompressedFiles, BrokenContainersEndTheRunKeepingWhatWasDone) {
  for (const FormatCase& c : format_cases()) {
    SCOPED_TRACE(c.switch_name);
    Fixture f = c.make();
    std::string forced = std::string("/") + c.switch_name;
    Files files = on_disk(f.files);

    if (c.has_signature) {
      Fixture other = f;
      other.bytes[0] = '#';
      Ran ran = run_on(other, {forced});
      EXPECT_EQ(ran.result.code, 3);
      EXPECT_EQ(ran.result.out, std::string(kHello) + kNotRecognized);
      EXPECT_TRUE(ran.files.empty());
    }

    Fixture cut = f;
    cut.bytes.resize(cut.bytes.size() - 5);
    Ran ran = run_on(cut, {forced});
    EXPECT_EQ(ran.result.code, 4);
    EXPECT_EQ(ran.result.out, log_of(f.files, c.truncated_tail));
    expect_kept(ran.files, files, 0);

    if (c.last_compressed) {
      // A spoilt check value: everything decodes, then the stream is refused.
      Fixture spoilt = f;
      spoilt.bytes.back() = static_cast<char>(spoilt.bytes.back() ^ 0x55);
      Ran bad = run_on(spoilt, {forced});
      EXPECT_EQ(bad.result.code, 4);
      EXPECT_EQ(bad.result.out, log_of(f.files, std::string(kDecompression) + kPremature));
      EXPECT_EQ(bad.files, sorted(files));
    }
  }
}

TEST(ZlibCompressedFiles, DecodingThroughTheCopyChunks) {
  std::string garbage(60, '\x5A');
  std::string big = pattern(30000, 8);
  ASSERT_GT(zlib_compress(big).size(), 8000u);
  std::string sixteen_k = std::string(8000, 'x') + pattern(8000, 9);
  std::string cut_stream = zlib_compress(pattern(20000, 10));
  cut_stream.resize(cut_stream.size() / 2);

  // A JERICHO container whose streams are given as they are, with their length fields.
  auto container = [](const std::vector<std::pair<std::string, std::string>>& streams) {
    size_t directory = 12;
    for (const auto& s : streams) directory += s.first.size() + 12;
    Bytes b;
    b.str("BFPK").le32(1).le32(static_cast<uint32_t>(streams.size()));
    std::string data;
    for (const auto& [name, stream] : streams) {
      b.le32(static_cast<uint32_t>(name.size())).str(name).le32(0xFFFFFFFF);
      b.le32(static_cast<uint32_t>(directory + data.size()));
      data += Bytes().le32(static_cast<uint32_t>(stream.size())).str(stream).data();
    }
    b.str(data);
    return Fixture{"T.PACKED", b.data(), {}};
  };

  // A stream followed by other bytes in its chunk, one that fills whole output buffers,
  // one that spans several input chunks, an empty copy, and the next stream decodes anew.
  Ran ran = run_on(container({{"A", zlib_compress("first") + garbage},
                              {"B", zlib_compress(sixteen_k)},
                              {"C", zlib_compress(big)},
                              {"D", ""},
                              {"E", zlib_compress("last")}}),
                   {"/JERICHO"});
  EXPECT_EQ(ran.result.code, 0);
  Files expected = {{"A", "first"}, {"B", sixteen_k}, {"C", big}, {"D", ""}, {"E", "last"}};
  EXPECT_EQ(ran.result.out, log_of(expected));
  EXPECT_EQ(ran.files, expected);

  // A stream that stops before its end: the decoder is drained, then refuses.
  Ran cut = run_on(container({{"A", zlib_compress("whole")}, {"B", cut_stream}}), {"/JERICHO"});
  EXPECT_EQ(cut.result.code, 4);
  Files cut_expected = {{"A", "whole"}, {"B", pattern(20000, 10)}};
  EXPECT_EQ(cut.result.out, log_of(cut_expected, std::string(kDecompression) + kPremature));
  expect_kept(cut.files, cut_expected, 4000);
}

TEST(ZlibCompressedFiles, HpkChunkTables) {
  // A single chunk right after its one-entry table runs to the end of the container.
  Fixture single = hpk_zlib({pattern(100, 11)});
  ASSERT_EQ(single.bytes.substr(12, 4), std::string("\x10\0\0\0", 4));
  Ran ran = run_on(single, {"/HPK"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.files, single.files);

  // The output is named after the container alone, wherever the container lies.
  {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "SUB");
    write_file(dir / "SUB/SOUND.HPK", single.bytes);
    Result r = run_kestrax(dir.path(), {"SUB/SOUND.HPK"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string(kHello) + "\r\nSOUND.HPKX" + summary(1));
    EXPECT_EQ(read_file(dir / "SOUND.HPKX"), pattern(100, 11));
  }

  std::string a = zlib_compress("chunk a"), b = zlib_compress("chunk b");
  // Chunks stored in the other order than the table lists them: the first listed chunk
  // ends at the next table entry, before it begins, so its size wraps and the copy runs to
  // the end of the container, decoding that chunk's stream on the way.
  Bytes swapped;
  swapped.str("ZLIB").zeros(8).le32(static_cast<uint32_t>(20 + b.size())).le32(20).str(b).str(a);
  Ran unordered = run_on({"DATA.HPK", swapped.data(), {}}, {"/HPK"});
  EXPECT_EQ(unordered.result.code, 4);
  EXPECT_EQ(unordered.result.out,
            std::string(kHello) + "\r\nDATA.HPKX\r\n**ERROR** Premature end of file " + summary(1));
  EXPECT_EQ(unordered.files, (Files{{"DATA.HPKX", "chunk a"}}));

  // A chunk that begins inside the table: the table would have no end.
  Bytes inside;
  inside.str("ZLIB").zeros(8).le32(14).le32(16).str(a);
  Ran endless = run_on({"DATA.HPK", inside.data(), {}}, {"/HPK"});
  EXPECT_EQ(endless.result.code, 3);
  EXPECT_EQ(endless.result.out,
            std::string(kHello) + "\r\nDATA.HPKX" + kObjectionable + summary(1));
  EXPECT_EQ(endless.files, (Files{{"DATA.HPKX", ""}}));

  // Each table step reads an offset and the next four bytes: a table that is the whole
  // container leaves nothing to read behind its last entry.
  for (std::string tail : {std::string(), std::string("\x78", 1)}) {
    Bytes bare;
    bare.str("ZLIB").zeros(8).le32(16).str(tail);
    Ran empty = run_on({"DATA.HPK", bare.data(), {}}, {"/HPK"});
    EXPECT_EQ(empty.result.code, 4);
    EXPECT_EQ(empty.result.out, std::string(kHello) + "\r\nDATA.HPKX" + kPremature + summary(1));
    EXPECT_EQ(empty.files, (Files{{"DATA.HPKX", ""}}));
  }
}

TEST(ZlibCompressedFiles, HpkDirectoryTree) {
  // Root: FIRST.TXT, directory A (directory B with FILE, empty directory E), LAST.BIN.
  const uint32_t listings = 36;
  auto record = [](Bytes& b, uint32_t slot, uint32_t kind, std::string_view name) {
    b.le32(slot).le32(kind).le16(static_cast<uint32_t>(name.size())).str(name);
  };
  Bytes root, dir_a, dir_b;
  record(root, 2, 0, "FIRST.TXT");
  record(root, 3, 1, "A");
  record(root, 7, 0, "LAST.BIN");
  record(dir_a, 4, 1, "B");
  record(dir_a, 6, 1, "E");
  record(dir_b, 5, 0, "FILE");
  uint32_t root_at = listings, a_at = root_at + root.size(), b_at = a_at + dir_a.size();
  uint32_t table = b_at + dir_b.size();
  uint32_t data = table + 7 * 8;
  std::string first = "first file", inner = pattern(9000, 12), last = "the last";
  auto build = [&](uint32_t a_size) {
    Bytes b;
    b.str("BPUL").le32(root_at).le32(1).le32(0xFFFFFFFF).zeros(12).le32(table).zeros(4);
    b.str(root).str(dir_a).str(dir_b);
    b.le32(root_at).le32(root.size());
    b.le32(data).le32(first.size());
    b.le32(a_at).le32(a_size);
    b.le32(b_at).le32(dir_b.size());
    b.le32(data + first.size()).le32(inner.size());
    b.le32(0).le32(0);
    b.le32(data + first.size() + inner.size()).le32(last.size());
    b.str(first).str(inner).str(last);
    return std::string(b.data());
  };
  Files expected = {{"FIRST.TXT", first}, {"A/B/FILE", inner}, {"LAST.BIN", last}};
  Fixture tree{"TREE.HPK", build(dir_a.size()), expected};
  for (bool forced : {true, false}) {
    Ran ran = run_on(tree, forced ? std::vector<std::string>{"/HPK"} : std::vector<std::string>{});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, log_of(expected));
    EXPECT_EQ(ran.files, sorted(expected));
  }

  // A listing whose last record runs past the listing's size: the walk stops there.
  Ran overshoot = run_on({"TREE.HPK", build(dir_a.size() - 1), {}}, {"/HPK"});
  EXPECT_EQ(overshoot.result.code, 3);
  EXPECT_EQ(overshoot.result.out,
            log_of({{"FIRST.TXT", first}, {"A/B/FILE", inner}}, kObjectionable));

  // A directory whose listing is the root's own: the walk would never end.
  std::string cyclic = build(dir_a.size());
  Bytes slot3;
  slot3.le32(root_at).le32(root.size());
  cyclic.replace(table + 16, 8, slot3.data());
  Ran cycle = run_on({"TREE.HPK", cyclic, {}}, {"/HPK"});
  EXPECT_EQ(cycle.result.code, 3);
  std::string cycle_end = kObjectionable + summary(cycle.files.size());
  ASSERT_GE(cycle.result.out.size(), cycle_end.size());
  EXPECT_EQ(cycle.result.out.substr(cycle.result.out.size() - cycle_end.size()), cycle_end);
  EXPECT_GT(cycle.files.size(), 1u);

  // Thirty levels of two directories that share one listing each: a walk of 2^30
  // listings in a container of a few hundred bytes.
  const uint32_t levels = 30, shared_table = listings + 22 * levels;
  Bytes shared;
  shared.str("BPUL").le32(listings).le32(1).le32(0xFFFFFFFF).zeros(12).le32(shared_table);
  shared.zeros(4);
  for (uint32_t i = 0; i < levels; ++i) {
    record(shared, i + 2, 1, "a");
    record(shared, i + 2, 1, "b");
  }
  shared.le32(listings).le32(22);
  for (uint32_t i = 1; i <= levels; ++i) shared.le32(listings + 22 * i).le32(i < levels ? 22 : 0);
  Ran explosion = run_on({"TREE.HPK", shared.data(), {}}, {"/HPK"});
  EXPECT_EQ(explosion.result.code, 3);
  EXPECT_EQ(explosion.result.out, std::string(kHello) + kObjectionable);

  // Not "ZLIB", and too short for a "BPUL" header.
  Ran short_one = run_on({"TREE.HPK", tree.bytes.substr(0, 35), {}}, {"/HPK"});
  EXPECT_EQ(short_one.result.code, 3);
  EXPECT_EQ(short_one.result.out, std::string(kHello) + kNotRecognized);
}

TEST(ZlibCompressedFiles, NamesAndRulesOfSingleFormats) {
  // MMORI: a character whose low byte is 0 ends the name; the entry still parses.
  Fixture cut_name =
      mmori({{"AB", "first"}, {"NEXT.TXT", "second", false}}, {u"AB\u0100CD", u"NEXT.TXT"});
  Ran ran = run_on(cut_name, {"/MMORI"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.files, sorted(cut_name.files));

  // HW: a name of 259 characters fits its window (with a directory, as the host limits
  // each component); one of 260 cannot be parsed.
  std::string long_name = std::string(200, 'd') + "/" + std::string(58, 'f');
  ASSERT_EQ(long_name.size(), 259u);
  Fixture fits = hw({{long_name, "long"}, {"NEXT", "next"}});
  Ran hw_ran = run_on(fits, {"/HW"});
  EXPECT_EQ(hw_ran.result.code, 0);
  EXPECT_EQ(hw_ran.files, sorted(fits.files));
  Ran too_long = run_on(hw({{long_name + "x", "long"}}), {"/HW"});
  EXPECT_EQ(too_long.result.code, 3);
  EXPECT_EQ(too_long.result.out, std::string(kHello) + kObjectionable);

  // HW ends the run when an output cannot be created.
  {
    Fixture two = hw({{"ONE", "1"}, {"TWO", "2"}});
    ScratchDir dir;
    write_file(dir / two.container_name, two.bytes);
    write_file(dir / "ONE", "existing");
    Result r = run_kestrax(dir.path(), {"/HW", two.container_name});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, std::string(kHello) +
                         "\r\nONE **ERROR** Can't create file  **ERROR** Can't create file "
                         "\r\n1 Error(s) occured.");
    EXPECT_EQ(read_file(dir / "ONE"), "existing");
    EXPECT_FALSE(exists(dir / "TWO"));
  }

  // Names that run past their field or window are not handled.
  Fixture hf_full = hf({{"x", "x"}}, {std::string(128, 'N')});
  Ran hf_ran = run_on(hf_full, {"/HF"});
  EXPECT_EQ(hf_ran.result.code, 3);
  EXPECT_EQ(hf_ran.result.out, std::string(kHello) + kObjectionable);

  Ran mm_ran = run_on(mmori({{"x", "x"}}, {std::u16string(260, u'W')}), {"/MMORI"});
  EXPECT_EQ(mm_ran.result.code, 3);
  EXPECT_EQ(mm_ran.result.out, std::string(kHello) + kObjectionable);

  Bytes big_name;
  big_name.str("BFPK").le32(0).le32(1).le32(16000).str(std::string(16000, 'j')).le32(0).le32(0);
  Ran jr = run_on({"BIG.PACKED", big_name.data(), {}}, {"/JERICHO"});
  EXPECT_EQ(jr.result.code, 3);
  EXPECT_EQ(jr.result.out, std::string(kHello) + kObjectionable);

  // H3LOD: a container too short to say LOD is another format's; one that says LOD but
  // ends inside its header is cut short.
  Ran tiny = run_on({"T.LOD", "LO", {}}, {});
  EXPECT_EQ(tiny.result.code, 3);
  EXPECT_EQ(tiny.result.out, std::string(kHello) + kNotRecognized);
  Ran short_header = run_on({"T.LOD", std::string("LOD\0\0\0\0\0", 8), {}}, {});
  EXPECT_EQ(short_header.result.code, 4);
  EXPECT_EQ(short_header.result.out, std::string(kHello) + kPremature);

  // A directory that ends before its count of entries.
  Fixture lod = h3lod({{"A", "", false}, {"B", "b"}});
  lod.bytes = lod.bytes.substr(0, 92 + 40);
  Ran cut_dir = run_on(lod, {"/H3LOD"});
  EXPECT_EQ(cut_dir.result.code, 4);
  EXPECT_EQ(cut_dir.result.out, log_of({{"A", ""}}, kPremature));
}

std::string hex8(size_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
  return text;
}

TEST(ZlibCompressedFiles, ViewMarksCompressedEntries) {
  // H3LOD mixes both kinds: the copy's offset and size, "Z" for a stream, a blank else.
  std::string a(3000, 'a');
  size_t a_size = zlib_compress(a).size();
  Fixture lod = h3lod({{"A.TXT", a}, {"B.TXT", "bb", false}});
  Ran hex = run_on(lod, {"/VIEW"});
  EXPECT_EQ(hex.result.code, 0);
  EXPECT_EQ(hex.result.out, std::string(kHello) + "Z 0000009C " + hex8(a_size) + " A.TXT\r\n" +
                                "  " + hex8(156 + a_size) + " 00000002 B.TXT\r\n");
  EXPECT_TRUE(hex.files.empty());

  Ran decimal = run_on(lod, {"/VIEW=D", "/H3LOD"});
  std::string a_digits = std::to_string(a_size), b_digits = std::to_string(156 + a_size);
  EXPECT_EQ(decimal.result.out, std::string(kHello) + "Z" + std::string(11, ' ') + "156" +
                                    std::string(14 - a_digits.size(), ' ') + a_digits +
                                    " A.TXT\r\n" + " " + std::string(14 - b_digits.size(), ' ') +
                                    b_digits + std::string(13, ' ') + "2 B.TXT\r\n");

  // One line for each chunk of the one HPK output.
  size_t one = zlib_compress("one").size(), two = zlib_compress("two").size();
  Ran chunks = run_on(hpk_zlib({"one", "two"}), {"/VIEW"});
  EXPECT_EQ(chunks.result.code, 0);
  EXPECT_EQ(chunks.result.out, std::string(kHello) + "Z 00000014 " + hex8(one) +
                                   " DATA.HPKX\r\nZ " + hex8(20 + one) + " " + hex8(two) +
                                   " DATA.HPKX\r\n");
  EXPECT_TRUE(chunks.files.empty());
}

}  // namespace
}  // namespace kestrax::test
