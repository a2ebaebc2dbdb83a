// The status window: binding to a printer, dialog set-up, the compact and the full
// layout, the remembered popup place, its commands and its release.
#include "statuswnd.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "app.h"
#include "klwin/wingdi.h"
#include "objmem.h"
#include "profile.h"
#include "regstate.h"
#include "sharetab.h"
#include "tables.h"

namespace monplug {

// "CommonKeyが取得できない！" in code page 932.
const char kNoCommonKeyText[] = "CommonKey\x82\xAA\x8E\xE6\x93\xBE\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x81\x49";

namespace {

// Stands for a place that was never stored. As a coordinate it lies beyond any screen, so
// CompactLayout's range check centres the window without a separate test.
constexpr DWORD kNoPlace = 0x70000000;

// The paper-source and consumable areas and the gauges, hidden in the compact layout.
const int kDetailIds[] = {300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 313, 314, 315, 316,
                          330, 331, 332, 333, 334, 335, 336, 337, 338, 339, 340, 341, 342, 351, 352, 353, 354,
                          360, 361, 363, 364};

}  // namespace

// Gives the driver name of an installed printer. out is emptied first, so the early failures leave
// an empty string.
BOOL DriverNameOf(const char* printer, char* out, DWORD size) {
  out[0] = 0;
  // OpenPrinter takes a null name as the local print server, which has no driver name to give.
  if (!printer || !*printer) return FALSE;
  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(printer), &h, nullptr)) return FALSE;
  DWORD needed = 0;
  // Called without a buffer to learn the size; the failure is expected and needed is what counts.
  GetPrinterA(h, 2, nullptr, 0, &needed);
  BOOL ok = FALSE;
  if (needed) {
    BYTE* info = static_cast<BYTE*>(GlobalAlloc(GPTR, needed));
    if (info && GetPrinterA(h, 2, info, needed, &needed)) {
      const char* name = reinterpret_cast<PRINTER_INFO_2A*>(info)->pDriverName;
      // pDriverName points into the info block, so the name is copied before the block is freed.
      ok = name && CopyText(out, size, name);
    }
    if (info) GlobalFree(info);
  }
  ClosePrinter(h);
  return ok;
}

BEGIN_MESSAGE_MAP(StatusDialog, CDialog)
  ON_WM_TIMER()
  ON_MESSAGE(kNewsMessage, OnChannelNews)
  ON_MESSAGE(kIgnoredMessage, OnIgnored)
  ON_MESSAGE(kRecoveryMessage, OnRecoveryResult)
  ON_WM_MOVE()
  ON_WM_CLOSE()
  ON_WM_DESTROY()
  ON_WM_DRAWITEM()
  ON_WM_PAINT()
  ON_WM_SYSCOMMAND()
  ON_COMMAND(214, Expand)
  ON_COMMAND(215, OpenTroubleHelp)
END_MESSAGE_MAP()

StatusDialog::StatusDialog(CWnd* parent) : CDialog(kStatusTemplate, parent) {}

// Release has normally freed the sound and set it to null already. The gauge pictures are kept
// until here because the gauges draw from them while the window exists.
StatusDialog::~StatusDialog() {
  if (sound) DeleteObject(sound);
  if (repairProcess) CloseHandle(repairProcess);
  // The window that showed them is gone by now.
  if (icon) DestroyIcon(icon);
  // The :: selects the GDI function; the plain DeleteObject above is the counterpart of NewObject.
  for (HBITMAP b : {gaugePicture364, gaugePicture361})
    if (b) ::DeleteObject(b);
}

