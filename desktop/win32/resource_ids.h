// Resource and control ids of the desktop program's Windows dialogs. Plain macros: the
// resource compiler reads this file too.
#pragma once

#define IDI_BUNDLESMITH 128

#define IDD_MAIN_DIALOG 102
#define IDC_FILE_LIST 1000
#define IDC_ADD_FILES 1001
#define IDC_DELETE_FILES 1002
#define IDC_CREATE_SDF 1003
#define IDC_ADD_DIRECTORIES 1004

#define IDD_NAME_DIALOG 129
#define IDC_ARCHIVE_NAME 1003
#define IDC_NAME_HELP 1005

#define IDD_PROGRESS_DIALOG 130
#define IDC_PROGRESS_TEXT 1010
#define IDC_PROGRESS_BAR 1011
#define IDC_PROGRESS_FILE 1012
#define IDC_PROGRESS_AMOUNTS 1013
