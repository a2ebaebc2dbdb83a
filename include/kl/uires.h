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
// The extended colour and quality dialog and the option settings dialog.
#define IDC_DLG_HELP 6130  // the dialogs' help button

// Extended colour and quality dialog.
#define IDC_EX_BRIGHT_EDIT 6400
#define IDC_EX_BRIGHT 6401
#define IDC_EX_BRIGHT_LABEL 6402
#define IDC_EX_BRIGHT_MIN 6403
#define IDC_EX_BRIGHT_MAX 6404
#define IDC_EX_HIDDEN 6405
#define IDC_EX_CONTRAST_EDIT 6406
#define IDC_EX_CONTRAST 6407
#define IDC_EX_CONTRAST_LABEL 6408
#define IDC_EX_CONTRAST_MIN 6409
#define IDC_EX_CONTRAST_MAX 6410
#define IDC_EX_COLOR 6411
#define IDC_EX_ADJ_MANUAL 6412
#define IDC_EX_PIC1 6413
#define IDC_EX_PIC2 6414
#define IDC_EX_CYAN_EDIT 6416
#define IDC_EX_CYAN 6417
#define IDC_EX_CYAN_LABEL 6418
#define IDC_EX_CYAN_PIC 6419
#define IDC_EX_CYAN_MIN 6420
#define IDC_EX_CYAN_MAX 6421
#define IDC_EX_INTENT 6422
#define IDC_EX_INTENT_LABEL 6423
#define IDC_EX_MAGENTA_EDIT 6424
#define IDC_EX_MAGENTA 6425
#define IDC_EX_MAGENTA_LABEL 6426
#define IDC_EX_MAGENTA_PIC 6427
#define IDC_EX_MAGENTA_MIN 6428
#define IDC_EX_MAGENTA_MAX 6429
#define IDC_EX_MODE 6430
#define IDC_EX_DESCRIPTION 6431
#define IDC_EX_PIC3 6433
#define IDC_EX_MONO 6434
#define IDC_EX_RESOLUTION 6437
#define IDC_EX_RI 6439
#define IDC_EX_SAT_EDIT 6440
#define IDC_EX_SAT 6441
#define IDC_EX_SAT_LABEL 6442
#define IDC_EX_SAT_MIN 6443
#define IDC_EX_SAT_MAX 6444
#define IDC_EX_HALFTONE 6445
#define IDC_EX_HALFTONE_LABEL 6446
#define IDC_EX_TONER_SAVE 6448
#define IDC_EX_ADJ_AUTO 6449
#define IDC_EX_YELLOW_EDIT 6450
#define IDC_EX_YELLOW 6451
#define IDC_EX_YELLOW_LABEL 6452
#define IDC_EX_YELLOW_PIC 6453
#define IDC_EX_YELLOW_MIN 6454
#define IDC_EX_YELLOW_MAX 6455
#define IDC_EX_ADJ_FIXED 6456
#define IDC_EX_AUTO_GROUP 6458
#define IDC_EX_TONE0 6459
#define IDC_EX_TONE1 6460
#define IDC_EX_TONE2 6461
#define IDC_EX_TONE_PIC 6462
#define IDC_EX_CAMERA 6463
#define IDC_EX_SHARPNESS 6464
// Its strings: the print-mode descriptions, the intents, the mixed screen and the
// question before the mixed screen goes.
#define IDS_EX_DESC_LIST_300 55
#define IDS_EX_DESC_LIST_600 59
#define IDS_EX_DESC_COLOR_300 63
#define IDS_EX_DESC_COLOR_600 67
#define IDS_EX_DESC_RASTER_300 71
#define IDS_EX_DESC_RASTER_600 75
#define IDS_EX_DESC_RASTERMONO_300 87
#define IDS_EX_DESC_RASTERMONO_600 91
#define IDS_EX_INTENT_3 27
#define IDS_EX_INTENT_0 28
#define IDS_EX_INTENT_2 29
#define IDS_EX_INTENT_1 30
#define IDS_EX_INTENT_4 31
#define IDS_EX_SCREEN_MIXED 152
#define IDS_EX_SCREEN_GOES 173
// Option settings dialog.
#define IDC_OS_AUTOCOLOR 6200
#define IDC_OS_DEFAULTS 6203
#define IDC_OS_SUBST 6204
#define IDC_OS_FONT_LABEL 6205
#define IDC_OS_SUBST_TABLE 6206
#define IDC_OS_LEFT_TEXT 6209
#define IDC_OS_LEFT 6210
#define IDC_OS_LEFT_LABEL 6211
#define IDC_OS_OFFSET_LABEL 6212
#define IDC_OS_SKIP_BLANK 6213
#define IDC_OS_SIZE_FREE 6214
#define IDC_OS_NO_SUBST 6217
#define IDC_OS_TOP_TEXT 6219
#define IDC_OS_TOP 6220
#define IDC_OS_TOP_LABEL 6221
#define IDC_OS_PAPER_TYPE_LABEL 6222
#define IDC_OS_PAPER_TYPE 6223
// The free paper size, preset, page merge and auto-fit dialogs.
#define IDC_FS_LENGTH 6116
#define IDC_FS_LENGTH_RANGE 6117
#define IDC_FS_WIDTH_LABEL 6118
#define IDC_FS_LENGTH_LABEL 6119
#define IDC_FS_LENGTH_SPIN 6120
#define IDC_FS_HELP 6121
#define IDC_FS_INCH 6122   // unit 0.01 inch
#define IDC_FS_MM 6123     // unit 0.1 mm
#define IDC_FS_UNIT_HEAD 6124
#define IDC_FS_WIDTH 6125
#define IDC_FS_WIDTH_RANGE 6126
#define IDC_FS_SIZE_HEAD 6127
#define IDC_FS_NOTE 6128
#define IDC_FS_WIDTH_SPIN 6129