// Binds the dialog to a printer and runs it. Without a driver key it shows a message and returns
// 2, and no window is created; otherwise the result is DoModal's.
INT_PTR StatusDialog::Run(const char* name, const char* path, const char* sect, const char* ini, int) {
  prnName = name;
  prnPath = path;
  section = sect;
  iniFile = ini;
  byPath = prnName.IsEmpty() ? 1 : 0;
  targetKey[0] = 0;
  // An empty targetKey means that there is no place to remember settings, and the later methods
  // test for that.
  if (FindTargetKey(byPath ? prnPath : prnName, byPath, targetKey) != 0) targetKey[0] = 0;
  // The path is shared by the whole program. It is cleared so that the key of a printer opened
  // earlier cannot pass the check below.
  App().DriverKeyPath[0] = 0;
  char driver[260];
  if (DriverNameOf(prnName, driver, sizeof driver)) SetDriverKeyPath(driver);
  if (!App().DriverKeyPath[0]) {
    CString text, caption;
    LoadStr(1223, text);
    LoadStr(1100, caption);
    ::MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONEXCLAMATION);
    return 2;
  }
  mappingName = "K_PWTS_";
  mappingName += prnName.IsEmpty() ? prnPath.c_str() : prnName.c_str();
  // Names of kernel objects may not contain backslashes beyond a namespace prefix, so
  // "\\server\p1" becomes "K_PWTS_//server/p1".
  mappingName.Replace('\\', '/');
  return DoModal();
}

void StatusDialog::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, 210, picture);
  DDX_Control(pDX, 212, messageEdit);
  // Control 212 is bound twice, as a window and as text, which is why SetMessageText changes both
  // the member and the control.
  DDX_Text(pDX, 212, message);
  DDX_Control(pDX, 214, arrow);
  DDX_Control(pDX, 215, helpButton);
  DDX_Control(pDX, 241, helpLabel);
  DDX_Control(pDX, 216, button216);
  DDX_Control(pDX, 300, sourceButton);
  DDX_Control(pDX, 330, consumableButton);
  // sourceBars[k] belongs to cassette k and has the id 312 + k; index 0 is the source that is
  // shown whatever MaxCaset says.
  for (int i = 0; i < 5; ++i) DDX_Control(pDX, 312 + i, sourceBars[i]);
  for (int i = 0; i < 4; ++i) DDX_Control(pDX, 339 + i, consumableBars[i]);
  DDX_Control(pDX, 361, gauge361);
  DDX_Control(pDX, 364, gauge364);
}

void StatusDialog::LoadStr(UINT id, CString& out) {
  ResString s;
  if (s.Load(id)) out = s.Text();
  else out.Empty();
}

int StatusDialog::ShowBox(UINT textId, UINT type) {
  CString text, caption;
  LoadStr(textId, text);
  LoadStr(1100, caption);
  return MessageBox(text, caption, type);
}

// The member is set along with the control; otherwise the next data exchange towards the window
// would bring back the old text.
void StatusDialog::SetMessageText(const char* text) {
  message = text;
  SetDlgItemText(212, text);
}

