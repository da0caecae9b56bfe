/*
 * Holds the table of container formats and prints it as the list that the LIST switch asks for.
 * The table is one constant array, built at compile time and handed out by reference, so the
 * driver and the list work on the same rows. A row is known by its index, which the driver passes
 * to the command line tokens, to the forced reader and to the walk ahead. For the list,
 * print_format_list writes the heading and the line ends, and print_format_line the text between
 * them.
 */
#include "driver/format_registry.h"

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

const std::array<FormatEntry, kFormatCount>& format_registry() {
  // Row order is the detection order and decides between several format switches.
  // clang-format off
  static constexpr std::array<FormatEntry, kFormatCount> kRegistry = {{
    {"13C", true, "13th Century - Death or Glory, PAK-files", _13C, nullptr, std::string_view("PACK", 4), 0},  // 0
    {"A51", true, "Area 51, DFS+000-files", A51, nullptr, std::string_view("SFDX\003\000\000\000", 8), 0},  // 1
    {"AFIST2", true, "Armored Fist 2, RES-files", AFIST2, writer::AFIST2, std::string_view("RESOURCE1\015\012\032", 12), 0},  // 2
    {"AGS", true, "Adventure Game Studio, EXE/0xx-Files", AGS, nullptr},  // 3
    {"AMERICA", true, "America, RDA-files", AMERICA, nullptr, std::string_view("RDAR", 4), 0},  // 4
    {"ARCH", true, "Monolith-games ARCH?" "?-files", ARCH, nullptr, std::string_view("LTAR\003\000\000\000", 8), 0},  // 5
    {"F2BNDL", true, "F.E.A.R. 2: BNDL-/LVBNDL-files", F2BNDL, nullptr},  // 6
    {"ASCEND", false, "Ascendancy, COB-files", ASCEND, nullptr},  // 7
    {"AVP1", true, "Aliens versus Predator 1, FFL-files", AVP1, nullptr, std::string_view("RFFL", 4), 0},  // 8
    {"AVSD", true, "Angels versus Devils, DAT-files", AVSD, nullptr, std::string_view("TADE", 4), 0},  // 9
    {"AZP", true, "7.62: High Calibre, AZP-files", AZP, nullptr, std::string_view("AZP\001", 4), 0},  // 10
    {"BCKINGS", false, "BC-Kings, MED-file", BCKINGS, nullptr},  // 11
    {"BF4", true, "Baphomets Fluch 4/Broken Sword, PAK-files", BF4, nullptr, std::string_view("EmPackFi", 8), 0},  // 12
    {"BLDRAYN", true, "BloodRayne, POD-files", BLDRAYN, nullptr, std::string_view("POD3", 4), 0},  // 13
    {"BV", true, "Beach Volleyball Online, RAD-files", BV, nullptr, std::string_view("SFILESYSTEM\000", 12), 0},  // 14
    {"BZ", false, "Border Zone, RES-files", BZ, nullptr},  // 15
    {"C3", true, "Comanche 3, RES-files (s. a. AFIST2)", C3, writer::AFIST2, std::string_view("RESOURCE2xxx", 12), 0},  // 16
    {"COMBWING", true, "Combat Wings, file 'data'", COMBWING, nullptr, std::string_view("DPK4", 4), 0},  // 17
    {"CBN", false, "Dreamstripper (and others?), CBN-files", CBN, nullptr},  // 18
    {"CMD", false, "Commandos and -Expansion, WARGAME.DIR", CMD, nullptr},  // 19
    {"COSS", true, "Cossacks, GSx-files", COSS, nullptr, std::string_view("GSCfmt", 6), 0},  // 20
    {"CURSE", true, "Curse: The Eye Of Isis, file GAME.AE", CURSE, nullptr},  // 21
    {"DAIK", true, "Daikatana, PAK-files", DAIK, nullptr, std::string_view("PACK", 4), 0},  // 22
    {"DBTS", false, "Die By The Sword, ATD-files", DBTS, writer::DBTS},  // 23
    {"DCP", true, "Wintermute Games, DCP-files", DCP, nullptr, std::string_view("\336\255\300\336JUNK", 8), 0},  // 24
    {"DFGOB", true, "Dark Forces, GOB-files", DFGOB, nullptr, std::string_view("GOB\012", 4), 0},  // 25
    {"DIGPUB", true, "Digital Publishing, EXE-files", DIGPUB, nullptr, std::string_view("MZ", 2), 0},  // 26
    {"DK2", true, "Dungeon Keeper 2, WAD-files", DK2, nullptr, std::string_view("DWFB\002\000\000\000", 8), 0},  // 27
    {"DOA", true, "Dawn Of Aces, TEX/TRN-files", DOA, nullptr},  // 28
    {"DOMINION", true, "Dominion, RDF-file", DOMINION, nullptr, std::string_view("Resource Data File \376 Copyright (c) 1997 Ion Storm, Ltd.\012\000\000\000\000\000\000\000\000", 64), 0},  // 29
    {"DSA1", true, "Das schwarze Auge, ALF-files", DSA1, nullptr, std::string_view("ALF ", 4), 0},  // 30
    {"DSA4", true, "Das schwarze Auge: Drakensang, NPK-files", DSA4, nullptr},  // 31
    {"DUNE1", false, "Dune, file DUNE.DAT", DUNE1, nullptr},  // 32
    {"DUNEQV", true, "Quorvalindemax Dune, DUN-files", DUNEQV, nullptr, std::string_view("r\020\352\364", 4), 0},  // 33
    {"FFEAST", false, "Flesh Feast, MUF-files", FFEAST, nullptr},  // 34
    {"FO1", false, "Fallout 1, DAT-files", FO1, nullptr},  // 35
    {"FS", false, "Games by Havok/Cauldron,FS-files", FS, nullptr},  // 36
    {"GIANTS", true, "Giants, GZP-files", GIANTS, nullptr, std::string_view("\001\361\010f", 4), 0},  // 37
    {"GRP", true, "GRP-files (Blood,DukeNukem3D,RedneckRampage...)", GRP, writer::GRP},  // 38
    {"GUT", true, "GUT-files (Soldier, ShadowCompany...)", GUT, nullptr},  // 39
    {"H2AGG", false, "Heroes of Might and Magic 2, AGG-file", H2AGG, nullptr},  // 40
    {"H3SND", false, "Heroes of Might and Magic 3, SND-files", H3SND, nullptr},  // 41
    {"H3VID", false, "Heroes of Might and Magic 3, VID-files", H3VID, nullptr},  // 42
    {"H3LOD", true, "Heroes of Might and Magic 3, LOD-files", H3LOD, nullptr, std::string_view("LOD\000", 4), 0},  // 43
    {"HF", false, "Hellforces, RES-files", HF, nullptr},  // 44
    {"HPK", true, "Haemimont Games, HPK-files", HPK, nullptr},  // 45
    {"HR", true, "Hostage Rescue, PACK.CSA", HR, nullptr, std::string_view("GEEK\000\001\000\000", 8), 0},  // 46
    {"HW", true, "Hostile Waters, MNG-files", HW, nullptr, std::string_view("ZGWH", 4), 0},  // 47
    {"IDPAK", true, "ID-Software, PAK-files (Quake,Kingpin,HalfLife...)", IDPAK, nullptr, std::string_view("PACK", 4), 0},  // 48
    {"JERICHO", true, "Jericho, .packed-files", JERICHO, nullptr, std::string_view("BFPK", 4), 0},  // 49
    {"KREED", true, "Kreed, PAK-files", KREED, nullptr, std::string_view("PAK ", 4), 0},  // 50
    {"LAB", true, "LucasArts-Games, LAB-files", LAB, nullptr, std::string_view("LABN", 4), 0},  // 51
    {"LB2", true, "Apache Longbow 2, TRE-files", LB2, nullptr, std::string_view("SKNKTREE010A", 12), 0},  // 52
    {"LFD", true, "Lucas-Arts-Games, LFD-files (DarkForces,TieFighter...)", LFD, nullptr, std::string_view("RMAPresource", 12), 0},  // 53
    {"LHOG", false, "Legend: Hand of God, PAK(+DAT)-files", LHOG, nullptr},  // 54
    {"LOA", true, "Light of Altair, MAIN.PAK", LOA, nullptr, std::string_view("PackFile\000", 9), 4},  // 55
    {"MIX", true, "Command & Conquer Renegade, MIX-files", MIX, nullptr, std::string_view("MIX1", 4), 0},  // 56
    {"MESSIAH", false, "Messiah, DTA-files (IDX-file must also exist in source location)", MESSIAH, nullptr},  // 57
    {"MORTYR", true, "Mortyr/Wolfschanze 1944, file MAIN.HAL", MORTYR, writer::MORTYR, std::string_view("APUK", 4), 0},  // 58
    {"MOTORACE", false, "Moto Racer, BKF-files", MOTORACE, nullptr},  // 59
    {"MONORES", true, "Monolith Productions, RES-files (Blood2, Rage of Mages...)", MONORES, nullptr, std::string_view("&YA1", 4), 0},  // 60
    {"MMORI", true, "Memento Mori, RES-files", MMORI, nullptr},  // 61
    {"NAM67", false, "Shellshock NAM67, ASSETS?" "?.DAT-files", NAM67, nullptr},  // 62
    {"NANCY", true, "Nancy Drew Series, DAT-/CIF-files", NANCY, nullptr, std::string_view("CIF ", 4), 0},  // 63
    {"NASCAR2", false, "Nascar Racing 2, DAT-files", NASCAR2, nullptr},  // 64
    {"NIKOPOL", true, "Nikopol, O?" "?-files", NIKOPOL, nullptr, std::string_view("PAK ", 4), 0},  // 65
    {"NOC", true, "Nocturne, POD-files", NOC, nullptr, std::string_view("POD2", 4), 0},  // 66
    {"NOC1", false, "Nocturne, POD-file", NOC1, nullptr},  // 67
    {"NVPAK", false, "NecroVisioN, PAK-files", NVPAK, nullptr},  // 68
    {"OMINOUS", false, "Ominous Horizon, OMINOUS.GLM", OMINOUS, nullptr},  // 69
    {"OUTWARS", false, "Outwars, FF-files", OUTWARS, nullptr},  // 70
    {"P78", true, "Paragraph 78, BIN-files", P78, nullptr, std::string_view("DBLD1113", 8), 0},  // 71
    {"PATR2", true, "Patrizier 2, CPR-files", PATR2, nullptr, std::string_view("ASCARON_ARCHIVE V0.9", 20), 0},  // 72
    {"PEA", true, "Panzer Elite Action, X-files", PEA, nullptr, std::string_view("xp10", 4), 0},  // 73
    {"PFF", true, "NovaLogic, PFF-files (DeltaForce, F16...)", PFF, nullptr, std::string_view("PFF", 3), 4},  // 74
    {"PKPAK", false, "Painkiller, PAK-files", PKPAK, nullptr},  // 75
    {"POSTAL", true, "Postal, SAK-files (not complete)", POSTAL, nullptr, std::string_view("SAK \001\000\000\000", 8), 0},  // 76
    {"PRIV", false, "Privateer 1, TRE-files", PRIV, nullptr},  // 77
    {"POD", false, "Terminal Velocity, POD-files", POD, nullptr},  // 78
    {"OFP", false, "Operation Flashpoint, PBO-files", OFP, nullptr},  // 79
    {"RAMP", false, "Rampage, BSA-file", RAMP, nullptr},  // 80
    {"REDFACT", true, "Red Faction, VPP-files", REDFACT, nullptr, std::string_view("\316\012\211Q", 4), 0},  // 81
    {"REQUITAL", false, "Requital, RES-files", REQUITAL, nullptr},  // 82
    {"SBPAK", true, "Helldorado, PAK-files", SBPAK, nullptr, std::string_view("SBPAK V 1.0\015\012\000\000\000", 16), 0},  // 83
    {"SC2K", false, "Sim City 2000, SC2000.DAT", SC2K, nullptr},  // 84
    {"SMA", true, "LESTA Studio Games, SMA-files", SMA, nullptr, std::string_view("SMA\002\000", 5), 0},  // 85
    {"SS2", true, "Secret Service 2, CHR-/SS-files", SS2, nullptr, std::string_view("BIGF", 4), 0},  // 86
    {"SIN", true, "SIN 1, PAK-files", SIN, nullptr, std::string_view("SPAK", 4), 0},  // 87
    {"SLAK", true, "Starship Troopers, SLAK-files", SLAK, nullptr, std::string_view("SlackPackFile  \000", 16), 0},  // 88
    {"STHE", false, "Star Trek Hidden Evil, FF-files", STHE, nullptr},  // 89
    {"SYSSHOCK", true, "SystemShock 1, RES-files", SYSSHOCK, nullptr, std::string_view("LG Res File v2\015\012", 16), 0},  // 90
    {"STOLBCB", false, "Stolen, BCB-files", STOLBCB, nullptr},  // 91
    {"STOLPAK", true, "Stolen, PAK-files", STOLPAK, nullptr, std::string_view("BBPKd\000\000\000", 8), 0},  // 92
    {"TANK", true, "Gas Powered Games \"Tank\" container, *MAP/*RES-files", TANK, nullptr},  // 93
    {"TOMB3", false, "Tomb Raider 3, CDAUDIO.WAD", TOMB3, writer::TOMB3},  // 94
    {"TUROK2", false, "Turok 2, 11K/11C-files", TUROK2, nullptr},  // 95
    {"VBF", true, "Chronicles of Mystery: The Scorpio Ritual, VBF-files", VBF, nullptr},  // 96
    {"VFS", true, "Death To Spies, VFS-files", VFS, nullptr},  // 97
    {"WARCR2", true, "Warcraft II (incl. expansion-CD)", WARCR2, writer::WARCR2},  // 98
    {"WOLF2", true, "Wolfenstein 2, MPK-/SPK-files", WOLF2, nullptr},  // 99
    {"WRS", true, "3D-Gamestudio (e.g. Baggersimulator), WRS-files", WRS, nullptr},  // 100
    {"PKR", true, "X2-Wolverine/Spiderman/PRO-BMX, PKR-files (BZIP2+WAVPACK reqd.)", PKR, nullptr, std::string_view("PKR3", 4), 0},  // 101
    {"WW2F", true, "World War 2 Fighters, SQ?-files", WW2F, nullptr},  // 102
    {"YRF", true, "Yager, YRF-files", YRF, nullptr, std::string_view("YRSFW", 5), 0},  // 103
    {"ZANZA", false, "Zanzarah, DATA_0.PAK", ZANZA, nullptr},  // 104
  }};
  // clang-format on
  return kRegistry;
}

