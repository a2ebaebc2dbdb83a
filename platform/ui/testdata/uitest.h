// Ids of the window manager's test resource module.
#pragma once

#define IDD_ALL 100
#define IDD_PLAIN 101
#define IDD_CHILD 102

#define IDC_COPIES_LABEL 200
#define IDC_COPIES 201
#define IDC_COPIES_SPIN 202
#define IDC_PAPER 203
#define IDC_ORIENT_GROUP 204
#define IDC_PORTRAIT 205
#define IDC_LANDSCAPE 206
#define IDC_COLLATE 207
#define IDC_THREE 208
#define IDC_LIST 209
#define IDC_QUALITY 210
#define IDC_PICTURE 211
#define IDC_NAME 212
#define IDC_DRAWN_LIST 213
#define IDC_HELP_BUTTON 214

#define IDC_PLAIN_TEXT 300
#define IDC_PLAIN_ICON 301
#define IDC_PLAIN_BITMAP 302
#define IDC_PLAIN_DRAWN 303
#define IDC_PLAIN_EDIT 304

#define IDC_CHILD_EDIT 400

// The two pages of the test sheet, and the tool tip texts of their controls.
#define IDD_PAGE_GENERAL 110
#define IDD_PAGE_QUALITY 111

#define IDC_PG_NAME_LABEL 500
#define IDC_PG_NAME 501
#define IDC_PG_DUPLEX 502
#define IDC_PG_TRAY 503
#define IDC_PQ_GROUP 510
#define IDC_PQ_DRAFT 511
#define IDC_PQ_FINE 512
#define IDC_PQ_DENSITY 513

#define IDS_TIP_NAME 1000
#define IDS_TIP_DUPLEX 1001
#define IDS_TIP_TRAY 1002
#define IDS_TIP_DRAFT 1003
#define IDS_TIP_FINE 1004
#define IDS_TIP_DENSITY 1005
