// Context help and tool tips of the pages: the help-id tables, the process-wide help
// count, the help file of the model, and the tool tips on every control but static
// texts, fed with mouse messages by one message hook per dialog. Hooks and tool-tip
// windows live in a table of slots, one per thread, so that sheets on several
// threads of one process keep apart.
#include <atomic>

#include "pages.h"


namespace {

// The tool-tip text of each control: (control id, string id).
const WORD kTipTable[][2] = {
    {2, IDS_TT_CANCEL},
    {IDC_BA_AUTO, 1012}, {IDC_BA_LEVEL, 1014}, {IDC_BA_SOURCE, 1003}, {IDC_BA_COLOR, 1018},
    {IDC_BA_COLLATE, 1008}, {IDC_BA_DEST, 1005}, {IDC_BA_LANDSCAPE, 1002}, {IDC_BA_MANUALSET, 1015},
    {IDC_BA_MANUAL, 1013}, {IDC_BA_MONO, 1019}, {IDC_BA_COPIES, 1006}, {IDC_BA_COPIES_SPIN, 1007},
    {IDC_BA_KIND, 1004}, {IDC_BA_PORTRAIT, 1001}, {IDC_BA_REVERSE, 1009}, {IDC_BA_SAVE, 1017},
    {IDC_BA_EXTENDED, 1016}, {IDC_BA_SIZE, 1000}, {IDC_BA_MANUALFEED, 1010}, {IDC_BA_CONTINUOUS, 1011},
    {IDC_PIC_SETTINGS, 1020}, {IDC_PIC_STATE, 1021},
    {6121, IDS_TT_HELP}, {IDC_LA_REVORIENT, 1041}, {6130, IDS_TT_HELP}, {IDC_LA_TARGET, 1031},
    {IDC_LA_MERGE_SET, 1038}, {IDC_LA_MERGE, 1037}, {IDC_LA_STAMP, 1039}, {IDC_LA_STAMP_SET, 1040},
    {IDC_LA_PLACE_CENTRE, 1036}, {IDC_LA_ZOOM, 1030}, {IDC_LA_RATIO, 1033}, {IDC_LA_FREE, 1032},
    {IDC_LA_PLACE_CORNER, 1035}, {IDC_LA_RATIO_SPIN, 1034}, {6157, IDS_TT_HELP},
    {IDC_OP_SETTINGS, 1061}, {IDC_OP_OPTIONS, 1060}, {IDC_STATUS_SHEET, 1062},
    {6208, IDS_TT_PRINTOFFSET}, {6209, IDS_TT_PRINTOFFSET}, {6210, IDS_TT_PRINTOFFSET}, {6211, IDS_TT_PRINTOFFSET},
    {IDC_EX_MODE, 1400}, {IDC_EX_COLOR, 1018}, {IDC_EX_MONO, 1019}, {IDC_EX_RESOLUTION, 1401}, {IDC_EX_HALFTONE, 1402},
    {IDC_EX_INTENT, 1403}, {IDC_EX_ADJ_MANUAL, 1404}, {IDC_EX_ADJ_AUTO, 1405}, {IDC_EX_ADJ_FIXED, 1406},
    {IDC_EX_BRIGHT, 1407}, {IDC_EX_BRIGHT_EDIT, 1407}, {IDC_EX_CONTRAST, 1408}, {IDC_EX_CONTRAST_EDIT, 1408},
    {IDC_EX_SAT, 1409}, {IDC_EX_SAT_EDIT, 1409}, {IDC_EX_CYAN, 1410}, {IDC_EX_CYAN_EDIT, 1410},
    {IDC_EX_MAGENTA, 1410}, {IDC_EX_MAGENTA_EDIT, 1410}, {IDC_EX_YELLOW, 1410}, {IDC_EX_YELLOW_EDIT, 1410},
    {IDC_EX_RI, 1411}, {IDC_EX_TONER_SAVE, 1412}, {IDC_EX_TONE0, 1413}, {IDC_EX_TONE1, 1413}, {IDC_EX_TONE2, 1413},
    {IDC_EX_CAMERA, 1414}, {IDC_EX_SHARPNESS, 1415}, {IDC_OS_SUBST, 1420}, {IDC_OS_NO_SUBST, 1421},
    {IDC_OS_SUBST_TABLE, 1422}, {IDC_OS_TOP, IDS_TT_PRINTOFFSET}, {IDC_OS_PAPER_TYPE, 1423}, {IDC_OS_SIZE_FREE, 1424},
    {IDC_OS_AUTOCOLOR, 1425}, {IDC_OS_SKIP_BLANK, 1426}, {IDC_OS_DEFAULTS, 1427},
    {IDC_OV_ON, 1050}, {IDC_OV_REGISTER, 1053}, {IDC_OV_DETAILS, 1055}, {IDC_OV_EDIT, 1057},
    {IDC_OV_FORMS, 1051}, {IDC_OV_MODE3, 1054}, {IDC_OV_OVERLAY, 1052}, {IDC_OV_NEW, 1056}, {6259, IDS_TT_HELP},
    {IDC_FS_LIST, IDS_TT_SUBST_LIST}, {IDC_FS_FONTS, IDS_TT_SUBST_FONTS}, {IDC_FS_DEFAULTS, IDS_TT_SUBST_DEFAULTS},
    {IDC_FSV_LIST, IDS_TT_SUBST_VIEW}, {IDC_FSV_HELP, IDS_TT_HELP},
    {IDC_PC_DRIVES, IDS_PC_TIP_DRIVES}, {IDC_PC_FOLDERS, IDS_PC_TIP_FOLDERS},
    {IDC_UT_DISPLAY, 1070}, {IDC_UT_AUTOSTART, 1072}, {IDC_UT_SETTINGS, 1071}, {IDC_ABOUT, IDS_TT_ABOUT},
    {IDC_EQ_SET, IDS_TT_DEVPAGES}, {IDC_EQ_BY_HAND, IDS_TT_DEVPAGES + 1}, {IDC_EQ_PCSET, IDS_TT_DEVPAGES + 2},
    {IDC_PR_FORMS, IDS_TT_DEVPAGES + 3}, {IDC_PR_TRAYS, IDS_TT_DEVPAGES + 4}, {IDC_DS_MEMORY, IDS_TT_DEVPAGES + 5},
    {IDC_DS_UNITS, IDS_TT_DEVPAGES + 6}, {IDC_DS_OPTIONS, IDS_TT_DEVPAGES + 7}, {IDC_DS_DISK, IDS_TT_DEVPAGES + 8},
    {IDOK, IDS_TT_DEVPAGES + 9},
    {IDC_FS_WIDTH, 1200}, {IDC_FS_WIDTH_SPIN, 1200}, {IDC_FS_LENGTH, 1201}, {IDC_FS_LENGTH_SPIN, 1201},
    {IDC_FS_MM, 1202}, {IDC_FS_INCH, 1203}, {IDC_PR_NAME, 1204}, {IDC_PR_LIST, 1205}, {IDC_PR_SAVE, 1206},
    {IDC_PR_DELETE, 1207}, {IDC_PM_KIND2, 1208}, {IDC_PM_KIND4, 1209}, {IDC_PM_SEQ4, 1210}, {IDC_PM_SEQ5, 1210},
    {IDC_PM_SEQ6, 1210}, {IDC_PM_SEQ0, 1210}, {IDC_PM_SEQ1, 1210}, {IDC_PM_SEQ2, 1210}, {IDC_PM_SEQ3, 1210},
    {IDC_PM_FRAME, 1211}, {IDC_AF_PAPER, 1212},
    {IDC_ST_NAME, IDS_TT_STAMP_FIRST}, {IDC_ST_TEXTMARK, IDS_TT_STAMP_FIRST + 1},
    {IDC_ST_BITMAPMARK, IDS_TT_STAMP_FIRST + 2}, {IDC_ST_TEXT, IDS_TT_STAMP_FIRST + 3},
    {IDC_ST_FILE, IDS_TT_STAMP_FIRST + 4}, {IDC_ST_BROWSE, IDS_TT_STAMP_FIRST + 5},
    {IDC_ST_FONT, IDS_TT_STAMP_FIRST + 6}, {IDC_ST_BOLD, IDS_TT_STAMP_FIRST + 7},
    {IDC_ST_ITALIC, IDS_TT_STAMP_FIRST + 8}, {IDC_ST_COLOUR, IDS_TT_STAMP_FIRST + 9},
    {IDC_ST_DENSITY, IDS_TT_STAMP_FIRST + 10}, {IDC_ST_ANGLE, IDS_TT_STAMP_FIRST + 11},
    {IDC_ST_ANGLE_SPIN, IDS_TT_STAMP_FIRST + 11}, {IDC_ST_POSITION, IDS_TT_STAMP_FIRST + 12},
    {IDC_ST_XOFFSET, IDS_TT_STAMP_FIRST + 13}, {IDC_ST_YOFFSET, IDS_TT_STAMP_FIRST + 14},
    {IDC_ST_SIZE, IDS_TT_STAMP_FIRST + 15}, {IDC_ST_UNDER, IDS_TT_STAMP_FIRST + 16},
    {IDC_ST_OVER, IDS_TT_STAMP_FIRST + 17}, {IDC_ST_FIRSTPAGE, IDS_TT_STAMP_FIRST + 18},
    {IDC_ST_DEFAULT, IDS_TT_STAMP_FIRST + 19},
};

// The handles one dialog kind owns on one thread. An all-null entry means nothing is installed for
// that kind, and release() puts an entry back into that state.
struct TipEntry {
  HWND dialog;
  HWND tooltip;
  HHOOK hook;
};
// Only the thread whose id is stored here reaches the entries, because the functions below find
// the slot by their own thread id. That is why the owner is atomic and the entries need no lock.
// Entries are indexed by dialog kind.
struct TipSlot {
  std::atomic<DWORD> thread{0};  // 0: free
  TipEntry entries[20];
};
// A seventeenth thread finds no free slot: DoCreateDialogTooltip then returns FALSE and its
// dialogs go without tool tips.
TipSlot g_slots[16];

// Shared by all threads of the process, unlike the tool-tip slots, so it has to be atomic.
std::atomic<LONG> g_helpCount{0};

// A Windows hook procedure receives no user data, so it cannot be told which dialog it serves.
// Each kind therefore has a function of its own that hands its kind to TTGetMsgProc as a constant.
LRESULT BaTTGetMsgProc(int c, WPARAM w, LPARAM l) { return TTGetMsgProc(c, w, l, KLTT_BASE); }
LRESULT LayTTGetMsgProc(int c, WPARAM w, LPARAM l) { return TTGetMsgProc(c, w, l, KLTT_LAYOUT); }
LRESULT OvTTGetMsgProc(int c, WPARAM w, LPARAM l) { return TTGetMsgProc(c, w, l, KLTT_OVERLAY); }
LRESULT OpTTGetMsgProc(int c, WPARAM w, LPARAM l) { return TTGetMsgProc(c, w, l, KLTT_OPTION); }
LRESULT UtdTTGetMsgProc(int c, WPARAM w, LPARAM l) { return TTGetMsgProc(c, w, l, KLTT_UTILITY_DOC); }
LRESULT UtpTTGetMsgProc(int c, WPARAM w, LPARAM l) { return TTGetMsgProc(c, w, l, KLTT_UTILITY_PRN); }
// The template argument must equal the position in kHooks, since DoCreateDialogTooltip picks the
// hook by kind and the hook then looks up the entry by this argument. KindHook<5> belongs at index
// 5.
template <int K>
LRESULT KindHook(int c, WPARAM w, LPARAM l) {
  return TTGetMsgProc(c, w, l, K);
}
// The hook of each kind; the dialogs of the kinds without a page here share the
// generic form.
const HOOKPROC kHooks[KLTT_KINDS] = {
    BaTTGetMsgProc,  LayTTGetMsgProc, OvTTGetMsgProc, OpTTGetMsgProc, UtdTTGetMsgProc, KindHook<5>,  KindHook<6>,
    KindHook<7>,     UtpTTGetMsgProc, KindHook<9>,    KindHook<10>,   KindHook<11>,    KindHook<12>, KindHook<13>,
    KindHook<14>,    KindHook<15>,    KindHook<16>,   KindHook<17>,   KindHook<18>,
};

}  // namespace

