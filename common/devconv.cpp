// Devmode conversion and merging: CheckDevmodeVersion, ConvertDevmode,
// GetValidPrivateSize, KLMergeDevmode, MergeOldDevmode, MergeFrom100to110.
#include "devconv.h"

#include <cstddef>

#include "klstr.h"

namespace {

// Every devmode is read through the 2-byte aligned type: a DEVMODEW* may point into
// a PrivateDevmode.
using Dm = const KLDEVMODEW2*;
using DmOut = KLDEVMODEW2*;

const BYTE* Bytes(Dm pdm) { return reinterpret_cast<const BYTE*>(pdm); }
BYTE* Bytes(DmOut pdm) { return reinterpret_cast<BYTE*>(pdm); }

// The current sizes and versions.
void Stamp(PrivateDevmode* pdm) {
  pdm->dm.dmSize = KLDM_PUBLIC_SIZE;
  pdm->dm.dmDriverExtra = KLDM_PRIVATE_SIZE;
  pdm->dm.dmSpecVersion = KLDM_SPEC_VERSION;
  pdm->dm.dmDriverVersion = KLDM_DRIVER_VERSION;
}

// dmFields, or 0 when the public part is too short to hold it.
DWORD FieldsOf(Dm pdm) {
  return pdm->dmSize >= offsetof(DEVMODEW, dmFields) + sizeof(DWORD) ? pdm->dmFields : 0;
}

// One public field KLMergeDevmode takes: its dmFields bits and the dmSize that must
// cover it (the end of the field, or of the pair for width and length).
struct PublicField {
  DWORD bits;
  WORD minSize;
  WORD offset;
  WORD size;
};
constexpr PublicField kPublicFields[] = {
    {DM_ORIENTATION, 78, offsetof(DEVMODEW, dmOrientation), 2},
    {DM_PAPERSIZE, 80, offsetof(DEVMODEW, dmPaperSize), 2},
    {DM_COPIES, 88, offsetof(DEVMODEW, dmCopies), 2},
    {DM_DEFAULTSOURCE, 90, offsetof(DEVMODEW, dmDefaultSource), 2},
    {DM_COLOR, 94, offsetof(DEVMODEW, dmColor), 2},
    {DM_PAPERWIDTH | DM_PAPERLENGTH, 84, offsetof(DEVMODEW, dmPaperLength), 4},  // length and width
    {DM_DUPLEX, 96, offsetof(DEVMODEW, dmDuplex), 2},
    {DM_COLLATE, 102, offsetof(DEVMODEW, dmCollate), 2},
};

void MergePublicFields(PrivateDevmode* pTarget, Dm pSrc) {
  DWORD fields = FieldsOf(pSrc);
  for (const PublicField& f : kPublicFields) {
    if ((fields & f.bits) && pSrc->dmSize >= f.minSize)
      KLMemcpy(Bytes(KLPublicPart(pTarget)) + f.offset, Bytes(pSrc) + f.offset, f.size);
  }
  // A caller that names its paper by number and not by form name: the target's form
  // name would name the paper in its place (the validation prefers the name).
  if ((fields & DM_PAPERSIZE) && !(fields & DM_FORMNAME)) pTarget->dm.dmFields &= ~DM_FORMNAME;
}

// Copies at most cb bytes of the source's private part from srcOffset on, limited
// to the cbSrcPrivate bytes the source claims.
void CopyPrivate(BYTE* dst, const BYTE* srcPrivate, DWORD cbSrcPrivate, DWORD srcOffset, DWORD cb) {
  if (srcOffset >= cbSrcPrivate) return;
  DWORD avail = cbSrcPrivate - srcOffset;
  KLMemcpy(dst, srcPrivate + srcOffset, cb < avail ? cb : avail);
}

WORD EffectiveVersion(Dm pdm) {
  if (!pdm) return 0;
  switch (pdm->dmSize) {
    case 188: return 0x320;
    case 212: return 0x400;
    case 220: return 0x401;
    default: return pdm->dmSpecVersion;
  }
}

WORD ValidPrivateSize(Dm pdm) {
  if (!pdm) return 0;
  // The private sizes of every driver version so far, largest first.
  static constexpr WORD kKnown[] = {466, 454, 424, 138, 64, 54, 52, 50, 28, 6};
  for (WORD size : kKnown)
    if (pdm->dmDriverExtra >= size) return size;
  return 0;
}

}  // namespace

WORD CheckDevmodeVersion(const DEVMODEW* pDevmode) { return EffectiveVersion(pDevmode); }