#define IDC_PR_DELETE 6270
#define IDC_PR_NAME 6271
#define IDC_PR_LIST 6272
#define IDC_PR_SAVE 6273

#define IDC_PM_KIND2 6155  // merge kind 1: two pages a sheet
#define IDC_PM_KIND4 6156  // merge kind 3: four pages a sheet
#define IDC_PM_HELP 6157
#define IDC_PM_PIC4 6158
#define IDC_PM_SEQ4 6159
#define IDC_PM_PIC3 6160
#define IDC_PM_SEQ3 6161
#define IDC_PM_SEQ_HEAD 6162
#define IDC_PM_FRAME 6163  // a frame around each page
#define IDC_PM_KIND_HEAD 6164
#define IDC_PM_PIC2 6165
#define IDC_PM_SEQ2 6166
#define IDC_PM_PIC1 6167
#define IDC_PM_SEQ1 6168
#define IDC_PM_PIC5 6169
#define IDC_PM_SEQ5 6170
#define IDC_PM_PIC6 6171
#define IDC_PM_SEQ6 6172
#define IDC_PM_PIC0 6173
#define IDC_PM_SEQ0 6174

#define IDC_AF_LABEL 6245
#define IDC_AF_PAPER 6246
#define IDC_AF_NOTE 6247

#define KLBMP_MERGE_FIRST 2182  // 2182..2184 two-page sequences 4..6, 2185..2188 four-page 3..0