// ---------------------------------------------------------------------------
// Help-id tables: the page's own template id first, then every control with its
// own id, labels with the id of the control they name.

const DWORD BaseHelpIDs[] = {
    KLDLG_BASE_OWN, KLDLG_BASE_OWN, IDC_BA_SIZE, IDC_BA_SIZE, IDC_BA_SIZE_LABEL, IDC_BA_SIZE,
    IDC_BA_PORTRAIT, IDC_BA_PORTRAIT, IDC_BA_LANDSCAPE, IDC_BA_LANDSCAPE, IDC_BA_SOURCE, IDC_BA_SOURCE,
    IDC_BA_SOURCE_LABEL, IDC_BA_SOURCE, IDC_BA_KIND, IDC_BA_KIND, IDC_BA_KIND_LABEL, IDC_BA_KIND_LABEL,
    IDC_BA_DEST, IDC_BA_DEST, IDC_BA_COPIES, IDC_BA_COPIES, IDC_BA_COPIES_SPIN, IDC_BA_COPIES_SPIN,
    IDC_BA_COLLATE, IDC_BA_COLLATE, IDC_BA_REVERSE, IDC_BA_REVERSE, IDC_BA_MANUALFEED, IDC_BA_MANUALFEED,
    IDC_BA_CONTINUOUS, IDC_BA_CONTINUOUS, IDC_BA_COLOR, IDC_BA_COLOR, IDC_BA_MONO, IDC_BA_MONO,
    IDC_BA_AUTO, IDC_BA_AUTO, IDC_BA_MANUAL, IDC_BA_MANUAL, IDC_BA_LEVEL, IDC_BA_LEVEL,
    IDC_BA_LEVEL_LOW, IDC_BA_LEVEL_LOW, IDC_BA_LEVEL_HIGH, IDC_BA_LEVEL_HIGH, IDC_BA_MANUALSET, IDC_BA_MANUALSET,
    IDC_BA_EXTENDED, IDC_BA_EXTENDED, IDC_BA_SAVE, IDC_BA_SAVE, IDC_PIC_SETTINGS, IDC_PIC_SETTINGS,
    IDC_PIC_STATE, IDC_PIC_STATE, IDC_PIC_PAGE, IDC_PIC_PAGE, IDC_ABOUT, IDC_ABOUT,
    IDC_BA_PAPER_HEAD, IDC_BA_PAPER_HEAD, IDC_BA_COLOR_HEAD, IDC_BA_COLOR_HEAD, IDC_BA_QUALITY_HEAD,
    IDC_BA_QUALITY_HEAD, IDC_BA_COPIES_LABEL, IDC_BA_COPIES_LABEL, 0, 0};
