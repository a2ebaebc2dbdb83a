// The ids of the UI resource module that the printer interface klcprops loads by
// role UIResourceModule: dialog templates, control ids, strings and pictures. The
// module's resource scripts and the printer interface both include this header, so
// it holds #define lines only (the resource compiler reads no C++).
//
// Conventions: every page and dialog has a template 8000 + k and, for the model's
// own language, 18000 + k (the overlay page uses 18012); a page's help context is
// its own-language template id and each control's help id is its control id.
// Strings of the model's own language sit at the base id + 10000.
#pragma once

#define KLUI_MOTHERLANG_OFFSET 10000

// ---------------------------------------------------------------------------
// Templates: base set and own-language set.
#define KLDLG_ABOUT 8000
#define KLDLG_ABOUT_OWN 18000
#define KLDLG_BASE 8001
#define KLDLG_BASE_OWN 18001
#define KLDLG_INSTALLED 8002
#define KLDLG_INSTALLED_OWN 18002
#define KLDLG_EQUIPMENT 8003
#define KLDLG_EQUIPMENT_OWN 18003
#define KLDLG_EXTCOLOR 8004
#define KLDLG_EXTCOLOR_OWN 18004
#define KLDLG_FREESIZE 8006
#define KLDLG_FREESIZE_OWN 18006
#define KLDLG_LAYOUT 8007
#define KLDLG_LAYOUT_OWN 18007
#define KLDLG_MERGE 8008
#define KLDLG_MERGE_OWN 18008
#define KLDLG_OPTION 8011
#define KLDLG_OPTION_OWN 18011
#define KLDLG_OVERLAY 8013
#define KLDLG_OVERLAY_OWN 18012
#define KLDLG_PRESET 8014
#define KLDLG_PRESET_OWN 18014
#define KLDLG_PRINTER 8015
#define KLDLG_PRINTER_OWN 18015
#define KLDLG_STAMP 8017
#define KLDLG_STAMP_OWN 18017
#define KLDLG_SUBST 8019
#define KLDLG_SUBST_OWN 18019
#define KLDLG_SUBSTVIEW 8020
#define KLDLG_SUBSTVIEW_OWN 18020
#define KLDLG_UTILITY_DOC 8021
#define KLDLG_UTILITY_DOC_OWN 18021
#define KLDLG_UTILITY_PRN 8022
#define KLDLG_UTILITY_PRN_OWN 18022
#define KLDLG_PCSET 8023
#define KLDLG_PCSET_OWN 18023
#define KLDLG_OPTSET 8024
#define KLDLG_OPTSET_OWN 18024
#define KLDLG_AUTOFIT 8025
#define KLDLG_AUTOFIT_OWN 18025

// ---------------------------------------------------------------------------
// Controls several pages share.
#define IDC_PIC_SETTINGS 6036  // owner-drawn list box: the settings picture
#define IDC_PIC_STATE 6037     // owner-drawn list box: the settings list
#define IDC_PIC_PAGE 6055      // owner-drawn static: the page's own picture

// Base page.
#define IDC_BA_AUTO 6000
#define IDC_BA_LEVEL 6001
#define IDC_BA_SOURCE 6002
#define IDC_BA_COLOR 6003
#define IDC_BA_COLLATE 6004
#define IDC_BA_PAPER_HEAD 6005
#define IDC_BA_DEST 6006
#define IDC_BA_LANDSCAPE 6008
#define IDC_BA_MANUALSET 6009
#define IDC_BA_MANUAL 6010
#define IDC_BA_COLOR_HEAD 6011
#define IDC_BA_MONO 6012
#define IDC_BA_COPIES 6013
#define IDC_BA_COPIES_SPIN 6014
#define IDC_BA_KIND 6015
#define IDC_BA_QUALITY_HEAD 6016
#define IDC_BA_SIZE_LABEL 6017
#define IDC_BA_SOURCE_LABEL 6018
#define IDC_BA_KIND_LABEL 6019
#define IDC_BA_LEVEL_LOW 6020
#define IDC_BA_PORTRAIT 6021
#define IDC_BA_REVERSE 6022
#define IDC_BA_SAVE 6023
#define IDC_BA_EXTENDED 6024
#define IDC_BA_SIZE 6025
#define IDC_BA_COPIES_LABEL 6026
#define IDC_BA_MANUALFEED 6027
#define IDC_BA_CONTINUOUS 6028
#define IDC_BA_LEVEL_HIGH 6035
#define IDC_ABOUT 6375