// Builds the text of one row and writes it with a single call, without a line end, which is left
// to the caller. Returns false, with nothing written, when the row is not in the table. Row 38
// gives "GRP", a tab, a space, "AC", a space and the description.
bool print_format_line(Run& run, int row) {
  // The row is a signed int used as an array index, so both ends need the test: -1, the driver's
  // value for a walk ahead without a forced format, would read before the first row, and
  // kFormatCount one past the last.
  if (row < 0 || row >= kFormatCount) return false;
  const FormatEntry& e = format_registry()[row];
  // This buffer belongs to the run and also serves the name echo in create_output. Its old text is
  // replaced here, and the finished line lasts only until the next user.
  std::string& line = run.scratch_line;
  line.assign(e.switch_name);
  // Keeps the flags in one column, given tab stops every 8 characters. "13C" is 3 long, so the tab
  // moves to column 8 and the space below to column 9; "SYSSHOCK" is 8 long and reaches column 9
  // by the space alone. A tab after it would jump on to column 16.
  if (e.switch_name.size() < 8) line += '\t';
  line += ' ';
  // A missing flag prints as "-" so that the description starts in the same column on each line:
  // KREED shows "A-" and DBTS "-C". The automatic flag only informs: run_forced takes a row
  // whether it is set or not.
  line += e.automatic ? 'A' : '-';
  // Rows without a writer hold nullptr as their creator, and run_creator tests for that before it
  // makes the call. Rows 2 and 16 share one writer.
  line += e.creatable() ? 'C' : '-';
  line += ' ';
  line += e.description;
  run.out(line);
  return true;
}

// Writes the heading and then the rows in table order, so of two format switches the one listed
// first is the one that wins. The driver calls it before it looks at containers or unknown
// switches, and returns 0; that becomes 4 if standard output did not take the whole text.
void print_format_list(Run& run) {
  // The legend has to agree with print_format_line: the letters A and C, in that order, and the
  // columns switch, flags, description. The adjacent literals join into one string, so the heading
  // goes out in a single call.
  run.out(
      "List of supported formats\r\n"
      "\r\n"
      "Flags (informational only):\r\n"
      "\tA: Format can be detected automatically, <switch> is not necessary,\r\n"
      "\t    else <switch> MUST be given\r\n"
      "\tC: Container file can be created\r\n"
      "\r\n"
      "Switch, Flags, Description:\r\n"
      "\r\n");
  // The loop stays within the table, so the range test in print_format_line cannot fail and its
  // result is dropped.
  for (int row = 0; row < kFormatCount; ++row) {
    print_format_line(run, row);
    // Ends the line that print_format_line left open; the last row gets it too, so the list
    // finishes with a complete line.
    run.out("\r\n");
  }
}

}  // namespace kestrax
