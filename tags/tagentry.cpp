// The tag-data store module klclabels: its entry point and export table (the
// twelve KLTAG* calls by name and by ordinals 101 to 112).
#include "tagint.h"

namespace {

HINSTANCE gModule = nullptr;

BOOL DllEntryPoint(HINSTANCE hinst, DWORD reason, LPVOID) {
  // The store keeps nothing between calls: the entry point only notes the module.
  if (reason == DLL_PROCESS_ATTACH) gModule = hinst;
  return TRUE;
}

}  // namespace

KL_DLL_ENTRY(DllEntryPoint)

KL_EXPORT_TABLE_BEGIN
KL_EXPORT(KLTAG_ORD_GETSUBID, KLTAGGetSubID)
KL_EXPORT(KLTAG_ORD_GETSUBNAME, KLTAGGetSubName)
KL_EXPORT(KLTAG_ORD_GETSUBSTANCE, KLTAGGetSubstance)
KL_EXPORT(KLTAG_ORD_SUBCHANGE, KLTAGSubChange)
KL_EXPORT(KLTAG_ORD_SUBDELETE, KLTAGSubDelete)
KL_EXPORT(KLTAG_ORD_SUBINSERT, KLTAGSubInsert)
KL_EXPORT(KLTAG_ORD_GETIDFROMNAME, KLTAGGetIDFromName)
KL_EXPORT(KLTAG_ORD_OPENTAG, KLTAGOpenTag)
KL_EXPORT(KLTAG_ORD_CLOSETAG, KLTAGCloseTag)
KL_EXPORT(KLTAG_ORD_GETVERSION, KLTAGGetVersion)
KL_EXPORT(KLTAG_ORD_SETVERSION, KLTAGSetVersion)
KL_EXPORT(KLTAG_ORD_MERGEDAT, KLTAGMergeDat)
KL_EXPORT_TABLE_END
