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

// Directories with implied sizes, length-prefixed names and coded fields.
void AMERICA(Run& run);
void ASCEND(Run& run);
void BCKINGS(Run& run);
void CURSE(Run& run);
void COSS(Run& run);

// Directory trees, chunk chains and companion data files.
void CMD(Run& run);
void F2BNDL(Run& run);
void A51(Run& run);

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