// Counts the pairs before the closing 0, 0: 70 values make 35 pairs, less the end pair gives 34.
// The template id's pair is included, so adding or dropping a control means changing this number
// too.
static_assert(sizeof BaseHelpIDs / sizeof(DWORD) / 2 - 1 == 34);

// fnLayoutPage hands this table over in its KLPageKind. WinHelp reads it as pairs of control id
// and help id up to the 0, 0, so the end pair must stay last.
const DWORD LayoutHelpIDs[] = {
    KLDLG_LAYOUT_OWN, KLDLG_LAYOUT_OWN, IDC_LA_ZOOM, IDC_LA_ZOOM, IDC_LA_TARGET, IDC_LA_TARGET,
    IDC_LA_TARGET_LABEL, IDC_LA_TARGET_LABEL, IDC_LA_FREE, IDC_LA_FREE, IDC_LA_RATIO, IDC_LA_RATIO,
    IDC_LA_RATIO_SPIN, IDC_LA_RATIO_SPIN, IDC_LA_PLACE_CENTRE, IDC_LA_PLACE_CENTRE, IDC_LA_PLACE_CORNER,
    IDC_LA_PLACE_CORNER, IDC_LA_PLACE_FRAME, IDC_LA_PLACE_FRAME, IDC_LA_MERGE, IDC_LA_MERGE, IDC_LA_MERGE_SET,
    IDC_LA_MERGE_SET, IDC_LA_STAMP, IDC_LA_STAMP, IDC_LA_STAMP_SET, IDC_LA_STAMP_SET, IDC_LA_REVORIENT,
    IDC_LA_REVORIENT, IDC_PIC_SETTINGS, IDC_PIC_SETTINGS, IDC_PIC_STATE, IDC_PIC_STATE, IDC_PIC_PAGE,
    IDC_PIC_PAGE, IDC_LA_ZOOM_FRAME, IDC_LA_ZOOM_FRAME, 0, 0};
