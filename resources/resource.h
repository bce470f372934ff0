// Resource and command numbers of Kalvora. Read by the resource compiler and by the program.
#pragma once

// Dialog templates.
#define IDD_MAIN 106
#define IDD_PING 107
#define IDD_TRACE 109
#define IDD_ABOUT 110
#define IDD_PLACEHOLDER 111
#define IDD_SETTINGS 114

// Soft-key bars (RT_RCDATA) and the menus behind them share their numbers.
#define IDR_MAIN_MENUBAR 101
#define IDR_INPUT_MENUBAR 108
#define IDR_INFO_MENUBAR 112

// Strings.
#define IDS_MENU 102
#define IDS_FRAME_TITLE 103
#define IDS_OK 40010
#define IDS_CANCEL 40012
#define IDS_HELP 40017

// Icon group.
#define IDI_KALVORA 113

// Controls.
#define IDC_LOG 1001
#define IDC_PING_HOST 1002
#define IDC_PING_TTL 1003
#define IDC_TRACE_HOST 1003
#define IDC_TRACE_MAXHOPS 1005
#define IDC_TRACE_RESOLVE 1006
#define IDC_SETTINGS_NUMBER 1007
#define IDC_STATIC (-1)

// Commands.
#define IDM_MENU_BUTTON 1
#define IDM_GET_INFO 40004
#define IDM_EXIT 40005
#define IDM_GET_TIME_SMS 40006
#define IDM_GET_TIME_NOSMS 40007
#define IDM_ROUTE_TABLE 40008
#define IDM_PING 40013
#define IDM_TRACE 40014
#define IDM_HELP_BUTTON 40015
#define IDM_ABOUT 40018
#define IDM_HELP 40019
#define IDM_INFO_OK 40020
#define IDM_SETTINGS 40022