// Layout page.
#define IDC_LA_REVORIENT 6131
#define IDC_LA_PLACE_FRAME 6133
#define IDC_LA_TARGET 6134
#define IDC_LA_TARGET_LABEL 6135
#define IDC_LA_MERGE_SET 6137
#define IDC_LA_MERGE 6138
#define IDC_LA_STAMP 6139
#define IDC_LA_STAMP_SET 6140
#define IDC_LA_PLACE_CENTRE 6141
#define IDC_LA_ZOOM 6142
#define IDC_LA_RATIO 6143
#define IDC_LA_FREE 6144
#define IDC_LA_ZOOM_FRAME 6145
#define IDC_LA_PLACE_CORNER 6146
#define IDC_LA_RATIO_SPIN 6147
#define IDC_LA_RATIO_LABEL 6149

// Option page (6180 and 6185..6187 are the template's own labels).
#define IDC_OP_FRAME 6180
#define IDC_OP_SETTINGS 6184
#define IDC_OP_LABEL1 6185
#define IDC_OP_LABEL2 6186
#define IDC_OP_LABEL3 6187
#define IDC_OP_OPTIONS 6189
#define IDC_STATUS_SHEET 6190

// Overlay page.
#define IDC_OV_ON 6230
#define IDC_OV_REGISTER 6231
#define IDC_OV_DETAILS 6232
#define IDC_OV_EDIT 6233
#define IDC_OV_FORMS 6234
#define IDC_OV_FORMS_LABEL 6235
#define IDC_OV_MODE3 6236
#define IDC_OV_OVERLAY 6237
#define IDC_OV_NEW 6238
#define IDC_OV_FRAME 6239

// Utility pages.
#define IDC_UT_DISPLAY 6360
#define IDC_UT_LABEL1 6361
#define IDC_UT_LABEL2 6362
#define IDC_UT_AUTOSTART 6363
#define IDC_UT_SETTINGS 6364

// ---------------------------------------------------------------------------
// Strings (base set; the own-language set at + 10000).
#define IDS_RES_HIGH 1         // settings list: resolution above the base
#define IDS_RES_BASE 2         // settings list: the base resolution
#define IDS_ADJ_AUTO 5         // colour adjustment: automatic correction
#define IDS_ADJ_MANUAL 6       // colour adjustment: manual adjustment
#define IDS_ADJ_FIXED 8        // colour adjustment: fixed intent
#define IDS_FACEUP_PAPER 16    // face-up message: papers
#define IDS_FACEUP_KIND 17     // face-up message: paper kinds
#define IDS_FACEUP_TYPE 18     // face-up message: paper types
#define IDS_ZOOM 41            // settings picture: the zoom label
#define IDS_DEST_DEFAULT 45    // destination: default tray
#define IDS_DEST_FACEUP 46     // destination: face-up tray
#define IDS_MANUAL_NONE 100    // manual-setting list: item 0
#define IDS_MODE_COLOR 110        // settings list: the print mode's line
#define IDS_MODE_LIST_COLOR 111   //   the model's own list, colour sub-mode
#define IDS_MODE_MONO 112
#define IDS_MODE_LIST_OTHER 113   //   the model's own list, other sub-mode
#define IDS_MODE_RASTER 115       //   print mode 0
#define IDS_OFF 121
#define IDS_ON 122
#define IDS_SCREEN_FINE 150
#define IDS_SCREEN_SMOOTH 151
#define IDS_RI_SWITCH 162
#define IDS_SCREEN_MIXED 163
#define IDS_TONER_SAVE 164
#define IDS_CAPTION 170        // caption of the pages' messages
#define IDS_ZOOM_NEEDED 171    // zoom cannot be switched off
#define IDS_STAMP_FIRST_OFF 172  // reverse order cancels the first-page stamp
#define IDS_OVERLAY_MONO 175   // overlays switch to a monochrome manual setting

