// Small control helpers the page files share.
#pragma once

#include <windows.h>

namespace klpage {

inline bool Checked(HWND h, int id) { return IsDlgButtonChecked(h, id) == BST_CHECKED; }
inline void Check(HWND h, int id, bool on) { CheckDlgButton(h, id, on ? BST_CHECKED : BST_UNCHECKED); }
inline void Enable(HWND h, int id, bool on) {
  if (HWND c = GetDlgItem(h, id)) EnableWindow(c, on);
}
// Shown and enabled, or hidden and disabled.
inline void Show(HWND h, int id, bool on) {
  if (HWND c = GetDlgItem(h, id)) {
    ShowWindow(c, on ? SW_SHOW : SW_HIDE);
    EnableWindow(c, on);
  }
}
inline LRESULT Item(HWND h, int id, UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendDlgItemMessageW(h, id, msg, w, l); }
inline int AddItem(HWND h, int id, LPCWSTR text, DWORD data) {
  const int i = static_cast<int>(Item(h, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
  if (i >= 0) Item(h, id, CB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(data));
  return i;
}
// Selects the item with that data; the index, or -1 when none has it.
inline int SelectData(HWND h, int id, DWORD data) {
  const int n = static_cast<int>(Item(h, id, CB_GETCOUNT));
  for (int i = 0; i < n; ++i)
    if (static_cast<DWORD>(Item(h, id, CB_GETITEMDATA, static_cast<WPARAM>(i))) == data) {
      Item(h, id, CB_SETCURSEL, static_cast<WPARAM>(i));
      return i;
    }
  return -1;
}
inline DWORD SelectedData(HWND h, int id, int* index = nullptr) {
  const int i = static_cast<int>(Item(h, id, CB_GETCURSEL));
  if (index) *index = i;
  return i < 0 ? 0 : static_cast<DWORD>(Item(h, id, CB_GETITEMDATA, static_cast<WPARAM>(i)));
}
// One of two radio buttons whose ids are not a range of radio buttons alone.
inline void Radio2(HWND h, int a, int b, bool second) {
  Check(h, a, !second);
  Check(h, b, second);
}

}  // namespace klpage