// 40 values are 20 pairs, less the end pair 19.
static_assert(sizeof LayoutHelpIDs / sizeof(DWORD) / 2 - 1 == 19);

// The label of the forms list carries the list's help id, so asking for help on either one opens
// the same topic. The other controls here use their own ids.
const DWORD OverlayHelpIDs[] = {
    KLDLG_OVERLAY_OWN, KLDLG_OVERLAY_OWN, IDC_OV_ON, IDC_OV_ON, IDC_OV_FORMS, IDC_OV_FORMS,
    IDC_OV_FORMS_LABEL, IDC_OV_FORMS, IDC_OV_OVERLAY, IDC_OV_OVERLAY, IDC_OV_REGISTER, IDC_OV_REGISTER,
    IDC_OV_MODE3, IDC_OV_MODE3, IDC_OV_DETAILS, IDC_OV_DETAILS, IDC_OV_NEW, IDC_OV_NEW, IDC_OV_EDIT, IDC_OV_EDIT,
    IDC_OV_FRAME, IDC_OV_FRAME, IDC_PIC_SETTINGS, IDC_PIC_SETTINGS, IDC_PIC_STATE, IDC_PIC_STATE,
    IDC_PIC_PAGE, IDC_PIC_PAGE, 0, 0};

// The three text labels have their own help ids here rather than sharing that of a neighbouring
// button.
const DWORD OptionHelpIDs[] = {
    KLDLG_OPTION_OWN, KLDLG_OPTION_OWN, IDC_OP_OPTIONS, IDC_OP_OPTIONS, IDC_OP_SETTINGS, IDC_OP_SETTINGS,
    IDC_STATUS_SHEET, IDC_STATUS_SHEET, IDC_OP_FRAME, IDC_OP_FRAME, IDC_OP_LABEL1, IDC_OP_LABEL1,
    IDC_OP_LABEL2, IDC_OP_LABEL2, IDC_OP_LABEL3, IDC_OP_LABEL3, IDC_PIC_SETTINGS, IDC_PIC_SETTINGS,
    IDC_PIC_STATE, IDC_PIC_STATE, IDC_PIC_PAGE, IDC_PIC_PAGE, 0, 0};

