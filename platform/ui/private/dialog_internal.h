// What the dialog manager keeps per dialog, and the creation of a dialog from a
// template that the dialog functions and the message box share.
#pragma once

#include "dlgtemplate.h"
#include "ui.h"

namespace kl::ui {

struct DialogData {
  HFONT font = nullptr;
  SIZE base{};       // dialog base units: average character width and height
  bool modal = false, ended = false;
  INT_PTR result = 0;
  HWND focusSave = nullptr;  // the control that had the focus when the dialog was left
  WORD defId = 0;            // the default push button (0: IDOK)
};

std::shared_ptr<DialogData> DialogDataOf(HWND h);
// Creates the dialog a template describes (WM_SETFONT, the controls, WM_INITDIALOG
// and its focus); NULL with the error set.
HWND CreateFromTemplate(HINSTANCE inst, const DlgTemplate& t, HWND owner, DLGPROC proc, LPARAM param, bool modal);
// The default push button follows the focus: a focused push button is the default,
// else the dialog's default id is.
void DialogFocusMoved(HWND focus);
// Rounds a * b / c the way the dialog-unit conversions do.
int MulDivRound(int a, int b, int c);

}  // namespace kl::ui