LONG ConvertDevmode(const DEVMODEW* pSource, DEVMODEW* pDest) {
  Dm pSrc = pSource;
  DmOut pDst = pDest;
  WORD srcVersion = EffectiveVersion(pSrc);
  WORD dstVersion = EffectiveVersion(pDst);
  if (srcVersion == 0 || dstVersion == 0) return -1;
  WORD dstSize = pDst->dmSize, dstExtra = pDst->dmDriverExtra, dstDriver = pDst->dmDriverVersion;
  WORD srcSize = pSrc->dmSize, srcExtra = pSrc->dmDriverExtra;
  // The private parts are taken before the public copy can touch the size fields.
  const BYTE* srcPrivate = Bytes(pSrc) + srcSize;
  BYTE* dstPrivate = Bytes(pDst) + dstSize;
  WORD cbPublic = srcSize < dstSize ? srcSize : dstSize;
  WORD cbPrivate = srcExtra < dstExtra ? srcExtra : dstExtra;
  KLMemcpy(pDst, pSrc, cbPublic);
  pDst->dmSize = dstSize;
  pDst->dmDriverExtra = dstExtra;
  pDst->dmDriverVersion = dstDriver;
  pDst->dmSpecVersion = dstVersion;
  KLMemcpy(dstPrivate, srcPrivate, cbPrivate);
  return static_cast<LONG>(cbPublic) + cbPrivate;
}

WORD GetValidPrivateSize(const DEVMODEW* pDevmode) { return ValidPrivateSize(pDevmode); }

BOOL KLMergeDevmode(PrivateDevmode* pTarget, const DEVMODEW* pSource, BOOL fPublicOnly) {
  Dm pSrc = pSource;
  if (!pTarget || !pSrc) return 0;
  // The public part has the same layout in every driver version, so a public-only
  // merge takes it field by field whatever the version; only the private part
  // needs converting.
  if (pSrc->dmDriverVersion < KLDM_DRIVER_VERSION && !fPublicOnly) return MergeOldDevmode(pTarget, pSource);
  MergePublicFields(pTarget, pSrc);
  Stamp(pTarget);
  if (!fPublicOnly && pSrc->dmDriverVersion >= KLDM_DRIVER_VERSION) {
    // Never more than the target's private part, nor than the source claims.
    KLMemcpy(&pTarget->priv, Bytes(pSrc) + pSrc->dmSize, GetValidPrivateSize(pSource));
  }
  return 1;
}

BOOL MergeOldDevmode(PrivateDevmode* pTarget, const DEVMODEW* pSource) {
  Dm pSrc = pSource;
  if (pSrc->dmDriverVersion == KLDM_DRIVER_VERSION_100) MergeFrom100to110(pTarget, pSource);
  Stamp(pTarget);
  return 1;
}

void MergeFrom100to110(PrivateDevmode* pTarget, const DEVMODEW* pSource) {
  Dm pSrc = pSource;
  // Offsets in the 0x100 private part (from the end of its public part).
  constexpr DWORD kSamePlace = 354 - KLDM_PUBLIC_SIZE;  // 220..353 kept their place
  constexpr DWORD kOldStamp = 354 - KLDM_PUBLIC_SIZE;
  constexpr DWORD kOldCarried = 640 - KLDM_PUBLIC_SIZE;
  static_assert(sizeof(StampMark) == 640 - 354);

  WORD cbPublic = pSrc->dmSize < KLDM_PUBLIC_SIZE ? pSrc->dmSize : KLDM_PUBLIC_SIZE;
  // A shorter public part of the source leaves the private part where its dmSize
  // says, and the target's public fields beyond it as they were.
  const BYTE* srcPrivate = Bytes(pSrc) + pSrc->dmSize;
  DWORD cbPrivate = pSrc->dmDriverExtra;
  KLMemcpy(KLPublicPart(pTarget), pSrc, cbPublic);
  BYTE* priv = reinterpret_cast<BYTE*>(&pTarget->priv);
  CopyPrivate(priv, srcPrivate, cbPrivate, 0, kSamePlace);
  pTarget->priv.Manual.wEnhanceKind = 0;
  pTarget->priv.Manual.wEnhanceFlags = 0;
  CopyPrivate(reinterpret_cast<BYTE*>(&pTarget->priv.Stamp), srcPrivate, cbPrivate, kOldStamp,
              sizeof(StampMark));
  CopyPrivate(pTarget->priv.Carried1, srcPrivate, cbPrivate, kOldCarried, sizeof pTarget->priv.Carried1);
  pTarget->priv.wPaperKind = 0;
}