const DWORD UtilityDocHelpIDs[] = {
    KLDLG_UTILITY_DOC_OWN, KLDLG_UTILITY_DOC_OWN, IDC_UT_DISPLAY, IDC_UT_DISPLAY, IDC_UT_SETTINGS,
    IDC_UT_SETTINGS, IDC_UT_AUTOSTART, IDC_UT_AUTOSTART, IDC_UT_LABEL1, IDC_UT_LABEL1, IDC_UT_LABEL2,
    IDC_UT_LABEL2, IDC_PIC_SETTINGS, IDC_PIC_SETTINGS, IDC_PIC_STATE, IDC_PIC_STATE, IDC_PIC_PAGE,
    IDC_PIC_PAGE, 0, 0};

// Unlike the document variant above, this table has no pairs for the settings and state pictures.
const DWORD UtilityPrnHelpIDs[] = {
    KLDLG_UTILITY_PRN_OWN, KLDLG_UTILITY_PRN_OWN, IDC_UT_DISPLAY, IDC_UT_DISPLAY, IDC_UT_SETTINGS,
    IDC_UT_SETTINGS, IDC_UT_AUTOSTART, IDC_UT_AUTOSTART, IDC_UT_LABEL1, IDC_UT_LABEL1, IDC_UT_LABEL2,
    IDC_UT_LABEL2, IDC_PIC_PAGE, IDC_PIC_PAGE, 0, 0};

