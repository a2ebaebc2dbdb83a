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
// A dialog template of a module's RT_DIALOG resource, or in memory (read as far as
// its fields reach); false with the error set when it is missing or broken.
bool LoadTemplate(HINSTANCE inst, LPCWSTR name, DlgTemplate* t);
bool MemoryTemplate(LPCDLGTEMPLATEW p, DlgTemplate* t);
// Runs the modal loop of a dialog made for the top-level window top (disabled
// meanwhile and active again after), then destroys the dialog; its result. ended
// (when given) runs once the loop is over, before anything else happens.
INT_PTR RunModalOwned(HWND dlg, HWND top, const std::function<bool(MSG*)>& pre = nullptr,
                      const std::function<void()>& ended = nullptr);
// A template of the platform's own dialogs (the sheet frame, the file dialogs): in
// the dialog font, of that style, size (dialog units) and title; and a visible child
// control added to one.
DlgTemplate OwnTemplate(DWORD style, short cx, short cy, const std::u16string& title);
void AddItem(DlgTemplate* t, const char16_t* cls, const char16_t* text, DWORD id, DWORD style, short x, short y,
             short cx, short cy);
// The base units of a template's font (the system font's without one), and the font.
SIZE TemplateBaseUnits(const DlgTemplate& t, HFONT* font);
// Rounds a * b / c the way the dialog-unit conversions do.
int MulDivRound(int a, int b, int c);

}  // namespace kl::ui
