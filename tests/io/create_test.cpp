// Collecting files for a new container, the 8.3 names they are listed under, the limits,
// and what happens when the files change between collection and copy.
#include "io/create.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "core/run.h"
#include "driver/services.h"
#include "io/input.h"
#include "support/e2e.h"
#include "support/memory_host.h"
#include "support/messages.h"
#include "support/plain_containers.h"

namespace kestrax {
namespace {

using test::kAdding;
using test::kCantOpen;
using test::kFound;
using test::kHit;
using test::kNoFilesFound;
using test::kPrematureEnd;
using test::kSearching;
using test::kTooManyFiles;
using test::kWriting;
using test::Result;
using test::ScratchDir;
using test::summary;

// Lists the names one after another, as the collection does.
std::vector<std::string> short_names(const std::vector<std::string>& names) {
  // Zero-filled, with one fixed-size entry per name, so a name shorter than its field is already
  // terminated.
  std::vector<uint8_t> list(names.size() * kShortEntrySize);
  std::vector<std::string> out;
  for (uint32_t i = 0; i < names.size(); ++i) {
    uint8_t* field = list.data() + i * kShortEntrySize;
    // Gets the list so far and the number of entries in it, which is what lets an alias avoid the
    // names already listed. Names must therefore be added in order.
    short_name_for(names[i], list.data(), i, field);
    // The width bounds the read, so a name that fills its field needs no zero byte.
    out.emplace_back(reinterpret_cast<const char*>(field),
                     strnlen(reinterpret_cast<char*>(field), kShortNameWidth));
  }
  return out;
}

// An alias keeps up to six characters of the base, and only the last dot starts the extension:
// archive.tar.gz gives ARCHIV~1.GZ. Spaces and inner dots are dropped, while other unfit bytes
// each become an underscore, so the two-byte é yields two. Numbers count per whole name:
// longfile.html gets ~1 again because its extension differs from the .DAT names before it.
TEST(ShortNames, ValidNamesAreUpperCasedOthersGetFatAliases) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> listed;
  } cases[] = {
      {{"tiles000.art", "README", "a.b", "12345678.123", "x~1.$$$"},
       {"TILES000.ART", "README", "A.B", "12345678.123", "X~1.$$$"}},
      {{"Long File Name.dat", "longfilename.dat", "longfile.html"},
       {"LONGFI~1.DAT", "LONGFI~2.DAT", "LONGFI~1.HTM"}},
      {{"archive.tar.gz", "x.y.z", "noext.", "123456789.TXT", "a+b=c;d.txt", "caf\xC3\xA9.txt"},
       {"ARCHIV~1.GZ", "XY~1.Z", "NOEXT~1", "123456~1.TXT", "A_B_C_~1.TXT", "CAF__~1.TXT"}},
      // An alias never repeats a name listed before it, nor does a second spelling of one.
      {{"LONGFI~1.TXT", "longfilename.txt", "README.TXT", "readme.txt", "Readme.Txt"},
       {"LONGFI~1.TXT", "LONGFI~2.TXT", "README.TXT", "README~1.TXT", "README~2.TXT"}},
      {{" .txt", "a b.c"}, {"~1.TXT", "AB~1.C"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(short_names(c.names), c.listed) << ::testing::PrintToString(c.names);
  }
}

TEST(ShortNames, TheBaseShrinksAsTheAliasNumberGrows) {
  std::vector<std::string> names, expected;
  for (int k = 1; k <= 1000; ++k) {
    names.push_back("abcdefghij" + std::to_string(k) + ".text");
    // Base, tilde and digits share eight characters: k = 7 leaves six for the base, k = 42 five,
    // and k = 1000 three, giving ABC~1000.TEX.
    std::string stem = k < 10 ? "ABCDEF" : k < 100 ? "ABCDE" : k < 1000 ? "ABCD" : "ABC";
    expected.push_back(stem + "~" + std::to_string(k) + ".TEX");
  }
  EXPECT_EQ(short_names(names), expected);
}

// Runs the body in a scratch directory with a run whose create target is NEW.CON.
template <typename Body>
void in_scratch_run(Body body) {
  ScratchDir dir;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  test::MemoryHost host;
  ExtractSink services;
  Run run(host, services);
  run.creation.target = "NEW.CON";
  body(dir, run, host);
  ASSERT_EQ(chdir(previous), 0);
}

template <typename Call>
Fatal fatal_of(Call call) {
  try {
    call();
  } catch (const Fatal& f) {
    return f;
  }
  // A call that ends normally yields a message and code that match no expected exit, so the
  // caller's comparisons fail.
  return {"(no fatal exit)", 0};
}

TEST(AddListedFiles, FilesThatChangeAfterCollection) {
  // Shrunk: the bytes it still has are added, then the run ends.
  in_scratch_run([](const ScratchDir& dir, kestrax::Run& run, test::MemoryHost&) {
    test::write_file(dir / "A.BIN", "0123456789");
    uint32_t count = collect_short_names(run);
    std::filesystem::resize_file(dir / "A.BIN", 4);
    create_container(run);
    Fatal f = fatal_of([&] { add_listed_files(run, count); });
    EXPECT_EQ(f.message, kPrematureEnd);
    EXPECT_EQ(f.code, 4);
    EXPECT_EQ(test::read_file(dir / "NEW.CON"), "0123");
  });
  // Grown: only the collected size is added.
  in_scratch_run([](const ScratchDir& dir, kestrax::Run& run, test::MemoryHost&) {
    test::write_file(dir / "A.BIN", "0123");
    test::write_file(dir / "B.BIN", "b");
    uint32_t count = collect_short_names(run);
    test::write_file(dir / "A.BIN", "0123456789");
    create_container(run);
    add_listed_files(run, count);
    EXPECT_EQ(test::read_file(dir / "NEW.CON"), "0123b");
  });
  // Gone: it cannot be opened.
  in_scratch_run([](const ScratchDir& dir, kestrax::Run& run, test::MemoryHost&) {
    test::write_file(dir / "A.BIN", "a");
    uint32_t count = collect_short_names(run);
    std::filesystem::remove(dir / "A.BIN");
    create_container(run);
    Fatal f = fatal_of([&] { add_listed_files(run, count); });
    EXPECT_EQ(f.message, kCantOpen);
    EXPECT_EQ(f.code, 4);
  });
  // Turned into a link: what it points to is not read.
  in_scratch_run([](const ScratchDir& dir, kestrax::Run& run, test::MemoryHost&) {
    test::write_file(dir / "A.BIN", "a");
    test::write_file(dir / "SUB/SECRET", "s");
    uint32_t count = collect_short_names(run);
    std::filesystem::remove(dir / "A.BIN");
    std::filesystem::create_symlink("SUB/SECRET", dir / "A.BIN");
    create_container(run);
    Fatal f = fatal_of([&] { add_listed_files(run, count); });
    EXPECT_EQ(f.message, kCantOpen);
    EXPECT_EQ(test::read_file(dir / "NEW.CON"), "");
  });
}

TEST(AddListedFiles, TheContainerIsNeverCollectedOrAddedToItself) {
  in_scratch_run([](const ScratchDir& dir, kestrax::Run& run, test::MemoryHost& host) {
    test::write_file(dir / "A.BIN", "a");
    // Created before the collection: both lists still leave it out.
    create_container(run);
    EXPECT_EQ(collect_long_names(run), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(run.creation.list.data()), "A.BIN");
    EXPECT_EQ(collect_short_names(run), 1u);
    ASSERT_EQ(run.creation.listed_files.size(), 1u);
    EXPECT_EQ(run.creation.listed_files[0].name, "A.BIN");
    EXPECT_EQ(host.console, "1");
    // A list that names it anyway is refused when the file is about to be added.
    run.creation.listed_files[0].name = "new.con";
    Fatal f = fatal_of([&] { add_listed_files(run, 1); });
    EXPECT_EQ(f.message, kCantOpen);
    EXPECT_EQ(test::read_file(dir / "NEW.CON"), "");
  });
}

TEST(Collection, OnlyVisibleRegularFilesOfTheDirectoryInByteOrder) {
  in_scratch_run([](const ScratchDir& dir, kestrax::Run& run, test::MemoryHost& host) {
    test::write_file(dir / "b.txt", "bb");
    test::write_file(dir / "A.TXT", "a");
    test::write_file(dir / ".hidden", "h");
    test::write_file(dir / "SUB/INNER.TXT", "i");
    std::filesystem::create_symlink("b.txt", dir / "LINK");
    std::filesystem::create_symlink("SUB", dir / "DIRLINK");
    // A link is not a file of the directory's own: it is listed only when asked for.
    EXPECT_EQ(collect_short_names(run), 2u);
    const uint8_t* list = run.creation.list.data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list), 32),
              std::string("A.TXT\0\0\0\0\0\0\0\1\0\0\0B.TXT\0\0\0\0\0\0\0\2\0\0\0", 32));
    EXPECT_EQ(host.out, kSearching + kFound);
    EXPECT_EQ(host.console, "2");
    run.creation.dereference = true;
    host.console.clear();
    EXPECT_EQ(collect_short_names(run), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list), 48),
              std::string("A.TXT\0\0\0\0\0\0\0\1\0\0\0LINK\0\0\0\0\0\0\0\0\2\0\0\0"
                          "B.TXT\0\0\0\0\0\0\0\2\0\0\0",
                          48));
    EXPECT_EQ(host.console, "3");
  });
}