const DWORD StampHelpIDs[] = {
    KLDLG_STAMP_OWN, KLDLG_STAMP_OWN, IDC_ST_NAME, IDC_ST_NAME, IDC_ST_NAME_LABEL, IDC_ST_NAME_LABEL,
    IDC_ST_TEXTMARK, IDC_ST_TEXTMARK, IDC_ST_BITMAPMARK, IDC_ST_BITMAPMARK, IDC_ST_TEXT, IDC_ST_TEXT,
    IDC_ST_TEXT_LABEL, IDC_ST_TEXT_LABEL, IDC_ST_TEXT_NOTE, IDC_ST_TEXT_NOTE, IDC_ST_FILE, IDC_ST_FILE,
    IDC_ST_FILE_LABEL, IDC_ST_FILE_LABEL, IDC_ST_FILE_NOTE, IDC_ST_FILE_NOTE, IDC_ST_BROWSE, IDC_ST_BROWSE,
    IDC_ST_FONT, IDC_ST_FONT, IDC_ST_FONT_LABEL, IDC_ST_FONT_LABEL, IDC_ST_BOLD, IDC_ST_BOLD, IDC_ST_ITALIC,
    IDC_ST_ITALIC, IDC_ST_COLOUR, IDC_ST_COLOUR, IDC_ST_COLOUR_LABEL, IDC_ST_COLOUR_LABEL, IDC_ST_COLOUR_FRAME,
    IDC_ST_COLOUR_FRAME, IDC_ST_DENSITY, IDC_ST_DENSITY, IDC_ST_DENSITY_LABEL, IDC_ST_DENSITY_LABEL,
    IDC_ST_ANGLE, IDC_ST_ANGLE, IDC_ST_ANGLE_SPIN, IDC_ST_ANGLE_SPIN, IDC_ST_ANGLE_LABEL, IDC_ST_ANGLE_LABEL,
    IDC_ST_POSITION, IDC_ST_POSITION, IDC_ST_POSITION_LABEL, IDC_ST_POSITION_LABEL, IDC_ST_XOFFSET,
    IDC_ST_XOFFSET, IDC_ST_YOFFSET, IDC_ST_YOFFSET, IDC_ST_OFFSET_LABEL, IDC_ST_OFFSET_LABEL,
    IDC_ST_XOFFSET_LABEL, IDC_ST_XOFFSET_LABEL, IDC_ST_YOFFSET_LABEL, IDC_ST_YOFFSET_LABEL, IDC_ST_SIZE,
    IDC_ST_SIZE, IDC_ST_SIZE_LABEL, IDC_ST_SIZE_LABEL, IDC_ST_UNDER, IDC_ST_UNDER, IDC_ST_OVER, IDC_ST_OVER,
    IDC_ST_UNDER_LABEL, IDC_ST_UNDER_LABEL, IDC_ST_OVER_LABEL, IDC_ST_OVER_LABEL, IDC_ST_FIRSTPAGE,
    IDC_ST_FIRSTPAGE, IDC_ST_DEFAULT, IDC_ST_DEFAULT, IDC_ST_SAVE, IDC_ST_SAVE, IDC_ST_PREVIEW, IDC_ST_PREVIEW,
    IDC_ST_HELP, IDC_ST_HELP, 0, 0};
// 86 values are 43 pairs, less the end pair 42.
static_assert(sizeof StampHelpIDs / sizeof(DWORD) / 2 - 1 == 42);

// ---------------------------------------------------------------------------
// Help.

void vHelpInit() { ++g_helpCount; }

LONG KLHelpCount() { return g_helpCount.load(); }

// fetch_sub returns the count before the decrement, so WinHelp is told to quit when the count was
// exactly 1. Without a cached path no help was opened through this ui, and there is nothing to
// close.
void vHelpDone(HWND hWnd, UiData* ui) {
  if (g_helpCount.fetch_sub(1) == 1 && ui && ui->helpPath) {
    WinHelpW(hWnd, ui->helpPath, HELP_QUIT, 0);
  }
  // Help starts again from nought after any apply.
  g_helpCount = 0;
}

// Finds the help file at the first request and keeps its wide path in ui->helpPath; later requests
// reuse it. A failed lookup, allocation or conversion returns FALSE and leaves helpPath null, so
// the next request tries again.
BOOL vShowHelp(HWND hWnd, UiData* ui, UINT command, ULONG_PTR data, DWORD) {
  if (!ui) return FALSE;
  if (!ui->helpPath) {
    CHAR path[MAX_PATH];
    // The help file depends on motherLang, but the cached path does not record which one it was
    // made for. A change of motherLang has no effect on a path that is already cached.
    if (!KLGetModuleName(ui->hPrinter, ui->motherLang ? KLROLE_HELPFILE : KLROLE_HELPFILES, path)) return FALSE;
    auto* wide = static_cast<LPWSTR>(HeapAlloc(ui->heap, HEAP_ZERO_MEMORY, MAX_PATH * sizeof(WCHAR)));
    if (!wide) return FALSE;
    // The length -1 converts the terminating null as well, so even an empty path yields 1 and a
    // result of 0 means failure. The buffer is released then, because helpPath has not taken it
    // over yet.
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH)) {
      HeapFree(ui->heap, 0, wide);
      return FALSE;
    }
    ui->helpPath = wide;
  }
  return WinHelpW(hWnd, ui->helpPath, command, data);
}

