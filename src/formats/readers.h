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

// zlib-compressed containers.
void COMBWING(Run& run);
void BV(Run& run);
void BZ(Run& run);
void DCP(Run& run);
void AZP(Run& run);
void ARCH(Run& run);

// Adventure Game Studio packfiles.
void AGS(Run& run);
// Fixed-entry directories with rules of their own.
void DOA(Run& run);
void DSA1(Run& run);
void DIGPUB(Run& run);
void NASCAR2(Run& run);
void DUNE1(Run& run);
void H3SND(Run& run);
void H3VID(Run& run);

// Directories with variable-length entries.
void KREED(Run& run);
void LOA(Run& run);
void GIANTS(Run& run);
void FFEAST(Run& run);
void DUNEQV(Run& run);
void GUT(Run& run);
// Fixed-size directory records.
void NOC1(Run& run);
void POD(Run& run);
void PRIV(Run& run);
void SIN(Run& run);
void WW2F(Run& run);
void REDFACT(Run& run);
void RAMP(Run& run);

// Containers with compressed entries.
void PFF(Run& run);
void SLAK(Run& run);
void SMA(Run& run);
void NVPAK(Run& run);
void PKPAK(Run& run);
void WRS(Run& run);
// Plain directory tables. The switch 13C begins with a digit, so its reader has a leading "_".
void _13C(Run& run);
void AVSD(Run& run);
void AVP1(Run& run);
void BF4(Run& run);
void BLDRAYN(Run& run);
void CBN(Run& run);

// Daikatana packfiles.
void DAIK(Run& run);

// Creatable resource containers, containers without stored names, CD audio tracks.
void AFIST2(Run& run);
void C3(Run& run);
void DBTS(Run& run);
void SYSSHOCK(Run& run);
void WARCR2(Run& run);
void TOMB3(Run& run);

// Separate name tables and directories in companion files.
void DK2(Run& run);
void LAB(Run& run);
void LB2(Run& run);
void MIX(Run& run);
void H2AGG(Run& run);
void LHOG(Run& run);
void MESSIAH(Run& run);
void NAM67(Run& run);

// Typed resources and directory trees.
void LFD(Run& run);
void DSA4(Run& run);
void MONORES(Run& run);
// Chunked and block-compressed containers with directory trees.
void TANK(Run& run);
void VFS(Run& run);
void WOLF2(Run& run);

// Directories with implied sizes or positions.
void OUTWARS(Run& run);
void STHE(Run& run);
void SC2K(Run& run);
void POSTAL(Run& run);
void OFP(Run& run);
void VBF(Run& run);
void STOLBCB(Run& run);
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