// Prepares the window in a fixed order: controls bound, handle published, profile values read,
// then the controls set up from those values, and the poll timer started last so that no tick
// meets a half-built dialog.
BOOL StatusDialog::OnInitDialog() {
  // The base class runs the data exchange that attaches the control members. Nothing below may use
  // them before this.
  CDialog::OnInitDialog();
  // Window handles have 32 significant bits even in 64-bit programs, so the handle fits the
  // table's LONG. Release removes it by this same value.
  sharedSlot = static_cast<LONG>(reinterpret_cast<UINT_PTR>(m_hWnd));
  OpenAndSet(prnName, prnPath, sharedSlot, 1);

  struct {
    const char* key;
    int* value;
    int def;
  } keys[] = {{"MaxCaset", &maxCaset, 3}, {"MaxIC", &maxIC, 2}, {"MaxLight", &maxLight, 0},
              {"PaperNearEnd", &paperNearEnd, 0}, {"Debug", &debug, 0}};
  // A result other than 0 means that the profile gave no usable number, and the default takes its
  // place.
  for (auto& k : keys)
    if (ReadProfileInt(iniFile, section, k.key, k.value) != 0) *k.value = k.def;

  HKEY html = nullptr;
  htmlAssociated = RegOpenKeyExA(HKEY_CLASSES_ROOT, ".HTM", 0, KEY_READ, &html) == ERROR_SUCCESS;
  if (html) RegCloseKey(html);

  sound = NewObject<SoundNotifier>(section.c_str());
  // A notifier without an install directory is dropped at once, so a null pointer is the one sign
  // that there is no sound.
  if (sound && !sound->IsAvailable()) {
    DeleteObject(sound);
    sound = nullptr;
  }

  icon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(621));
  if (icon) {
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  }

  CString caption;
  GetWindowText(caption);
  caption += " : ";
  caption += prnName.IsEmpty() ? prnPath.c_str() : prnName.c_str();
  SetWindowText(caption);

  picture.SetSize(100, 85);
  SetPicture(1);
  CString start;
  LoadStr(2001, start);
  SetMessageText(start);
  ShowTroubleButton(0);

  // A COLORREF holds blue, green and red from the high byte down, so these are black, yellow,
  // magenta and cyan.
  static const COLORREF consumableColours[4] = {0x000000, 0x00FFFF, 0xFF00FF, 0xFFFF00};
  for (int i = 0; i < 4; ++i) {
    consumableBars[i].SetOrientation(0, FALSE);
    consumableBars[i].SetBackColour(0x808080, FALSE);
    consumableBars[i].SetForeColour(consumableColours[i], TRUE);
  }
  struct {
    RemainGauge* gauge;
    HBITMAP* bitmap;
    int id;
  } gauges[] = {{&gauge364, &gaugePicture364, 585}, {&gauge361, &gaugePicture361, 584}};
  for (auto& g : gauges) {
    *g.bitmap = LoadPicture(g.id);
    g.gauge->Init(*g.bitmap, 60, 15, 0xFF00FF);
    // The element is added just once per gauge and covers 52 by 4 pixels inside the picture.
    if (g.gauge->ElementCount() == 0) g.gauge->AddElement(0, RECT{6, 5, 58, 9});
    if (RemainElement* e = g.gauge->Element(0)) {
      e->SetBackColour(0xFFFFFF);
      g.gauge->Redraw(TRUE);
      e->SetForeColour(0x00FF00);
      g.gauge->Redraw(FALSE);
    }
  }
  for (int i = 4; i >= 0; --i) {
    sourceBars[i].SetOrientation(0, FALSE);
    sourceBars[i].SetBackColour(0xFFFFFF, TRUE);
  }
  if (maxLight == 0) {
    Show(363, FALSE);
    Show(364, FALSE);
  }
  // Hides the rows of cassettes the printer lacks: MaxCaset 2 hides k = 3 and 4, the controls 305,
  // 306, 310, 311, 315 and 316. A value outside 0..3 hides none.
  if (maxCaset >= 0 && maxCaset <= 3)
    for (int k = maxCaset + 1; k <= 4; ++k) {
      Show(302 + k, FALSE);
      Show(307 + k, FALSE);
      Show(312 + k, FALSE);
    }
  if (compact) {
    arrow.SetCaption(1130);
    arrow.SetArrow(13, 7, 7);
    ShowStoredStatus();
    CompactLayout();
  } else {
    Show(214, FALSE);
  }
  helpButton.SetButtonStyle(BS_DEFPUSHBUTTON, TRUE);
  pollInterval = App().PollInterval;
  countdown = 1;
  // SetTimer returns 0 on failure. pollTimer then stays 0, and Release has no timer to stop.
  pollTimer = SetTimer(kPollTimer, 500) ? kPollTimer : 0;
  return TRUE;
}

