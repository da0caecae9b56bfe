// Every text of the program that tests compare output against, written once. Texts that
// only one reader prints belong here too, under their reader's heading, so that a change
// of wording is one edit.
#pragma once

#include <cstdint>
#include <string>

namespace kestrax::test {

// Printed by every run that is not LIST, before the reader or writer starts.
inline const std::string kHit = "Hit ESC to cancel\r\n";

// Fatal exits, in the order of the driver's table.
inline const std::string kCancelled = "\r\nOperation cancelled";
inline const std::string kNotEnoughMemory = "**ERROR** Not enough memory!";
inline const std::string kCantInitDecompression = "Can't initialize decompression system\r\n";
inline const std::string kDecompressionError = "\r\n**ERROR** Decompression error\r\n";
inline const std::string kNotImplemented = "Function for this file type not implemented ";
inline const std::string kNoFilesFound = "No files found ";
inline const std::string kTooManyFiles = "too many files ";
inline const std::string kObjectionable = "Objectionable file format";
inline const std::string kNotRecognized = "**ERROR** File format not recognized ";
inline const std::string kNoSpace = "**ERROR** No space on destination drive ";
inline const std::string kReadError = "**ERROR** Read error ";
inline const std::string kWriteError = "**ERROR** Write error ";
// Also what a file that cannot be created prints after its echoed name.
inline const std::string kCantCreate = " **ERROR** Can't create file ";
inline const std::string kPrematureEnd = "\r\n**ERROR** Premature end of file ";
inline const std::string kCantOpen = "**ERROR** Can't open file ";

// The closing summary: the texts after each counter's value.
inline const std::string kFilesExtracted = " Files extracted.";
inline const std::string kErrorsOccured = " Error(s) occured.";
inline const std::string kLongNames = " non recoverable long file names.";
inline const std::string kNotDecompressable = " not decompressable files.";

// The summary lines of the counters that are not 0, each after CR LF, with "." between
// groups of three digits.
std::string summary(uint32_t extracted, uint32_t errors = 0, uint32_t long_names = 0,
                    uint32_t not_decompressable = 0);

// Collecting files for CREATE.
inline const std::string kSearching = "Searching files... ";
inline const std::string kFound = " found ";
inline const std::string kWriting = "\r\nWriting ";
inline const std::string kAdding = "\r\nAdding";

// FS.
inline const std::string kDirectoryDamaged = "Directory structure damaged?\r\n";

inline const std::string kVersionLine = "KESTRAX v110809-b645\r\n";

inline const std::string kUsage =
    kVersionLine +
    "KESTRAX extracts all files from a containerfile into the current directory.\r\n"
    "\r\n"
    "Syntax:\tKESTRAX [{/|-}switch] [containerfile] [{/|-}switch] [>output.log]\r\n"
    "  or\tKESTRAX {/|-}create{=|:}containerfile {/|-}switch  [>output.log]\r\n"
    "\r\n"
    "Switches:\r\n"
    " LIST\tLists supported formats and their switches\r\n"
    " CHECK\tTest if the format can be handled\r\n"
    " CREATE\tCreate container file (not fully supported; format switch reqd.)\r\n"
    " VIEW[{=|:}D] List files with method, offsets, sizes and names;\r\n"
    "\tD = decimal, default: hex\r\n"
    "\r\n"
    "\r\n"
    "Examples:\r\n"
    " KESTRAX DATA.PAK\t= Extracts all files from DATA.PAK\r\n"
    "\t\t\t  if the format can be detected\r\n"
    " KESTRAX /check FILE.DAT= Shows which format would be used\r\n"
    " KESTRAX DARK.COB -DF\t= Extracts all files from DARK.COB\r\n"
    "\t\t\t  forcing format \"Dark Forces\"\r\n"
    " KESTRAX /cbn file.cbn\t= Same as above, but with other format\r\n"
    " KESTRAX -CREATE=REDNECK.GRP /GRP\r\n"
    "\t\t\t= Creates the containerfile \"REDNECK.GRP\"\r\n"
    "\t\t\t  from all files in the current directory\r\n"
    "\t\t\t  of type \"GRP-Files\"\r\n"
    " KESTRAX -view=d data.pak Lists all files in the container with dec numbers\r\n"
    "\r\n"
    "\r\n"
    "Visit https://kestrax.org/ for many fine tools.\r\n";

}  // namespace kestrax::test