// What a symbolic link in the source directory points to could be any file of the system,
// put there by whoever can write into the directory: it is packed only with --dereference.
// A hard link is a file of the directory like any other.
TEST(Collection, SymbolicLinksArePackedOnlyWhenDereferenced) {
  ScratchDir dir;
  test::write_file(dir / "secret", "SECRET");
  std::string src = dir / "src";
  test::write_file(src + "/OWN.TXT", "own");
  ASSERT_EQ(link((src + "/OWN.TXT").c_str(), (src + "/HARD.TXT").c_str()), 0);
  std::filesystem::create_symlink(dir / "secret", src + "/27_Steady.wav");
  const std::string told =
      "kestrax: 27_Steady.wav: symbolic link, not packed; --dereference packs what it points "
      "to\n";
  for (std::string sw : {"/GRP", "/DBTS", "/TOMB3"}) {
    SCOPED_TRACE(sw);
    std::string container = dir / "NEW.CON";
    Result r = test::run_kestrax(src, {"-CREATE=../NEW.CON", sw});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(r.console.starts_with(told)) << r.console;
    EXPECT_EQ(test::read_file(container).find("SECRET"), std::string::npos);
    if (sw == "/GRP") {
      // The count and the names are those of the files packed.
      EXPECT_EQ(r.console, told + "2../NEW.CON HARD.TXT OWN.TXT\n");
      EXPECT_EQ(test::read_file(container),
                test::build_plain_container("GRP", {{"HARD.TXT", "own"}, {"OWN.TXT", "own"}}));
    }
    std::filesystem::remove(container);
    r = test::run_kestrax(src, {"-CREATE=../NEW.CON", sw, "--dereference"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.console.find("symbolic link"), std::string::npos) << r.console;
    EXPECT_NE(test::read_file(container).find("SECRET"), std::string::npos);
    std::filesystem::remove(container);
  }
}

TEST(Collection, AContainerThatCannotBeCreatedSaysWhy) {
  ScratchDir dir;
  test::write_file(dir / "a.bin", "a");
  test::write_file(dir / "OLD.GRP", "precious");
  struct Case {
    const char* target;
    const char* reason;
  } cases[] = {
      {"-CREATE=missing/NEW.GRP", "kestrax: missing/NEW.GRP: No such file or directory\n"},
      {"-CREATE=OLD.GRP", "kestrax: OLD.GRP: exists already\n"},
  };
  for (const Case& c : cases) {
    Result r = test::run_kestrax(dir.path(), {c.target, "/GRP"});
    EXPECT_EQ(r.code, 4);
    EXPECT_TRUE(r.out.ends_with(test::kCantCreate + test::kCantCreate + summary(0, 1))) << r.out;
    EXPECT_NE(r.console.find(c.reason), std::string::npos) << r.console;
  }
  EXPECT_EQ(test::read_file(dir / "OLD.GRP"), "precious");
}

// Runs kestrax in the directory and checks that its files are exactly the ones before.
Result run_unchanged(const std::string& dir, const std::vector<std::string>& args) {
  // Reads the directory afresh on each call, names and contents together, so an added, removed or
  // altered file shows up in the comparison.
  auto contents = [&] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : test::list_files(dir)) {
      files.emplace_back(name, test::read_file(dir + "/" + name));
    }
    return files;
  };
  auto before = contents();
  Result r = test::run_kestrax(dir, args);
  EXPECT_EQ(contents(), before) << "nothing is made or changed";
  return r;
}

