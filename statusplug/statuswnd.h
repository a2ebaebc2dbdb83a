// The status window (StatusDialog) the exports PrStartPWT_S and PrStartPWT_D run for
// one printer: its binding to the printer, its two layouts, the poll timer and what
// it shows, its sounds, its error reports and the repair of KBAPI by the outside
// setup tool; and its two small dialogs, the version page and the paged help text.
#pragma once

#include <windows.h>

#include "klwin/shell.h"

#include "bidi.h"
#include "controls.h"
#include "klmfc.h"
#include "status.h"

namespace monplug {

// Dialog templates, controls and messages of the monitor's language library.
enum : UINT {
  kStatusTemplate = 102,
  kTextPageTemplate = 103,
  kVersionTemplate = 104,
  kNewsMessage = 0x402,
  kIgnoredMessage = 0x401,
  kRecoveryMessage = 0x4C8,
  kVersionCommand = 912,
};
constexpr UINT_PTR kPollTimer = 8;
constexpr UINT_PTR kBlinkTimer = 10;

// The message box the window shows when the printer's driver key is unknown
// (code page 932).
extern const char kNoCommonKeyText[];

// The width of text in the dialog font of a control, and a bitmap of the current
// resource module (painting code).
int TextWidth(HWND control, const char* text);
HBITMAP LoadPicture(int id);
// The driver name of a printer from the spooler (level-2 information); FALSE when the
// printer cannot be opened or asked.
BOOL DriverNameOf(const char* printer, char* out, DWORD size);
// Shortens text, one character at a time with "..." appended, until measure says it
// is narrower than limit (an empty result when nothing fits).
void ShortenToWidth(CString& text, int limit, int (*measure)(HWND, const char*), HWND control);

// The wave file of each notification item, from the model profile, below the
// driver's install directory.
class SoundNotifier : public CObject {
 public:
  explicit SoundNotifier(const char* section);
  int IsAvailable() const { return available_; }
  // PlaySoundA's result, or 0 when nothing is played.
  int Play(int item);
  void Stop();

 private:
  int available_ = 0;
  CString installDir_;
  CString files_[1000];
};

// The command line of the setup tool: the program, then its options, each argument
// quoted as the process start splits it, ending "/Ret=WM:<window>;000004C8 /KBP=A:On".
BOOL RepairCommandLine(const char* program, const char* driverName, HWND window, CString* out);
// An argument as CreateProcessA's splitting gives it back (quoted when it must be).
void AppendArgument(CString& line, const char* argument, bool forceQuotes);

class StatusDialog : public CDialog {
 public:
  explicit StatusDialog(CWnd* parent = nullptr);
  ~StatusDialog() override;
  // Binds the window to the printer and runs it: 2 when the printer cannot be bound.
  virtual INT_PTR Run(const char* prnName, const char* prnPath, const char* section, const char* iniFile,
                      int reserved);

  // Set by the export before Run.
  HINSTANCE languageModule = nullptr;
  int compact = 0;
  BidiLibrary* bidi = nullptr;

  // ---- what the window holds (read by the tests) ----
  int arrowHasFocus = 0;
  RECT fullRect{};
  int busy = 0, countdown = 0, replyPending = 0;
  int paperNearEnd = 0, maxCaset = 3, maxIC = 2, maxLight = 0, debug = 0;
  int htmlAssociated = 0;
  int troubleTextId = 0;
  CString troubleFile;
  char targetKey[260] = {};
  int currentCode = 0;
  int channel = 0;
  LONG channelType = 0;
  int byPath = 0;
  CString prnName, prnPath, section, iniFile;
  UINT_PTR pollTimer = 0, blinkTimer = 0;
  int pollInterval = 10;
  StatusRecord record{};
  int positioned = 0, closeRequested = 0;
  int troubleTopic = 0, pictureClass = 1, lastPictureClass = 0, lastPictureKey = 0;
  CString message;
  HBITMAP gaugePicture364 = nullptr, gaugePicture361 = nullptr;
  HICON icon = nullptr;
  int blink[4] = {}, blinkPhase = 0;
  CString mappingName;
  SoundNotifier* sound = nullptr;
  int printing = 0;
  int lastSoundItem = -1;
  WORD firstChannelFlags = 0;
  int modelVerified = 0;
  int recoveryState = 0;
  int enableGetStatusErr = -1;
  int commonErrorsShown = 0;
  // The window handle the shared table was given (cleared again on release).
  LONG sharedSlot = 0;
  // The setup tool this window started.
  HANDLE repairProcess = nullptr;

  BMP256Ctrl picture;
  CEdit messageEdit;
  ArrowButton arrow;
  CButton helpButton, button216, sourceButton, consumableButton;
  CStatic helpLabel;
  LevelBar sourceBars[5], consumableBars[4];
  RemainGauge gauge361, gauge364;

  // ---- the working half (polling and display) ----
  void PollTick();
  void BlinkStep();
  int OpenChannel();
  CString QueryModel();
  int RefreshStatus(int printingNow);
  void ShowStoredStatus();
  void ShowStatus(int result, int code);
  void ShowNoReply();
  void SetPicture(int cls);
  void SelectTroubleTopic(int code);
  void ShowTroubleButton(int topic);
  CString TroubleFilePath(int topic);
  void UpdateDetails(int blank);
  CString SourceLineText(int sizeCode, int mediaCode);
  int PopupUnwanted(int code);
  // ---- error reports and recovery ----
  void ReportCommonErrors();
  void StartRecovery();
  static int IsAdministrator();
  static int AllPortKindsRegistered();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  void OnTimer(UINT_PTR id);
  LRESULT OnChannelNews(WPARAM wParam, LPARAM lParam);
  LRESULT OnIgnored(WPARAM, LPARAM) { return 0; }
  LRESULT OnRecoveryResult(WPARAM wParam, LPARAM lParam);
  void OnMove(int x, int y);
  void OnClose();
  void OnDestroy();
  void OnDrawItem(int id, LPDRAWITEMSTRUCT item);
  void OnPaint();
  void OnSysCommand(UINT id, LPARAM lParam);
  void Expand();
  void OpenTroubleHelp();
  DECLARE_MESSAGE_MAP()

 private:
  void CompactLayout();
  void Release();
  void Show(int id, BOOL show) { ::ShowWindow(GetDlgItem(id), show ? SW_SHOW : SW_HIDE); }
  void Enable(int id, BOOL enable) { ::EnableWindow(GetDlgItem(id), enable); }

  void SetMessageText(const char* text);
  void LoadStr(UINT id, CString& out);
  int ShowBox(UINT textId, UINT type);
  int released_ = 0;
};

class TextPageDialog : public CDialog {
 public:
  TextPageDialog();
  virtual INT_PTR Run(int pages, int firstNumber);
  int pageCount = 0, textBase = 0, bitmapBase = 0, page = 0;
  BMP256Ctrl picture;
  CEdit text;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override { CDialog::OnOK(); }
  void OnNext();
  void OnBack();
  void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void ShowPage();
  void SetDefault(int id);
  void Enable(int id, BOOL enable) { ::EnableWindow(GetDlgItem(id), enable); }
};

class VersionDialog : public CDialog {
 public:
  VersionDialog();

 protected:
  BOOL OnInitDialog() override;
};

// The ProductVersion of a file's version information (260 bytes); 1 found.
int FileVersion(const char* path, char* out);
CString MonitorLibraryPath();
CString ReceiverProgramPath();

}  // namespace monplug
