// The mistakes and habits of everyday use: mistyped switches, several containers in one
// run, selections that select nothing, files that exist already, options written with a
// space, and a CREATE too large for its format.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "driver/advice.h"
#include "support/e2e.h"
#include "support/messages.h"
#include "support/plain_containers.h"

namespace kestrax::test {
namespace {

const std::string kUnknown =
    ": unknown switch (kestrax /LIST shows the formats, --help the switches)\n";

TEST(UnknownSwitch, TheNearestSwitchOrOption) {
  struct Case {
    const char* word;
    const char* nearest;
  } cases[] = {
      {"-vew", "-VIEW"},   {"/veiw", "/VIEW"},  {"-chek", "-CHECK"},
      {"-lst", "-LIST"},   {"-idpk", "-IDPAK"}, {"-crate=New.grp", "-CREATE=New.grp"},
      {"-VIEW=", "-VIEW"}, {"-help", "--help"}, {"-directory=out", "--directory=out"},
      {"-xyzzy", ""},      {"-q", ""},          {"-grpxyz", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(nearest_switch(c.word), c.nearest) << c.word;
}

TEST(UnknownSwitch, IsNamedAsOneAndTheParserStillReadsIt) {
  ScratchDir dir;
  write_file(dir / "C.GRP", build_plain_container("GRP", {{"A", "a"}}));
  std::filesystem::create_directory(dir / "out");
  // The parser takes the word for the container, as ever: it cannot be opened.
  Result r = run_kestrax(dir.path(), {"-vew", "C.GRP"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kCantOpen);
  EXPECT_EQ(r.console, "kestrax: -vew" + kUnknown + "kestrax: -vew: did you mean -VIEW?\n" +
                           "kestrax: C.GRP is ignored: the unknown switch -vew is taken for the "
                           "container\n");
  // After the container it changes nothing but the diagnosis.
  r = run_kestrax(dir / "out", {"../C.GRP", "/xyzzy"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHit + "\r\nA" + summary(1));
  EXPECT_EQ(r.console, "kestrax: /xyzzy" + kUnknown);
  // Paths and names of files are no switches, whatever they begin with.
  write_file(dir / "-vew", build_plain_container("GRP", {{"B", "b"}}));
  r = run_kestrax(dir.path(), {"/view", "-vew"});
  EXPECT_EQ(r.out, kHit + "  00000020 00000001 B\r\n");
  EXPECT_EQ(r.console, "");
  for (std::string path : {dir / "missing.grp", std::string("-missing.grp")}) {
    r = run_kestrax(dir.path(), {path});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.console, "kestrax: " + path + ": No such file or directory\n");
  }
  // Which of several containers a mistyped switch was meant for is not known: none is read.
  std::filesystem::remove(dir / "out/A");
  r = run_kestrax(dir / "out", {"../C.GRP", "-veiw", "../-vew"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.console, "kestrax: -veiw" + kUnknown + "kestrax: -veiw: did you mean -VIEW?\n" +
                           "kestrax: no container is read while a switch is unknown\n");
  EXPECT_TRUE(list_files(dir / "out").empty());
}

// Two GRP containers and one that is not a container of any format.
struct Three {
  Three() {
    write_file(dir / "A.GRP", build_plain_container("GRP", {{"ONE", "1"}, {"TWO", "22"}}));
    write_file(dir / "B.GRP", build_plain_container("GRP", {{"THREE", "333"}}));
    write_file(dir / "JUNK.BIN", std::string(300, 'j'));
    std::filesystem::create_directory(dir / "out");
  }
  ScratchDir dir;
};

TEST(SeveralContainers, EachIsExtractedInTurnWithItsOwnLog) {
  Three t;
  Result r = run_kestrax(t.dir.path(), {"A.GRP", "--directory", "out", "B.GRP"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "A.GRP:\r\n" + kHit + "\r\nONE\r\nTWO" + summary(2) + "\r\n\r\nB.GRP:\r\n" +
                       kHit + "\r\nTHREE" + summary(1));
  EXPECT_EQ(list_files(t.dir / "out"), (std::vector<std::string>{"ONE", "THREE", "TWO"}));
  EXPECT_EQ(read_file(t.dir / "out/THREE"), "333");
  // The exit code is the highest of the containers'; one that fails does not stop the rest.
  // A forced format holds for each.
  r = run_kestrax(t.dir.path(), {"-GRP", "JUNK.BIN", "MISSING", "B.GRP", "--directory=out"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "JUNK.BIN:\r\n" + kHit + kNotRecognized + "\r\n\r\nMISSING:\r\n" + kCantOpen +
                       "\r\n\r\nB.GRP:\r\n" + kHit + "\r\nTHREE" + kCantCreate + summary(0, 1));
  EXPECT_EQ(read_file(t.dir / "out/THREE"), "333");
}

TEST(SeveralContainers, CheckViewAndTheListingsForScripts) {
  Three t;
  const std::string grp = "GRP\t AC GRP-files (Blood,DukeNukem3D,RedneckRampage...)";
  Result r = run_kestrax(t.dir.path(), {"/check", "A.GRP", "JUNK.BIN", "B.GRP"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "A.GRP:\r\n" + kHit + grp + "\r\n\r\nJUNK.BIN:\r\n" + kHit + kNotRecognized +
                       "\r\n\r\nB.GRP:\r\n" + kHit + grp);
  r = run_kestrax(t.dir.path(), {"-view=d", "A.GRP", "B.GRP"});
  EXPECT_EQ(r.out, "A.GRP:\r\n" + kHit + "             48             1 ONE\r\n" +
                       "             49             2 TWO\r\n\r\nB.GRP:\r\n" + kHit +
                       "             32             3 THREE\r\n");
  // JSON: one array of the records of every container, each naming its container.
  r = run_kestrax(t.dir.path(), {"--list=json", "A.GRP", "MISSING", "B.GRP"});
  EXPECT_EQ(r.code, 4);
  nlohmann::json listing = nlohmann::json::parse(r.out);
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing[0]["container"], "A.GRP");
  EXPECT_EQ(listing[1]["name"], "TWO");
  EXPECT_EQ(listing[2]["container"], "B.GRP");
  EXPECT_EQ(listing[2]["name"], "THREE");
  EXPECT_EQ(listing[2]["offset"], 32);
  // TSV: with several containers, each record begins with its container's name.
  r = run_kestrax(t.dir.path(), {"--list=tsv", "A.GRP", "B.GRP"});
  EXPECT_EQ(r.out,
            "A.GRP\tONE\t48\t1\t\tstored\nA.GRP\tTWO\t49\t2\t\tstored\n"
            "B.GRP\tTHREE\t32\t3\t\tstored\n");
  EXPECT_TRUE(list_files(t.dir / "out").empty());
}

TEST(Selection, ThatMatchesNothingIsToldAndEndsWithCode9) {
  Three t;
  Result r = run_kestrax(t.dir / "out", {"../A.GRP", "--include=*.wav"});
  EXPECT_EQ(r.code, 9);
  EXPECT_EQ(r.out, kHit);
  EXPECT_EQ(r.console, "kestrax: ../A.GRP: no stored file matches the selection\n");
  r = run_kestrax(t.dir / "out", {"/view", "../A.GRP", "--exclude=*"});
  EXPECT_EQ(r.code, 9);
  EXPECT_EQ(r.console, "kestrax: ../A.GRP: no stored file matches the selection\n");
  // A file that matched counts even where it exists already and is passed over.
  r = run_kestrax(t.dir / "out", {"../B.GRP", "../A.GRP", "--include=THREE", "--skip-existing"});
  EXPECT_EQ(r.code, 9);
  EXPECT_EQ(r.console, "kestrax: ../A.GRP: no stored file matches the selection\n");
  r = run_kestrax(t.dir / "out", {"../B.GRP", "--include=THREE", "--skip-existing"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.console, "");
  // A run that cannot read the container says nothing about the selection.
  r = run_kestrax(t.dir / "out", {"../JUNK.BIN", "--include=*.wav"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.console, "");
}

TEST(ExistingFiles, TheRunEndsWithOneHintForAllThatWereKept) {
  Three t;
  ASSERT_EQ(run_kestrax(t.dir / "out", {"../A.GRP", "../B.GRP"}).code, 0);
  Result r = run_kestrax(t.dir / "out", {"../A.GRP", "../B.GRP"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.console,
            "kestrax: ONE: exists already\nkestrax: TWO: exists already\n"
            "kestrax: THREE: exists already\nkestrax: 3 files existed already and were kept; "
            "--skip-existing passes over them, --overwrite replaces them\n");
}

// Every long option with a value may have it in the next argument instead of after "=".
TEST(LongOptionValues, MayFollowAfterASpace) {
  Three t;
  struct Case {
    std::vector<std::string> args;
    const char* made;  // a file the run makes, or none for the listing
  } cases[] = {
      {{"--directory", "out", "A.GRP"}, "out/ONE"},
      {{"--include", "T*", "A.GRP"}, "TWO"},
      {{"--exclude", "T*", "A.GRP"}, "ONE"},
      {{"--list", "json", "A.GRP"}, nullptr},
      {{"-CREATE=N.GRP", "/GRP", "--grp-signature", "build", "--directory", "."}, "N.GRP"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> joined;
    for (size_t i = 0; i < c.args.size(); ++i) {
      bool option = c.args[i].starts_with("--");
      joined.push_back(option ? c.args[i] + "=" + c.args[i + 1] : c.args[i]);
      if (option) ++i;
    }
    ScratchDir spaced, equals;
    std::filesystem::copy(t.dir.path(), spaced.path(), std::filesystem::copy_options::recursive);
    std::filesystem::copy(t.dir.path(), equals.path(), std::filesystem::copy_options::recursive);
    Result a = run_kestrax(spaced.path(), c.args);
    Result b = run_kestrax(equals.path(), joined);
    EXPECT_EQ(a.code, 0) << a.console;
    EXPECT_EQ(a.code, b.code) << c.args[0];
    EXPECT_EQ(a.out, b.out) << c.args[0];
    EXPECT_EQ(list_files(spaced.path()), list_files(equals.path())) << c.args[0];
    if (c.made) {
      EXPECT_TRUE(exists(spaced / c.made)) << c.args[0];
    } else {
      EXPECT_TRUE(a.out.starts_with("[")) << a.out;
    }
  }
  // A missing value is told; another long option is no value.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"A.GRP", "--include"}, {"--list", "--quiet", "A.GRP"}}) {
    Result r = run_kestrax(t.dir.path(), args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.console.find(": needs a value (") != std::string::npos) << r.console;
  }
  Result r = run_kestrax(t.dir.path(), {"--list", "xml", "A.GRP"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.console, "kestrax: --list xml: the listing is tsv or json\n");
}

TEST(SmallerOnes, AnEmptyNameAndAJsonListingOfNothing) {
  Three t;
  Result r = run_kestrax(t.dir.path(), {""});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kCantOpen);
  EXPECT_EQ(r.console, "kestrax: empty file name\n");
  // A container that cannot be opened or is not recognised leaves standard output empty.
  for (const char* name : {"MISSING", "JUNK.BIN"}) {
    r = run_kestrax(t.dir.path(), {"--list=json", name});
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.out, "") << name;
  }
  // A container without files is an empty array.
  write_file(t.dir / "EMPTY.GRP", build_plain_container("GRP", {}));
  r = run_kestrax(t.dir.path(), {"--list=json", "EMPTY.GRP"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "[]\n");
  r = run_kestrax(t.dir.path(), {"--list=json", "A.GRP"});
  nlohmann::json listing = nlohmann::json::parse(r.out);
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0]["kestrax_list_version"], 1);
  EXPECT_EQ(listing[0]["format"], "GRP");
  EXPECT_EQ(listing[0]["container"], "A.GRP");
}

// Sparse files: a GRP of them would pass 4 GiB, and one of them alone its 32-bit size.
TEST(SmallerOnes, ACreateTooLargeForItsFormatMakesNoFile) {
  struct Case {
    std::vector<uint64_t> sizes;
  } cases[] = {{{3ull << 30, 1ull << 30}}, {{5ull << 30}}};
  for (const Case& c : cases) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "in");
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      std::string name = dir / ("in/F" + std::to_string(i));
      write_file(name, "");
      std::filesystem::resize_file(name, c.sizes[i]);
    }
    Result r = run_kestrax(dir.path(), {"-CREATE=Big.grp", "/GRP", "--directory=in"});
    EXPECT_EQ(r.code, 4);
    // Standard error may also have the console's count of files.
    EXPECT_NE(r.console.find("kestrax: Big.grp: too large for the GRP format (at most 4 GiB)\n"),
              std::string::npos)
        << r.console;
    EXPECT_FALSE(exists(dir / "Big.grp"));
  }
}

}  // namespace
}  // namespace kestrax::test
