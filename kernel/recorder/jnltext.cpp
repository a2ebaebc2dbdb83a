// Text recording slot of the journal recorder: JnlTextOut. For now a placeholder that
// records nothing, so that the module binds every slot; the text recording (device
// fonts, TrueType substitution, glyph bitmaps through the glyph cache and barcode
// fonts) replaces this file.
#include <windows.h>

#include "jnlprivate.h"

// Slot 10 (the DrvTextOut arguments): resets the text call's substituted-font index
// and writes nothing. TRUE for a valid PDEV.
BOOL JnlTextOut(SURFOBJ* pso, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX) {
  PDEV* pdev = JnlSurfacePDEV(pso);
  if (!pdev) return FALSE;
  JnlPriv(pdev)->ulSubstFont = 0;
  return TRUE;
}