// Shrinks the window to the part down to the arrow button and moves it to the remembered place.
// Without a target key the details are hidden but size and place stay as they are.
void StatusDialog::CompactLayout() {
  for (int id : kDetailIds) Show(id, FALSE);
  if (!targetKey[0]) return;
  Registry key(HKEY_CURRENT_USER, targetKey, FALSE, KEY_ALL_ACCESS);
  if (!key.IsOpen()) return;
  LONG x = static_cast<LONG>(key.ReadDword("PopupPOSX", kNoPlace));
  LONG y = static_cast<LONG>(key.ReadDword("PopupPOSY", kNoPlace));
  // The size before shrinking, which Expand needs to restore the full window.
  GetWindowRect(&fullRect);
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  const int width = fullRect.right - fullRect.left;
  RECT arrowRect{};
  ::GetWindowRect(GetDlgItem(214), &arrowRect);
  // Ends the window 10 pixels below the arrow button.
  const int height = arrowRect.bottom - fullRect.top + 10;
  bool corrected = false;
  // A place wholly off the screen is replaced by the centre: on a screen 1920 wide, a window of
  // 400 stored at 2000 or at -500 goes to 760. A window partly visible keeps its place.
  if (x > sw || x + width < 0) {
    x = (sw - width) / 2;
    corrected = true;
  }
  if (y > sh || y + height < 0) {
    // Centred by the full height, not the compact one, because Expand grows the window downwards
    // from the same corner.
    y = (sh - (fullRect.bottom - fullRect.top)) / 2;
    corrected = true;
  }
  SetWindowPos(nullptr, x, y, width, height, SWP_NOZORDER);
  if (corrected) {
    key.WriteDword("PopupPOSX", static_cast<DWORD>(x));
    key.WriteDword("PopupPOSY", static_cast<DWORD>(y));
  }
  // Set after SetWindowPos, so that OnMove ignores the moves of the set-up and stores those that
  // follow.
  positioned = 1;
}

void StatusDialog::OnMove(int, int) {
  Default();
  // The place belongs to the compact window, so moves of the expanded one are not stored.
  if (!positioned || !compact || !targetKey[0]) return;
  Registry key(HKEY_CURRENT_USER, targetKey, FALSE, KEY_ALL_ACCESS);
  if (!key.IsOpen()) return;
  RECT r;
  // The message's own coordinates are those of the client area; SetWindowPos needs the corner of
  // the whole window.
  GetWindowRect(&r);
  key.WriteDword("PopupPOSX", static_cast<DWORD>(r.left));
  key.WriteDword("PopupPOSY", static_cast<DWORD>(r.top));
}