// The part of a page's message handling that serves help and tool tips. TRUE means the message was
// dealt with, even if no help could be shown; FALSE leaves it to the caller. The table is one of
// the help-id tables above and travels to WinHelp as the data argument.
BOOL KLPageHelpMessage(HWND hDlg, UiData* ui, UINT msg, WPARAM wParam, LPARAM lParam, const DWORD* table) {
  switch (msg) {
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      // Notifications other than a request for tool-tip text are turned down here, so that the
      // page can still handle its own, such as those of the property sheet.
      if (!hdr || hdr->code != static_cast<UINT>(TTN_NEEDTEXTW) || !ui) return FALSE;
      TTWMNotify(reinterpret_cast<NMTTDISPINFOW*>(lParam), ui->uiResModule, ui->motherLang);
      return TRUE;
    }
    case WM_HELP: {
      auto* hi = reinterpret_cast<const HELPINFO*>(lParam);
      // WinHelp gets the handle of the control, not of the dialog, and looks up that control's id
      // in the table.
      if (hi) vShowHelp(static_cast<HWND>(hi->hItemHandle), ui, HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(table), 0);
      return TRUE;
    }
    case WM_CONTEXTMENU:
      // For this message wParam holds the window that was right-clicked, which is the handle
      // HELP_CONTEXTMENU expects.
      vShowHelp(reinterpret_cast<HWND>(wParam), ui, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(table), 0);
      return TRUE;
    default:
      (void)hDlg;
      return FALSE;
  }
}

// ---------------------------------------------------------------------------
// Tool tips.

UINT KLTooltipStringId(int controlId) {
  // The first match wins, so a second row for the same control would have no effect. The table's
  // WORD is widened to int for the comparison: a control id of -1 does not match 65535 and ends up
  // at 0, which means no text.
  for (const auto& e : kTipTable)
    if (e[0] == controlId) return e[1];
  return 0;
}

// Looks up the calling thread's slot without claiming one. No lock is needed, since a thread's id
// is put into a slot and taken out again by that thread alone. A free slot cannot match, as 0 is
// not a valid thread id.
int CheckTTInstanceIndex() {
  const DWORD me = GetCurrentThreadId();
  for (int i = 0; i < 16; ++i)
    if (g_slots[i].thread.load() == me) return i;
  return -1;
}

// Returns the slot the thread already has, or claims one; -1 means all 16 are taken. A claimed
// slot stays with the thread until SetTTInstanceIndex(-1) runs on that same thread.
int GetTTInstanceIndex() {
  int i = CheckTTInstanceIndex();
  if (i >= 0) return i;
  // A free slot is claimed by exchanging its owner 0 for the thread's id, so two
  // threads claiming at once take different slots.
  const DWORD me = GetCurrentThreadId();
  for (i = 0; i < 16; ++i) {
    // Has to be set anew for each slot: a failed exchange writes the slot's present owner into
    // this variable, and the next round would then compare against that thread id instead of 0.
    DWORD free = 0;
    if (g_slots[i].thread.compare_exchange_strong(free, me)) {
      // Clearing comes after the claim, because until then another thread could be using the
      // entries.
      for (TipEntry& e : g_slots[i].entries) e = TipEntry{};
      return i;
    }
  }
  return -1;
}

// Releases rather than sets: -1 frees every entry and gives the slot back, a valid kind frees that
// entry and keeps the slot, and other values do nothing. It must run on the thread that created
// the tips, as any other thread finds its own slot or none.
void SetTTInstanceIndex(int kind) {
  const int i = CheckTTInstanceIndex();
  if (i < 0) return;
  TipSlot& s = g_slots[i];
  auto release = [](TipEntry& e) {
    // The hook goes first, so no mouse message is relayed to a window that is being destroyed.
    if (e.hook) UnhookWindowsHookEx(e.hook);
    // The tool-tip window is owned by the dialog and is destroyed along with it, so the handle may
    // already be dead when the release comes later.
    if (e.tooltip && IsWindow(e.tooltip)) DestroyWindow(e.tooltip);
    e = TipEntry{};
  };
  if (kind == -1) {
    for (TipEntry& e : s.entries) release(e);
    // This must stay the last step: once the owner is 0, another thread may claim the slot and
    // clear its entries.
    s.thread.store(0);
  } else if (kind >= 0 && kind < KLTT_KINDS) {
    release(s.entries[kind]);
  }
}

