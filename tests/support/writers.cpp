#include "support/writers.h"

#include <algorithm>
#include <filesystem>

namespace kestrax::test {

void PrintTo(const WriterRow& row, std::ostream* os) {
  *os << row.label;
}

std::string writer_name(const ::testing::TestParamInfo<WriterRow>& info) {
  return info.param.label;
}

std::string make_sources(const ScratchDir& dir, const Files& files) {
  std::string src = dir / "src";
  std::filesystem::create_directory(src);
  for (const StoredFile& f : files) write_file(src + "/" + f.name, f.data);
  return src;
}

void expect_written(const std::string& sw, const Files& sources, const std::string& expected) {
  SCOPED_TRACE(sw);
  ScratchDir dir;
  std::string src = make_sources(dir, sources);
  Result r = run_kestrax(src, {"-CREATE=../OUT", "/" + sw});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.ends_with(summary(1))) << r.out;
  EXPECT_TRUE(read_file(dir / "OUT") == expected) << "other container bytes";
}

void expect_create_log(const std::string& sw, const std::string& log, const std::string& console) {
  SCOPED_TRACE(sw);
  ScratchDir dir;
  std::string src = make_sources(dir, {{"b.txt", "bbb"}, {"Long Name.dat", "long"}});
  Result r = run_kestrax(src, {"-CREATE=new.con", "/" + sw});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, log);
  // Without a terminal the console items go to standard error, their last line ended.
  EXPECT_EQ(r.console, console.empty() ? console : console + "\n");
  // The new container keeps the name as typed.
  EXPECT_TRUE(exists(src + "/new.con"));
}

void expect_not_made(const std::string& sw,
                     const std::vector<std::pair<std::string, uint64_t>>& sizes,
                     const std::string& log) {
  SCOPED_TRACE(sw);
  ScratchDir dir;
  std::string src = dir / "src";
  std::filesystem::create_directory(src);
  for (const auto& [name, size] : sizes) {
    write_file(src + "/" + name, "");
    std::filesystem::resize_file(src + "/" + name, size);
  }
  Result r = run_kestrax(src, {"-CREATE=../NEW.CON", "/" + sw});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + log);
  EXPECT_FALSE(exists(dir / "NEW.CON"));
}

TEST_P(WriterChecks, RoundTrip) {
  const WriterRow& row = GetParam();
  if (auto it = row.skip.find(WriterCheck::kRoundTrip); it != row.skip.end()) {
    EXPECT_FALSE(it->second.empty()) << "a row opts out of a check only with a reason";
    GTEST_SKIP() << it->second;
  }
  // In byte order of their names, which is the list order.
  const Files files = {
      {"EXACTLY8.123", pattern(8000, 3)},
      {"Long File Name.dat", pattern(8001, 4)},
      {"a.txt", "hello"},
      {"big.bin", pattern(70000, 5)},
      {"empty.bin", ""},
  };
  ASSERT_EQ(row.round_trip_names.size(), files.size());
  ScratchDir dir;
  // The container is made among its own sources, which it must not take in.
  std::string src = make_sources(dir, files);
  Result made = run_kestrax(src, {"-CREATE=NEW.CON", "/" + row.sw});
  ASSERT_EQ(made.code, 0) << made.out;
  std::string out = dir / "out";
  std::filesystem::create_directory(out);
  Result r = run_kestrax(out, {"/" + row.reader, "../src/NEW.CON"});
  EXPECT_EQ(r.code, 0) << r.out;
  Files back;
  for (size_t i = 0; i < files.size(); ++i)
    back.push_back({row.round_trip_names[i], files[i].data});
  Made extracted;
  for (const std::string& name : list_files(out))
    extracted.emplace_back(name, read_file(out + "/" + name));
  expect_made(extracted, on_disk(back));
}

TEST_P(WriterChecks, FailuresLeaveEveryExistingFileAsItWas) {
  const WriterRow& row = GetParam();
  // The second is a track of the CD audio container, which stores nothing else.
  const Files files = {{"a.bin", pattern(100000, 7)},
                       {"02_The_Puzzle_Element.wav", pattern(100000, 8)}};
  ScratchDir dir;
  std::string src = make_sources(dir, files);
  write_file(src + "/OLD.CON", "precious");
  set_modification_time(src + "/OLD.CON", 1000);
  // A container that exists is never replaced.
  Result r = run_kestrax(src, {"-CREATE=OLD.CON", "/" + row.sw});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + row.search + kCantCreate + kCantCreate + summary(0, 1));
  EXPECT_EQ(read_file(src + "/OLD.CON"), "precious");
  EXPECT_EQ(modification_time(src + "/OLD.CON"), 1000);
  // A disk that fills up ends the run; the sources stay as they were.
  r = run_kestrax_limited(src, {"-CREATE=../FULL.CON", "/" + row.sw}, 64);
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(r.out.ends_with(kNoSpace + summary(1))) << r.out;
  EXPECT_EQ(read_file(src + "/a.bin"), files[0].data);
  EXPECT_EQ(read_file(src + "/02_The_Puzzle_Element.wav"), files[1].data);
  EXPECT_EQ(read_file(src + "/OLD.CON"), "precious");
  EXPECT_EQ(list_files(src).size(), 3u);
}

}  // namespace kestrax::test