// Turns the compact window into the full one, once; there is no way back to the compact layout
// here.
void StatusDialog::Expand() {
  // The arrow is about to be hidden. With the flag left set, OnOK would come here again and the
  // dialog could not be closed by OK.
  arrowHasFocus = 0;
  if (!compact) return;
  compact = 0;
  SetWindowPos(nullptr, 0, 0, fullRect.right - fullRect.left, fullRect.bottom - fullRect.top,
               SWP_NOMOVE | SWP_NOZORDER);
  Show(214, FALSE);
  // The default button moves from help to OK, now that the arrow is gone.
  helpButton.SetButtonStyle(BS_PUSHBUTTON, TRUE);
  ::SendMessageW(GetDlgItem(IDOK), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  Show(300, TRUE);
  Show(301, TRUE);
  Show(302, TRUE);
  Show(307, TRUE);
  Show(312, TRUE);
  for (int k = 1; k <= 4; ++k)
    if (maxCaset >= k) {
      Show(302 + k, TRUE);
      Show(307 + k, TRUE);
      Show(312 + k, TRUE);
    }
  for (int id = 330; id <= 342; ++id) Show(id, TRUE);
  for (int id = 351; id <= 354; ++id) Show(id, TRUE);
  for (int id : {360, 361, 363, 364}) Show(id, TRUE);
  UpdateDetails(0);
}

void StatusDialog::OnOK() {
  // The Enter key arrives as OK even when the arrow has the focus, and is then meant for the
  // arrow. Expand clears the flag, so the next OK closes the dialog.
  if (arrowHasFocus) {
    Expand();
    return;
  }
  Release();
  CDialog::OnOK();
}

void StatusDialog::OnCancel() {
  Release();
  CDialog::OnCancel();
}

void StatusDialog::OnClose() {
  Release();
  Default();
}

// However the dialog ends, its timers, channel and shared slot go with it.
void StatusDialog::OnDestroy() {
  // After OnOK, OnCancel or OnClose this does nothing, as Release runs once. It matters when the
  // window is destroyed some other way.
  Release();
  Default();
}

void StatusDialog::OnDrawItem(int id, LPDRAWITEMSTRUCT item) {
  // The arrow is drawn by its owner, so the focus state that comes with each drawing request tells
  // who has the focus.
  if (item && item->CtlID == 214) arrowHasFocus = (item->itemState & ODS_FOCUS) ? 1 : 0;
  CDialog::OnDrawItem(id, item);
}

void StatusDialog::OnPaint() {
  // OK must not look like the default button while Enter would press the arrow.
  if (arrowHasFocus) ::SendMessageW(GetDlgItem(IDOK), BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  Default();
}

void StatusDialog::OnSysCommand(UINT id, LPARAM) {
  // Windows uses the low four bits of a system command itself, so they are masked out on both
  // sides.
  if ((id & 0xFFF0) == (kVersionCommand & 0xFFF0)) {
    VersionDialog version;
    version.DoModal();
    return;
  }
  Default();
}

// A help file wins over the built-in text. Otherwise the string troubleTextId holds the number of
// pages and the pages start one id later: with id 3000 and "3" they are 3001 to 3003.
void StatusDialog::OpenTroubleHelp() {
  if (!troubleFile.IsEmpty()) {
    ShellExecuteA(m_hWnd, nullptr, troubleFile, nullptr, nullptr, SW_SHOWNORMAL);
    return;
  }
  if (!troubleTextId) return;
  CString count;
  LoadStr(static_cast<UINT>(troubleTextId), count);
  if (count.IsEmpty()) return;
  TextPageDialog pages;
  pages.Run(DecimalOf(count), troubleTextId + 1);
}

// Gives back what the running window holds. It can be reached twice on the way out, so the flag is
// set before any work is done.
void StatusDialog::Release() {
  if (released_) return;
  released_ = 1;
  if (sound) {
    // Playback runs on its own after Play returns, so it is stopped before the notifier goes.
    sound->Stop();
    DeleteObject(sound);
    sound = nullptr;
  }
  picture.StopAnimation();
  if (pollTimer) KillTimer(kPollTimer);
  if (blinkTimer) KillTimer(kBlinkTimer);
  pollTimer = blinkTimer = 0;
  if (channel && bidi && bidi->IsReady()) {
    // The pending receive is cancelled while the channel is still open, and then the channel is
    // closed.
    bidi->KBReceiveCancel(channel);
    bidi->KBCloseChannel(channel);
  }
  channel = 0;
  // The window's handle leaves the shared table with it, so that no monitor program
  // finds a window that is gone.
  if (sharedSlot) ReleaseSlot(prnName, prnPath, 1, sharedSlot);
  sharedSlot = 0;
}

void StatusDialog::OnTimer(UINT_PTR id) {
  if (id == kPollTimer) PollTick();
  else if (id == kBlinkTimer) BlinkStep();
  else Default();
}

// ---- sounds ----
SoundNotifier::SoundNotifier(const char* section) {
  ProfileReader profile(section, 1);
  char key[16], name[257];
  // Items 1 to 999 have the keys WVV001 to WVV999; a missing or empty entry leaves the item
  // without a sound.
  for (int i = 1; i < 1000; ++i) {
    std::snprintf(key, sizeof key, "WVV%03d", i);
    profile.ReadString(key, "", name, sizeof name);
    if (name[0]) files_[i] = name;
  }
  if (!App().DriverKeyPath[0]) ::MessageBoxA(nullptr, kNoCommonKeyText, nullptr, MB_OK);
  Registry driver(HKEY_LOCAL_MACHINE, App().DriverKeyPath, FALSE, 0);
  char dir[257] = "";
  if (driver.IsOpen()) driver.ReadString("InstallPath", "", dir, sizeof dir);
  installDir_ = dir;
  available_ = !installDir_.IsEmpty();
}

int SoundNotifier::Play(int item) {
  // Items outside the table, and any item without an install directory, count as not played.
  if (!available_ || item < 1 || item > 999) return 0;
  const CString& file = files_[item];
  const int n = file.GetLength();
  if (n < 3 || lstrcmpiA(file.c_str() + n - 3, "wav") != 0) return 0;
  // The name stays inside the install directory: no folder or parent parts.
  char path[520];
  if (!JoinInFolder(installDir_, file, path, sizeof path)) return 0;
  // SND_ASYNC returns at once, so a long sound does not hold up the window, and SND_NODEFAULT
  // keeps Windows from playing its default sound when the file is missing.
  return PlaySoundA(path, nullptr, SND_FILENAME | SND_NOWAIT | SND_NODEFAULT | SND_ASYNC);
}

// A null name stops the sound that is playing.
void SoundNotifier::Stop() { PlaySoundA(nullptr, nullptr, SND_PURGE); }

// ---- the paged help text ----
BEGIN_MESSAGE_MAP(TextPageDialog, CDialog)
  ON_COMMAND(233, OnNext)
  ON_COMMAND(232, OnBack)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

TextPageDialog::TextPageDialog() : CDialog(kTextPageTemplate) {}

INT_PTR TextPageDialog::Run(int pages, int firstNumber) {
  pageCount = pages;
  // One number serves the text resource, the picture and the caption string of the first page, and
  // page n adds n to it.
  textBase = bitmapBase = firstNumber;
  DoModal();
  return 1;
}

void TextPageDialog::DoDataExchange(CDataExchange* pDX) {
  DDX_Control(pDX, 230, picture);
  DDX_Control(pDX, 231, text);
}

BOOL TextPageDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  // A page count that is zero or negative, as from a string that is no number, leads to a single
  // page with the number 10000.
  if (pageCount <= 0) {
    pageCount = 1;
    textBase = bitmapBase = 10000;
  }
  page = 0;
  picture.SetSize(240, 216);
  CString caption;
  caption.LoadString(static_cast<UINT>(textBase));
  SetWindowText(caption);
  ShowPage();
  ::SetFocus(GetDlgItem(pageCount == 1 ? IDOK : 233));
  return FALSE;  // the focus is set
}

// Sets the style of all three buttons, so the previous default loses its look when another one
// gets it.
void TextPageDialog::SetDefault(int id) {
  for (int b : {IDOK, 232, 233})
    ::SendMessageW(GetDlgItem(b), BM_SETSTYLE, b == id ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TextPageDialog::ShowPage() {
  CString number;
  // page counts from 0 and the display from 1: the first of three pages shows "1/3".
  number.Format("%d/%d", page + 1, pageCount);
  SetDlgItemText(242, number);
  // The page's text: the "TEXT" resource of the page, as many bytes as it holds.
  HINSTANCE module = AfxGetResourceHandle();
  CString body;
  HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(static_cast<WORD>(textBase + page)), "TEXT");
  if (res) {
    const DWORD size = SizeofResource(module, res);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, res)));
    if (bytes && size) {
      // The resource has no terminator of its own. The extra byte, zeroed by GPTR, ends the
      // string.
      char* copy = static_cast<char*>(GlobalAlloc(GPTR, size + 1));
      if (copy) {
        std::memcpy(copy, bytes, size);
        body = copy;
        GlobalFree(copy);
      }
    }
  }
  // Without a resource body is empty, which clears the text of the previous page.
  SetDlgItemText(231, body);
  picture.SetBitmap(bitmapBase + page);
  // A single page is both first and last, so the tests below also look at the page number and the
  // count. Of three pages, the first enables just 233, the last just 232, and the middle one both.
  const bool first = page == 0, last = page >= pageCount - 1;
  if (page > 0 && last) {
    Enable(232, TRUE);
    Enable(233, FALSE);
    SetDefault(IDOK);
    ::SetFocus(GetDlgItem(IDOK));
  } else if (first && pageCount > 1) {
    Enable(232, FALSE);
    Enable(233, TRUE);
    SetDefault(233);
    ::SetFocus(GetDlgItem(233));
  } else if (first) {
    Enable(232, FALSE);
    Enable(233, FALSE);
    SetDefault(IDOK);
    ::SetFocus(GetDlgItem(IDOK));
  } else {
    // In the middle both directions work, and focus and default button stay where the user left
    // them.
    Enable(232, TRUE);
    Enable(233, TRUE);
  }
}

