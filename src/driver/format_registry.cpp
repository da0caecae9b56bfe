#include "driver/format_registry.h"

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

const std::array<FormatEntry, kFormatCount>& format_registry() {
  // Row order is the detection order and decides between several format switches.
  // clang-format off
  static constexpr std::array<FormatEntry, kFormatCount> kRegistry = {{
    {"13C", true, "13th Century - Death or Glory, PAK-files", nullptr, nullptr},  // 0
    {"A51", true, "Area 51, DFS+000-files", nullptr, nullptr},  // 1
    {"AFIST2", true, "Armored Fist 2, RES-files", AFIST2, writer::AFIST2},  // 2
    {"AGS", true, "Adventure Game Studio, EXE/0xx-Files", nullptr, nullptr},  // 3
    {"AMERICA", true, "America, RDA-files", nullptr, nullptr},  // 4
    {"ARCH", true, "Monolith-games ARCH?" "?-files", nullptr, nullptr},  // 5
    {"F2BNDL", true, "F.E.A.R. 2: BNDL-/LVBNDL-files", nullptr, nullptr},  // 6
    {"ASCEND", false, "Ascendancy, COB-files", nullptr, nullptr},  // 7
    {"AVP1", true, "Aliens versus Predator 1, FFL-files", nullptr, nullptr},  // 8
    {"AVSD", true, "Angels versus Devils, DAT-files", nullptr, nullptr},  // 9
    {"AZP", true, "7.62: High Calibre, AZP-files", nullptr, nullptr},  // 10
    {"BCKINGS", false, "BC-Kings, MED-file", nullptr, nullptr},  // 11
    {"BF4", true, "Baphomets Fluch 4/Broken Sword, PAK-files", nullptr, nullptr},  // 12
    {"BLDRAYN", true, "BloodRayne, POD-files", nullptr, nullptr},  // 13
    {"BV", true, "Beach Volleyball Online, RAD-files", nullptr, nullptr},  // 14
    {"BZ", false, "Border Zone, RES-files", nullptr, nullptr},  // 15
    {"C3", true, "Comanche 3, RES-files (s. a. AFIST2)", C3, writer::AFIST2},  // 16
    {"COMBWING", true, "Combat Wings, file 'data'", nullptr, nullptr},  // 17
    {"CBN", false, "Dreamstripper (and others?), CBN-files", nullptr, nullptr},  // 18
    {"CMD", false, "Commandos and -Expansion, WARGAME.DIR", nullptr, nullptr},  // 19
    {"COSS", true, "Cossacks, GSx-files", nullptr, nullptr},  // 20
    {"CURSE", true, "Curse: The Eye Of Isis, file GAME.AE", nullptr, nullptr},  // 21
    {"DAIK", true, "Daikatana, PAK-files", nullptr, nullptr},  // 22
    {"DBTS", false, "Die By The Sword, ATD-files", DBTS, writer::DBTS},  // 23
    {"DCP", true, "Wintermute Games, DCP-files", nullptr, nullptr},  // 24
    {"DFGOB", true, "Dark Forces, GOB-files", DFGOB, nullptr},  // 25
    {"DIGPUB", true, "Digital Publishing, EXE-files", nullptr, nullptr},  // 26
    {"DK2", true, "Dungeon Keeper 2, WAD-files", nullptr, nullptr},  // 27
    {"DOA", true, "Dawn Of Aces, TEX/TRN-files", nullptr, nullptr},  // 28
    {"DOMINION", true, "Dominion, RDF-file", DOMINION, nullptr},  // 29
    {"DSA1", true, "Das schwarze Auge, ALF-files", nullptr, nullptr},  // 30
    {"DSA4", true, "Das schwarze Auge: Drakensang, NPK-files", nullptr, nullptr},  // 31
    {"DUNE1", false, "Dune, file DUNE.DAT", nullptr, nullptr},  // 32
    {"DUNEQV", true, "Quorvalindemax Dune, DUN-files", nullptr, nullptr},  // 33
    {"FFEAST", false, "Flesh Feast, MUF-files", nullptr, nullptr},  // 34
    {"FO1", false, "Fallout 1, DAT-files", FO1, nullptr},  // 35
    {"FS", false, "Games by Havok/Cauldron,FS-files", FS, nullptr},  // 36
    {"GIANTS", true, "Giants, GZP-files", nullptr, nullptr},  // 37
    {"GRP", true, "GRP-files (Blood,DukeNukem3D,RedneckRampage...)", GRP, writer::GRP},  // 38
    {"GUT", true, "GUT-files (Soldier, ShadowCompany...)", nullptr, nullptr},  // 39
    {"H2AGG", false, "Heroes of Might and Magic 2, AGG-file", nullptr, nullptr},  // 40
    {"H3SND", false, "Heroes of Might and Magic 3, SND-files", nullptr, nullptr},  // 41
    {"H3VID", false, "Heroes of Might and Magic 3, VID-files", nullptr, nullptr},  // 42
    {"H3LOD", true, "Heroes of Might and Magic 3, LOD-files", H3LOD, nullptr},  // 43
    {"HF", false, "Hellforces, RES-files", HF, nullptr},  // 44
    {"HPK", true, "Haemimont Games, HPK-files", HPK, nullptr},  // 45
    {"HR", true, "Hostage Rescue, PACK.CSA", HR, nullptr},  // 46
    {"HW", true, "Hostile Waters, MNG-files", HW, nullptr},  // 47
    {"IDPAK", true, "ID-Software, PAK-files (Quake,Kingpin,HalfLife...)", IDPAK, nullptr},  // 48
    {"JERICHO", true, "Jericho, .packed-files", JERICHO, nullptr},  // 49
    {"KREED", true, "Kreed, PAK-files", nullptr, nullptr},  // 50
    {"LAB", true, "LucasArts-Games, LAB-files", nullptr, nullptr},  // 51
    {"LB2", true, "Apache Longbow 2, TRE-files", nullptr, nullptr},  // 52
    {"LFD", true, "Lucas-Arts-Games, LFD-files (DarkForces,TieFighter...)", nullptr, nullptr},  // 53
    {"LHOG", false, "Legend: Hand of God, PAK(+DAT)-files", nullptr, nullptr},  // 54
    {"LOA", true, "Light of Altair, MAIN.PAK", nullptr, nullptr},  // 55
    {"MIX", true, "Command & Conquer Renegade, MIX-files", nullptr, nullptr},  // 56
    {"MESSIAH", false, "Messiah, DTA-files (IDX-file must also exist in source location)", nullptr, nullptr},  // 57
    {"MORTYR", true, "Mortyr/Wolfschanze 1944, file MAIN.HAL", MORTYR, writer::MORTYR},  // 58
    {"MOTORACE", false, "Moto Racer, BKF-files", MOTORACE, nullptr},  // 59
    {"MONORES", true, "Monolith Productions, RES-files (Blood2, Rage of Mages...)", nullptr, nullptr},  // 60
    {"MMORI", true, "Memento Mori, RES-files", MMORI, nullptr},  // 61
    {"NAM67", false, "Shellshock NAM67, ASSETS?" "?.DAT-files", nullptr, nullptr},  // 62
    {"NANCY", true, "Nancy Drew Series, DAT-/CIF-files", NANCY, nullptr},  // 63
    {"NASCAR2", false, "Nascar Racing 2, DAT-files", nullptr, nullptr},  // 64
    {"NIKOPOL", true, "Nikopol, O?" "?-files", NIKOPOL, nullptr},  // 65
    {"NOC", true, "Nocturne, POD-files", NOC, nullptr},  // 66
    {"NOC1", false, "Nocturne, POD-file", nullptr, nullptr},  // 67
    {"NVPAK", false, "NecroVisioN, PAK-files", nullptr, nullptr},  // 68
    {"OMINOUS", false, "Ominous Horizon, OMINOUS.GLM", OMINOUS, nullptr},  // 69
    {"OUTWARS", false, "Outwars, FF-files", nullptr, nullptr},  // 70
    {"P78", true, "Paragraph 78, BIN-files", P78, nullptr},  // 71
    {"PATR2", true, "Patrizier 2, CPR-files", PATR2, nullptr},  // 72
    {"PEA", true, "Panzer Elite Action, X-files", PEA, nullptr},  // 73
    {"PFF", true, "NovaLogic, PFF-files (DeltaForce, F16...)", nullptr, nullptr},  // 74
    {"PKPAK", false, "Painkiller, PAK-files", nullptr, nullptr},  // 75
    {"POSTAL", true, "Postal, SAK-files (not complete)", nullptr, nullptr},  // 76
    {"PRIV", false, "Privateer 1, TRE-files", nullptr, nullptr},  // 77
    {"POD", false, "Terminal Velocity, POD-files", nullptr, nullptr},  // 78
    {"OFP", false, "Operation Flashpoint, PBO-files", nullptr, nullptr},  // 79
    {"RAMP", false, "Rampage, BSA-file", nullptr, nullptr},  // 80
    {"REDFACT", true, "Red Faction, VPP-files", nullptr, nullptr},  // 81
    {"REQUITAL", false, "Requital, RES-files", REQUITAL, nullptr},  // 82
    {"SBPAK", true, "Helldorado, PAK-files", SBPAK, nullptr},  // 83
    {"SC2K", false, "Sim City 2000, SC2000.DAT", nullptr, nullptr},  // 84
    {"SMA", true, "LESTA Studio Games, SMA-files", nullptr, nullptr},  // 85
    {"SS2", true, "Secret Service 2, CHR-/SS-files", SS2, nullptr},  // 86
    {"SIN", true, "SIN 1, PAK-files", nullptr, nullptr},  // 87
    {"SLAK", true, "Starship Troopers, SLAK-files", nullptr, nullptr},  // 88
    {"STHE", false, "Star Trek Hidden Evil, FF-files", nullptr, nullptr},  // 89
    {"SYSSHOCK", true, "SystemShock 1, RES-files", SYSSHOCK, nullptr},  // 90
    {"STOLBCB", false, "Stolen, BCB-files", nullptr, nullptr},  // 91
    {"STOLPAK", true, "Stolen, PAK-files", STOLPAK, nullptr},  // 92
    {"TANK", true, "Gas Powered Games \"Tank\" container, *MAP/*RES-files", nullptr, nullptr},  // 93
    {"TOMB3", false, "Tomb Raider 3, CDAUDIO.WAD", TOMB3, writer::TOMB3},  // 94
    {"TUROK2", false, "Turok 2, 11K/11C-files", TUROK2, nullptr},  // 95
    {"VBF", true, "Chronicles of Mystery: The Scorpio Ritual, VBF-files", nullptr, nullptr},  // 96
    {"VFS", true, "Death To Spies, VFS-files", nullptr, nullptr},  // 97
    {"WARCR2", true, "Warcraft II (incl. expansion-CD)", WARCR2, writer::WARCR2},  // 98
    {"WOLF2", true, "Wolfenstein 2, MPK-/SPK-files", nullptr, nullptr},  // 99
    {"WRS", true, "3D-Gamestudio (e.g. Baggersimulator), WRS-files", nullptr, nullptr},  // 100
    {"PKR", true, "X2-Wolverine/Spiderman/PRO-BMX, PKR-files (BZIP2+WAVPACK reqd.)", PKR, nullptr},  // 101
    {"WW2F", true, "World War 2 Fighters, SQ?-files", nullptr, nullptr},  // 102
    {"YRF", true, "Yager, YRF-files", YRF, nullptr},  // 103
    {"ZANZA", false, "Zanzarah, DATA_0.PAK", ZANZA, nullptr},  // 104
  }};
  // clang-format on
  return kRegistry;
}

bool print_format_line(Run& run, int row) {
  if (row < 0 || row >= kFormatCount) return false;
  const FormatEntry& e = format_registry()[row];
  std::string& line = run.scratch_line;
  line.assign(e.switch_name);
  if (e.switch_name.size() < 8) line += '\t';
  line += ' ';
  line += e.automatic ? 'A' : '-';
  line += e.creatable() ? 'C' : '-';
  line += ' ';
  line += e.description;
  run.out(line);
  return true;
}

void print_format_list(Run& run) {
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
  for (int row = 0; row < kFormatCount; ++row) {
    print_format_line(run, row);
    run.out("\r\n");
  }
}

}  // namespace kestrax