// Tooltip texts (the printer interface's table maps control ids to these).
#define IDS_TT_FIRST 1000
#define IDS_TT_PRINTOFFSET 1165
#define IDS_TT_ABOUT 1500
#define IDS_TT_HELP 1501
#define IDS_TT_CANCEL 1502

// ---------------------------------------------------------------------------
// Pictures.
#define KLBMP_SETTINGS_FIRST 2000  // 106 settings pictures, 88 x 88
#define KLBMP_SETTINGS_COUNT 106
#define KLBMP_OUTPUT_FIRST 2171    // 4 output pictures, 85 x 26
#define KLBMP_OUTPUT_COUNT 4
#define KLBMP_PAGE 2175            // the page picture of 6055
#define KLBMP_MONITOR 2180         // the status window button's image
#define KLBMP_MONBTN_NORMAL 2230
#define KLBMP_MONBTN_FOCUS 2231
#define KLBMP_MONBTN_PRESSED 2232
#define KLBMP_MONBTN_DISABLED 2233
#define KLBMP_SETTINGS_SIZE 88
#define KLBMP_OUTPUT_WIDTH 85
#define KLBMP_OUTPUT_HEIGHT 26

// ---------------------------------------------------------------------------
// Device pages: the equipment page (8003), the printer (tray-form) page (8015) and
// the installed options dialog (8002).
// Equipment page.
#define IDC_EQ_FROM_PRINTER 6180  // radio: the configuration is read from the printer
#define IDC_EQ_PCSET_LABEL 6184   // label of the PC settings button
#define IDC_EQ_SET 6185           // opens the installed options dialog
#define IDC_EQ_BY_HAND 6186       // radio: the configuration is set by hand
#define IDC_EQ_PCSET 6187         // opens the PC settings dialog
#define IDC_EQ_FRAME 6188
#define IDC_EQ_OPTIONS 6189       // installed-option summary (as on the option page)
#define IDC_EQ_STATUS_LABEL 6191
// Printer page.
#define IDC_PR_FORMS 6280         // drop-down list: the forms
#define IDC_PR_FORMS_LABEL 6281
#define IDC_PR_TRAYS 6282         // list box: source, tab, form
#define IDC_PR_TRAYS_LABEL 6283
#define IDC_PR_SOURCE_LABEL 6284
#define IDC_PR_SOURCE 6285        // the selected source's name
// Installed options dialog.
#define IDC_DS_DISK 6040          // check box: hard disk
#define IDC_DS_MEMORY 6041        // drop-down list: memory size
#define IDC_DS_MEMORY_LABEL 6042
#define IDC_DS_MEMORY_UNIT 6043
#define IDC_DS_UNITS 6044         // list box: paper-source unit
#define IDC_DS_UNITS_LABEL 6045
#define IDC_DS_OPTIONS 6046       // list box, multiple selection: font options and option ROMs
#define IDC_DS_OPTIONS_LABEL 6047
#define IDC_DS_HELP 6130
// Strings of the installed-option summary and the installed options dialog.
#define IDS_SUM_FONTS 50          // heading: font options
#define IDS_SUM_ROMS 51           // heading: other option ROMs
#define IDS_SUM_MEMORY 105        // heading: memory
#define IDS_SUM_MEMORY_MAX 106    // after the largest memory size
#define IDS_SUM_MEMORY_UNIT 107   // the memory size's unit
#define IDS_SUM_UNITS 123         // heading: paper-source units
#define IDS_OPTION_NONE 155       // no font option or option ROM
#define IDS_UNIT_NONE 156         // no paper-source unit
#define IDS_DISK_NONE 180         // no hard disk
#define IDS_SUM_DISK 181          // heading: hard disk
#define IDS_DISK_INSTALLED 182    // a hard disk
// Their tool tips.
#define IDS_TT_DEVPAGES 1600