void TextPageDialog::OnNext() {
  // Stops at the last page, so a stray command cannot ask for a resource past the end.
  if (page + 1 < pageCount) ++page;
  ShowPage();
}

void TextPageDialog::OnBack() {
  if (page > 0) --page;
  ShowPage();
}

void TextPageDialog::OnDestroy() {
  Default();
  EndDialog(1);
}

// ---- the version page ----
VersionDialog::VersionDialog() : CDialog(kVersionTemplate) {}

int FileVersion(const char*, char* out) {
  // The platform reads no version information of program files yet.
  out[0] = 0;
  return 0;
}

namespace {

// Finds a program file: the driver key's own value first, returned as it stands, then the file in
// InstallPath, then in the current directory. The last two are checked, and an empty string means
// that there is no such file.
CString ProgramPath(const char* value, const char* file) {
  if (!App().DriverKeyPath[0]) ::MessageBoxA(nullptr, kNoCommonKeyText, nullptr, MB_OK);
  CString dir;
  Registry driver(HKEY_LOCAL_MACHINE, App().DriverKeyPath, FALSE, 0);
  if (driver.IsOpen()) {
    char text[257] = "";
    driver.ReadString(value, "", text, sizeof text);
    if (text[0]) return CString(text);
    driver.ReadString("InstallPath", "", text, sizeof text);
    if (text[0]) {
      dir = text;
      // InstallPath is expected without a trailing backslash.
      dir += "\\";
    }
  }
  if (dir.IsEmpty()) dir = ".\\";
  CString path = dir + file;
  const DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) ? path : CString();
}

}  // namespace

CString MonitorLibraryPath() { return ProgramPath("K_SMON", "k_monitor.DLL"); }
CString ReceiverProgramPath() { return ProgramPath("K_SRCV", "k_monrecv.EXE"); }

BOOL VersionDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  char version[260];
  auto show = [this](int id, const char* v) {
    CString text("Ver. ");
    text += v;
    SetDlgItemText(id, text);
  };
  if (FileVersion(MonitorLibraryPath(), version)) show(290, version);
  char own[260] = "";
  GetModuleFileNameA(App().Module, own, sizeof own);
  if (FileVersion(own, version)) show(291, version);
  Registry info(HKEY_LOCAL_MACHINE, "software\\KOLVA\\KBAPIInfo", FALSE, 0);
  if (info.IsOpen()) {
    char text[257] = "";
    info.ReadString("KBAPIVersion", "", text, sizeof text);
    // "Version" is read just when "KBAPIVersion" is missing or empty. If both are, field 292 keeps
    // the text of the template.
    if (!text[0]) info.ReadString("Version", "", text, sizeof text);
    if (text[0]) show(292, text);
  }
  if (FileVersion(ReceiverProgramPath(), version)) show(293, version);
  return TRUE;
}

}  // namespace monplug
