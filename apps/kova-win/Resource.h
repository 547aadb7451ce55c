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