#define IDS_MANUAL_TOO_MANY 35   // an eleventh user manual setting
#define IDS_STAMP_TOO_MANY 36    // a twenty-first user stamp mark
#define IDS_PRESET_DELETE 135    // confirm the delete
#define IDS_PRESET_DELETE_CAP 136
#define IDS_PRESET_UNKNOWN 137   // the name is not in the list
#define IDS_PRESET_NO_NAME 138
#define IDS_PRESET_BUILTIN 139   // the name of an entry that came with the printer
#define IDS_PRESET_REPLACE 140
#define IDS_PRESET_NOT_STORED 196  // the store refused the change; %u its error
// The font substitution page (8019/18019) and its read-only table view (8020/18020).
#define IDC_FS_FONTS 6335        // drop-down list: the printer fonts
#define IDC_FS_LIST 6336         // list box: face, tab, printer font
#define IDC_FS_FACE 6339         // text: the face of the selected line
#define IDC_FS_DEFAULTS 6038     // button: the model's default table
#define IDC_FS_FACE_LABEL 6337
#define IDC_FS_FONTS_LABEL 6338
#define IDC_FS_LIST_LABEL 6340
#define IDC_FSV_FACE_LABEL 6345  // the view: hidden when it opens
#define IDC_FSV_HELP 6346        // the view's help button
#define IDC_FSV_FONTS_LABEL 6347 // hidden
#define IDC_FSV_FONTS 6348       // hidden drop-down list: the printer fonts
#define IDC_FSV_LIST 6350        // list box of the view
#define IDC_FSV_FACE 6351        // hidden
#define IDC_FSV_DEFAULTS 6352    // hidden
#define IDC_FSV_LIST_LABEL 6353
#define IDS_NO_SUBST 120            // printer-font list: entry 0
#define IDS_SUBST_NOT_STORED 186    // the table could not be stored
#define IDS_TT_SUBST_LIST 1090      // tool tips of the page and the view
#define IDS_TT_SUBST_FONTS 1091
#define IDS_TT_SUBST_DEFAULTS 1092
#define IDS_TT_SUBST_VIEW 1093
// The stamp-mark dialog (KLDLG_STAMP) and its preview.
#define IDC_ST_NAME 6312
#define IDC_ST_NAME_LABEL 6313
#define IDC_ST_TEXTMARK 6327
#define IDC_ST_BITMAPMARK 6290
#define IDC_ST_TEXT 6325
#define IDC_ST_TEXT_LABEL 6326
#define IDC_ST_TEXT_NOTE 6328
#define IDC_ST_FILE 6303
#define IDC_ST_FILE_LABEL 6291
#define IDC_ST_FILE_NOTE 6304
#define IDC_ST_BROWSE 6302
#define IDC_ST_FONT 6305
#define IDC_ST_FONT_LABEL 6306
#define IDC_ST_BOLD 6292
#define IDC_ST_ITALIC 6307
#define IDC_ST_COLOUR 6293
#define IDC_ST_COLOUR_FRAME 6294
#define IDC_ST_COLOUR_LABEL 6295
#define IDC_ST_DENSITY 6296
#define IDC_ST_DENSITY_LABEL 6297
#define IDC_ST_DENSITY_LOW 6330
#define IDC_ST_DENSITY_HIGH 6331
#define IDC_ST_ANGLE 6299
#define IDC_ST_ANGLE_SPIN 6300
#define IDC_ST_ANGLE_LABEL 6301
#define IDC_ST_POSITION 6320
#define IDC_ST_POSITION_LABEL 6321
#define IDC_ST_OFFSET_LABEL 6314
#define IDC_ST_XOFFSET 6315
#define IDC_ST_XOFFSET_LABEL 6316
#define IDC_ST_YOFFSET 6317
#define IDC_ST_YOFFSET_LABEL 6318
#define IDC_ST_SIZE 6324
#define IDC_ST_SIZE_LABEL 6323
#define IDC_ST_UNDER_LABEL 6308
#define IDC_ST_OVER_LABEL 6309
#define IDC_ST_UNDER 6310
#define IDC_ST_OVER 6311
#define IDC_ST_FIRSTPAGE 6329
#define IDC_ST_DEFAULT 6298
#define IDC_ST_SAVE 6322
#define IDC_ST_PREVIEW 6319
#define IDC_ST_HELP 6130
#define IDS_STAMP_COLOUR_FIRST 20    // 20..26: the colour list's seven colours
#define IDS_STAMP_POSITION_FIRST 125 // 125..129: centre, bottom left, top left, bottom right, top right
#define IDS_STAMP_NO_FILE 157        // OK with no bitmap file
#define IDS_STAMP_NO_TEXT 158        // OK with no text
#define IDS_TT_STAMP_FIRST 1340      // 1340..1359: the stamp dialog's tool tips
// PC settings dialog (the temporary-file folder): controls, help context and
// pictures (drives 2290-2294, folders 2295-2297).
#define IDC_PC_DRIVES 6255     // owner-drawn drop-down list: the fixed disks
#define IDC_PC_FOLDERS 6256    // owner-drawn list: path lines and subfolders
#define IDC_PC_PATH 6257       // the selected folder's path
#define IDC_PC_FOLDER_LABEL 6258
#define IDC_PC_DRIVE_LABEL 6259
#define IDC_PC_LISTING 6260    // hidden: the raw directory listing
#define IDC_PC_HELP 6130
#define KLBMP_DRIVE_FIRST 2290  // five drive pictures
#define KLBMP_FOLDER_SUB 2295   // a subfolder
#define KLBMP_FOLDER_OPEN 2296  // the root and each open ancestor
#define KLBMP_FOLDER_CUR 2297   // the current folder
#define IDS_PC_TIP_DRIVES 1580
#define IDS_PC_TIP_FOLDERS 1581

// The pictures of the document dialogs: the extended colour dialog's swatches,
// printer options and correction tones (the page merge orders are KLBMP_MERGE_FIRST).
#define KLBMP_SWATCH_CYAN 2170
#define KLBMP_SWATCH_MAGENTA 2181
#define KLBMP_SWATCH_YELLOW 2228
#define KLBMP_OPT_COLOUR 2226
#define KLBMP_OPT_SMOOTHING 2220
#define KLBMP_OPT_TONER 2227
#define KLBMP_TONE_FIRST 2310  // 2310..2312 natural, vivid, soft
