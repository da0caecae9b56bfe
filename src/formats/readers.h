// The readers and creators of the format registry, named after their switch.
#pragma once

namespace kestrax {

struct Run;

// Plain fixed-entry directories.
void IDPAK(Run& run);
void DFGOB(Run& run);
void GRP(Run& run);
void HR(Run& run);
void DOMINION(Run& run);
void MOTORACE(Run& run);
void MORTYR(Run& run);

// Containers with zlib-compressed files.
void H3LOD(Run& run);
void HF(Run& run);
void HW(Run& run);
void JERICHO(Run& run);
void HPK(Run& run);
void MMORI(Run& run);

// Containers with LZSS-compressed files.
void FO1(Run& run);
void FS(Run& run);
void NANCY(Run& run);

// Creatable resource containers, containers without stored names, CD audio tracks.
void AFIST2(Run& run);
void C3(Run& run);
void DBTS(Run& run);
void SYSSHOCK(Run& run);
void WARCR2(Run& run);
void TOMB3(Run& run);

// Directories of counted-name records.
void NIKOPOL(Run& run);
void REQUITAL(Run& run);
void ZANZA(Run& run);
void PEA(Run& run);
void P78(Run& run);
void STOLPAK(Run& run);
void OMINOUS(Run& run);

// Name tables, terminated names and directory trees.
void NOC(Run& run);
void PATR2(Run& run);
void SS2(Run& run);
void TUROK2(Run& run);
void YRF(Run& run);
void PKR(Run& run);
void SBPAK(Run& run);

// The creators of CREATE, named after their switch (AFIST2 also writes for C3).
namespace writer {
void AFIST2(Run& run);
void DBTS(Run& run);
void GRP(Run& run);
void MORTYR(Run& run);
void TOMB3(Run& run);
void WARCR2(Run& run);
}  // namespace writer

}  // namespace kestrax