// Called by EnumChildWindows for each child of the dialog. It returns TRUE on every path because
// FALSE would stop the enumeration and leave the remaining controls without a tip.
BOOL CALLBACK TTCtrlProc(HWND hChild, LPARAM kind) {
  WCHAR cls[32];
  const int i = CheckTTInstanceIndex();
  if (i < 0 || kind < 0 || kind >= KLTT_KINDS) return TRUE;
  if (GetClassNameW(hChild, cls, 32) && lstrcmpiW(cls, u"STATIC") == 0) return TRUE;
  const TipEntry& e = g_slots[i].entries[kind];
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  // With this flag uId is a window handle instead of a number, so the tip covers the whole control
  // and follows its size. TTWMNotify relies on it when it turns idFrom back into a control id.
  ti.uFlags = TTF_IDISHWND;
  ti.hwnd = e.dialog;
  ti.uId = reinterpret_cast<UINT_PTR>(hChild);
  // No text is stored with the tool. The tip asks the window in ti.hwnd, the dialog, each time it
  // needs the text, and KLPageHelpMessage passes that request to TTWMNotify.
  ti.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(e.tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  return TRUE;
}

// Creates the tip window, adds the controls to it and installs the message hook, in that order.
// After a failure the entry keeps what was made so far, for SetTTInstanceIndex to release. An
// entry holds one window and one hook, so release a kind before creating it again.
BOOL DoCreateDialogTooltip(HWND hDlg, int kind) {
  // The kind is checked before its entry is written: the table has 19 kinds.
  if (kind < 0 || kind >= KLTT_KINDS) return FALSE;
  const int i = GetTTInstanceIndex();
  if (i < 0) return FALSE;
  TipEntry& e = g_slots[i].entries[kind];
  auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongW(hDlg, GWL_HINSTANCE));
  e.dialog = hDlg;
  e.tooltip = CreateWindowExW(0, u"tooltips_class32", nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, hDlg, nullptr, instance, nullptr);
  if (!e.tooltip) return FALSE;
  // TTCtrlProc reads the dialog and the tip window from the entry, so both must be stored before
  // this call.
  if (!EnumChildWindows(hDlg, TTCtrlProc, kind)) return FALSE;
  // The hook is limited to the current thread, the one whose slot holds the entry. On another
  // thread TTGetMsgProc would not find it.
  e.hook = SetWindowsHookExW(WH_GETMESSAGE, kHooks[kind], instance, GetCurrentThreadId());
  return e.hook != nullptr;
}

// Runs for each message the thread takes from its queue. The tips are added without TTF_SUBCLASS,
// so they learn of mouse movement and clicks through this relay alone.
LRESULT TTGetMsgProc(int code, WPARAM wParam, LPARAM lParam, int kind) {
  const int i = CheckTTInstanceIndex();
  if (i < 0 || kind < 0 || kind >= KLTT_KINDS) return 0;
  const TipEntry& e = g_slots[i].entries[kind];
  auto* m = reinterpret_cast<MSG*>(lParam);
  // A negative code must be passed on untouched by the rules for hooks. The IsChild test drops
  // messages for other windows of the thread and for the bare dialog surface, since each dialog
  // kind has a hook of its own.
  if (code >= 0 && m && e.tooltip && IsChild(e.dialog, m->hwnd)) {
    switch (m->message) {
      case WM_MOUSEMOVE:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
      case WM_RBUTTONDOWN:
      case WM_RBUTTONUP: {
        // The tip gets a copy, so the message the thread is about to dispatch stays as it was.
        MSG copy = *m;
        SendMessageW(e.tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&copy));
        break;
      }
      default:
        break;
    }
  }
  return CallNextHookEx(e.hook, code, wParam, lParam);
}

// Answers a tip's request for text with a string resource of hUiRes, which the tip loads itself
// through hinst and the id in lpszText.
void TTWMNotify(NMTTDISPINFOW* tt, HMODULE hUiRes, DWORD motherLang) {
  if (!tt) return;
  const int id = GetDlgCtrlID(reinterpret_cast<HWND>(tt->hdr.idFrom));
  const UINT s = KLTooltipStringId(id);
  tt->hinst = hUiRes;
  // A control without a table row gets an empty text, and a tool tip with empty text is not shown.
  if (!s) {
    tt->szText[0] = 0;
    tt->lpszText = tt->szText;
    return;
  }
  // For IDC_BA_AUTO this is string 1012, or 1012 plus KLUI_MOTHERLANG_OFFSET when motherLang is
  // set, so each string must exist at both ids. MAKEINTRESOURCEW keeps 16 bits, so the sum must
  // not exceed 65535.
  tt->lpszText = MAKEINTRESOURCEW(s + (motherLang ? KLUI_MOTHERLANG_OFFSET : 0));
}
