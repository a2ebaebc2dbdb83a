// Ids of the test resource DLL (shared by testres.rc and the tests).
#pragma once

#define RT_MODEL_RECORD 513
#define IDR_RECORD 1025
#define IDR_MULTI 7
#define IDR_NO_NEUTRAL 8
#define IDD_TEST 8000

#define IDS_LETTER 100
#define IDS_FOUR 101
#define IDS_EMPTY 102
#define IDS_LAST_OF_BUNDLE 111
#define IDS_ACCENT 120
#define IDS_JAPANESE 121
#define IDS_LETTER_MOTHER 10100