TEST(Collection, ThousandShortNamesAtMost) {
  ScratchDir dir;
  std::string src = dir / "src";
  for (int i = 0; i < 1000; ++i) test::write_file(src + "/F" + std::to_string(i), "x");
  // The container goes to the parent directory; inside src it would break the check that nothing
  // there changes.
  Result r = run_unchanged(src, {"-CREATE=../NEW.GRP", "/GRP"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with(kHit + kSearching + kFound + kWriting + kAdding + "\r\n"));
  // The count 1000 is printed with a dot between the thousands. Byte order puts F10 and F100
  // before F2.
  EXPECT_TRUE(r.console.starts_with("1.000../NEW.GRP F0 F1 F10 F100 F101")) << r.console;
  std::string grp = test::read_file(dir / "NEW.GRP");
  // A 16-byte header and 1000 entries of 16 bytes, then one data byte per file: 17016 in all.
  ASSERT_EQ(grp.size(), 16u * 1001 + 1000);
  EXPECT_EQ(le32(reinterpret_cast<const uint8_t*>(grp.data()) + 12), 1000u);

  // The 1001st file ends the run during collection, before a count is printed and before the
  // target, this time inside src, is created.
  test::write_file(src + "/G", "x");
  r = run_unchanged(src, {"-CREATE=NEW.GRP", "/GRP"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, kHit + kSearching + kTooManyFiles);
  EXPECT_EQ(r.console, "");
}

TEST(Collection, LongNameListEndsBefore15868) {
  // 186 entries of an 80-byte name take 15810 bytes; a last name of 56 bytes then ends its
  // zero byte at 15867, one of 57 at 15868.
  for (size_t last : {56, 57}) {
    // An 80-byte name takes 85 bytes: the name, its zero byte and four more. Those four are not
    // counted for the last name, since 15867 + 4 would already exceed the limit.
    ScratchDir dir;
    std::string src = dir / "src";
    for (int i = 0; i < 186; ++i) {
      // Starting at 1000 keeps the numbers at four digits, so the names stay distinct once padded
      // to 80 bytes.
      std::string name = "A" + std::to_string(1000 + i);
      test::write_file(src + "/" + name + std::string(80 - name.size(), 'x'), "d");
    }
    // Z sorts after A, so this name comes last in the list and decides whether it fits.
    test::write_file(src + "/" + std::string(last, 'Z'), "last");
    Result r = run_unchanged(src, {"-CREATE=../NEW.ATD", "/DBTS"});
    if (last == 56) {
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.out, kHit + kSearching + summary(1));
      std::string atd = test::read_file(dir / "NEW.ATD");
      ASSERT_GE(atd.size(), 4u);
      // The container starts with its file count, here 186 + 1.
      EXPECT_EQ(le32(reinterpret_cast<const uint8_t*>(atd.data())), 187u);
    } else {
      EXPECT_EQ(r.code, 3);
      EXPECT_EQ(r.out, kHit + kSearching + kTooManyFiles);
      EXPECT_FALSE(test::exists(dir / "NEW.ATD"));
    }
  }
}

TEST(Collection, NoFilesFound) {
  ScratchDir dir;
  test::write_file(dir / ".hidden", "h");
  test::write_file(dir / "SUB/INNER.TXT", "i");
  // A hidden file and one in a subdirectory do not count, so each format ends with code 3 and, as
  // run_unchanged checks, leaves no NEW.CON behind.
  for (std::string sw : {"/GRP", "/MORTYR", "/AFIST2", "/C3", "/WARCR2", "/DBTS"}) {
    Result r = run_unchanged(dir.path(), {"-CREATE=NEW.CON", sw});
    EXPECT_EQ(r.code, 3) << sw;
    EXPECT_EQ(r.out, kHit + kSearching + kNoFilesFound) << sw;
  }
}

}  // namespace
}  // namespace kestrax
