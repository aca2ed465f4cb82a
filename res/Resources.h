// The program's resources as data: dialog templates and the string table.
// Pictures (icon 128 and the flag bitmaps) are embedded with Qt's resource
// system under ":/res/" by platform/window; their numbers are listed here.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- Styles

// Window and control styles, as the templates use them.
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t WS_TABSTOP = 0x00010000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t DS_MODALFRAME = 0x00000080;
constexpr uint32_t DS_CENTER = 0x00000800;
constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;  // own task-bar button (exStyle)
constexpr uint32_t PBS_SMOOTH = 0x00000001;

enum class CtlKind {
    PushButton,
    DefPushButton,
    AutoCheckBox,
    AutoRadioButton,
    Static,     // text
    GroupBox,
    Progress,
    Picture,    // a bitmap; DlgControl::image names it
};

struct DlgControl {
    int id;            // -1 for controls without an id
    CtlKind kind;
    const char* text;  // nullptr for none
    int x, y, cx, cy;  // dialog units
    uint32_t style;    // WS_VISIBLE, WS_DISABLED, WS_GROUP, WS_TABSTOP, PBS_SMOOTH
    int image;         // bitmap number for Picture controls, else 0
};

struct DlgTemplate {
    int id;
    const char* caption;
    int cx, cy;            // dialog units
    const char* fontName;  // "MS Sans Serif"
    int fontPointSize;     // 8
    uint32_t style;        // WS_VISIBLE for a window visible at creation, DS_CENTER, ...
    uint32_t exStyle;      // WS_EX_APPWINDOW
    const DlgControl* controls;  // in template order, which is the tab order
    int controlCount;
};

// nullptr for a number that names no template.
const DlgTemplate* FindDialogTemplate(int id);

// The string table; nullptr for a number that names no string. String 1, the
// server's base URL, comes from the build setting DOREVID_SERVER_URL.
const char* FindStringResource(unsigned id);

// ---------------------------------------------------------------- Numbers

constexpr int IDR_MAINFRAME = 128;  // the icon

constexpr int IDD_SELECTION = 102;
constexpr int IDD_STATUS = 130;
constexpr int IDD_CONNECTING = 132;
constexpr int IDD_ACADFILES = 138;
constexpr int IDD_LANGUAGE = 143;

// Flag bitmaps of the language dialog (60 x 40 pixels each).
constexpr int IDB_FLAG_CHINA = 147;
constexpr int IDB_FLAG_GERMANY = 148;
constexpr int IDB_FLAG_FRANCE = 150;
constexpr int IDB_FLAG_ITALY = 151;
constexpr int IDB_FLAG_JAPAN = 152;
constexpr int IDB_FLAG_KOREA = 153;
constexpr int IDB_FLAG_PORTUGAL = 154;
constexpr int IDB_FLAG_SPAIN = 155;
constexpr int IDB_FLAG_TURKEY = 156;
constexpr int IDB_FLAG_BRAZIL = 157;
constexpr int IDB_FLAG_US_UK = 162;
constexpr int IDB_FLAG_SWEDEN = 163;
constexpr int IDB_FLAG_TAIWAN = 164;

constexpr unsigned IDS_SERVER_URL = 1;
constexpr unsigned IDS_PRODUCT_FOLDER = 2;
constexpr unsigned IDS_DRIVER_FOLDER = 3;
constexpr unsigned IDS_LANGUAGE = 5;
constexpr unsigned IDS_DOCS_FOLDER = 8;
constexpr unsigned IDS_STATUS_CAPTION = 9;
constexpr unsigned IDS_STEP_FORMAT = 10;
constexpr unsigned IDS_TRANSFER_ERROR = 11;
