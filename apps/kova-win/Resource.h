// Dialog, control and icon numbers of kova-win's resource script.
#pragma once

// Dialogs.
#define IDD_INIT_PASSWORD 129
#define IDD_INPUT_PASSWORD 130
#define IDD_INPUT_PASSWORD2 144

// Controls.
#define IDC_PASSWORD_FIRST 1000
#define IDC_CONFIRMATION 1001
#define IDC_HINT_TEXT 1002
#define IDC_HINT_BUTTON 1001
#define IDC_PASSWORD 1002
#define IDC_MESSAGE 1005
#define IDC_PLACE_USBMEMORY 1021
#define IDC_PLACE_DESKTOP 1022
#define IDC_UNPACK_PLACE 1023

// The progress dialog of the workflows.
#define IDD_PROGRESS 143
#define IDC_STEP_TEXT 1005
#define IDC_DETAIL_TEXT 1006
#define IDC_PROGRESS_BAR 1019

// The program's icon, the tray menu and the main dialog.
#define IDI_KOVA 137
#define IDR_TASKTRAY 131
#define IDM_TASKTRAY_OPEN 32774
#define IDM_TASKTRAY_HIDEEXIT 32776
#define IDD_KOVA 132
#define IDC_SETTINGS 1003
#define IDC_TREE 1004
#define IDC_VERSION 1005
#define IDC_STATUS 1006

// The version dialog.
#define IDD_VERSION 100
#define IDC_PRODUCT_VERSION 1030

// The settings sheet's pages and the password-less entry.
#define IDD_SETTING_WHOLE 135
#define IDD_SETTING_PASSWORD 107
#define IDD_SETTING_PASSWORDLESS 133
#define IDD_REG_PASSWORDLESS 134
#define IDC_HIDE_AT_START 1012
#define IDC_PASSWORDLESS_LIST 1007
#define IDC_PASSWORDLESS_REGISTER 1003
#define IDC_PASSWORDLESS_CHANGE 1005
#define IDC_PASSWORDLESS_DELETE 1004
#define IDC_KOVA_ID 1009
#define IDC_OS_NAME 1010
#define IDC_PC_NAME 1011
