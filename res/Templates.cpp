// The dialog templates of the program: every control with its id, kind,
// text, position and size in dialog units and its style, listed in tab
// order. platform/window turns them into real windows.
#include "Resources.h"

namespace {

// Style shorthands. Buttons are tab stops; texts and frames start a group,
// as the resource compiler makes them by default.
constexpr uint32_t V = WS_VISIBLE;
constexpr uint32_t BTN = WS_VISIBLE | WS_TABSTOP;
constexpr uint32_t TXT = WS_VISIBLE | WS_GROUP;
constexpr uint32_t DLG_FRAME = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;

template <int N>
constexpr int CountOf(const DlgControl (&)[N])
{
    return N;
}

// ---------------------------------------------------------------- 102: product selection

const DlgControl kSelection[] = {
    {1022, CtlKind::AutoCheckBox, "QD Duoplan software", 16, 73, 91, 10, BTN | WS_GROUP, 0},
    {1026, CtlKind::AutoRadioButton, "Duoplan products:", 24, 89, 78, 10, BTN | WS_GROUP | WS_DISABLED, 0},
    {1025, CtlKind::AutoRadioButton, "Viewer", 24, 155, 37, 10, BTN | WS_DISABLED, 0},
    {1023, CtlKind::AutoCheckBox, "Manual for:", 132, 89, 51, 10, BTN, 0},
    {1021, CtlKind::AutoCheckBox, "Manual for Viewer", 132, 155, 73, 10, BTN | WS_DISABLED, 0},
    {1037, CtlKind::AutoCheckBox, "AutoCAD 2004", 224, 84, 63, 10, BTN, 0},
    {1030, CtlKind::AutoCheckBox, "AutoCAD 2000(i)/2002", 224, 100, 126, 10, BTN, 0},
    {1031, CtlKind::AutoCheckBox, "AutoCAD R14", 224, 116, 61, 10, BTN, 0},
    {1032, CtlKind::AutoCheckBox, "AutoCAD R13", 224, 132, 61, 10, BTN, 0},
    {1036, CtlKind::AutoCheckBox, "AutoCAD LT 2004", 224, 148, 77, 10, BTN, 0},
    {1035, CtlKind::AutoCheckBox, "AutoCAD LT 2002", 224, 164, 126, 10, BTN, 0},
    {1034, CtlKind::AutoCheckBox, "AutoCAD LT 2000(i)", 224, 180, 126, 10, BTN, 0},
    {1033, CtlKind::AutoCheckBox, "AutoCAD LT 97/98", 224, 196, 77, 10, BTN, 0},
    {1, CtlKind::DefPushButton, "Next >", 122, 217, 50, 14, BTN, 0},
    {2, CtlKind::PushButton, "Cancel", 185, 217, 50, 14, BTN, 0},
    {-1, CtlKind::Static,
     "This program will download necessary files to install QD Duoplan products on your computer.\n\n"
     "You must have an Internet connection established to be able to proceed.",
     7, 7, 343, 31, TXT, 0},
    {-1, CtlKind::Static, "Please select items to download and install.", 7, 41, 137, 8, TXT, 0},
    {-1, CtlKind::GroupBox, "QD Duoplan products", 7, 60, 112, 152, TXT, 0},
    {-1, CtlKind::Static, "Standard\nProfessional\nEnterprise", 37, 101, 54, 48, TXT, 0},
    {-1, CtlKind::GroupBox, "Documentation", 123, 60, 88, 152, TXT, 0},
    {-1, CtlKind::Static, "(Requires Adobe\n Acrobat Reader)", 139, 69, 59, 18, TXT, 0},
    {-1, CtlKind::GroupBox, "Gridbind", 215, 60, 135, 152, TXT, 0},
    {-1, CtlKind::Static, "Selected Download Size:", 252, 214, 80, 8, TXT, 0},
    {1047, CtlKind::Static, "10.10 MB", 276, 223, 32, 8, TXT, 0},
    {-1, CtlKind::Static, "DOzare", 37, 167, 25, 8, TXT | WS_DISABLED, 0},
    {-1, CtlKind::Static, "Gridbind driver for:", 225, 74, 97, 8, TXT, 0},
    {-1, CtlKind::Static, "Standard\nProfessional\nEnterprise", 145, 100, 54, 48, TXT, 0},
};

// ---------------------------------------------------------------- 130: download status

const DlgControl kStatus[] = {
    {2, CtlKind::PushButton, "Cancel", 121, 125, 50, 14, BTN | WS_GROUP, 0},
    {1042, CtlKind::Static, "Static", 104, 7, 61, 10, TXT, 0},
    {1043, CtlKind::Progress, nullptr, 7, 54, 279, 18, V, 0},
    {1044, CtlKind::Static, "100.0 %", 66, 39, 33, 8, TXT, 0},
    {-1, CtlKind::Static, "To:", 7, 23, 12, 8, TXT, 0},
    {1045, CtlKind::Static, "Static", 21, 23, 265, 8, TXT, 0},
    {1046, CtlKind::Static, "Downloading file 10 of 10 :", 7, 7, 85, 9, TXT, 0},
    {-1, CtlKind::Static, "Overall Progress:", 7, 83, 57, 8, TXT, 0},
    {1047, CtlKind::Progress, nullptr, 7, 97, 279, 18, V, 0},
    {1048, CtlKind::Static, "100.0 %", 66, 83, 31, 8, TXT, 0},
    {-1, CtlKind::Static, "File Progress:", 7, 39, 43, 8, TXT, 0},
    {-1, CtlKind::Static, "Estimated Time Left:", 147, 83, 65, 8, TXT, 0},
    {1049, CtlKind::Static, "24 : 59 : 59", 218, 83, 68, 8, TXT, 0},
};

// ---------------------------------------------------------------- 132: connecting notice

const DlgControl kConnecting[] = {
    {-1, CtlKind::Static,
     "DOrevid establishes a connection to the Internet and retrieves file information.\n\n"
     "                          Please wait...",
     15, 15, 156, 36, TXT, 0},
};

// ---------------------------------------------------------------- 138: AutoCAD 2004 files

const DlgControl kAcadFiles[] = {
    {1, CtlKind::DefPushButton, "OK", 65, 98, 50, 14, BTN | WS_GROUP, 0},
    {2, CtlKind::PushButton, "Cancel", 134, 98, 50, 14, BTN, 0},
    {-1, CtlKind::Static,
     "QDDuoplan runs as Standalone and as AutoCAD application. You can install and use both versions.", 7, 7,
     231, 19, TXT, 0},
    {-1, CtlKind::Static,
     "The default installation supports AutoCAD (LT) version 2000(i) and 2002.\n\n"
     "For AutoCAD 2004 / LT 2004 additional files are required.",
     7, 33, 235, 30, TXT, 0},
    {1040, CtlKind::AutoCheckBox, "&Download AutoCAD 2004 / LT2004 files", 53, 72, 143, 10, BTN | WS_GROUP, 0},
};

// ---------------------------------------------------------------- 143: language

// The thirteen radios form one group that starts at "ENG" and runs through
// the buttons to the hidden "TRK", so choosing one clears all the others.
// Each radio has its flag to the right, its middle level with the radio's;
// the radios of a row stand at one height (41, 77, 113), and so do their flags.
constexpr uint32_t RADIO = BTN | WS_DISABLED;
constexpr int kRadioWidth = 30;

constexpr DlgControl Flag(int x, int y, int image, int cx = 40, int cy = 25, uint32_t style = V)
{
    return {-1, CtlKind::Picture, nullptr, x + kRadioWidth + 3, y - 7, cx, cy, style, image};
}

const DlgControl kLanguage[] = {
    {-1, CtlKind::Static, "Please select your desired language for QD Duoplan:", 7, 7, 328, 22, TXT, 0},
    {1001, CtlKind::AutoRadioButton, "ENG", 7, 41, kRadioWidth, 10, RADIO | WS_GROUP, 0},
    {1002, CtlKind::AutoRadioButton, "GER", 7, 77, kRadioWidth, 10, RADIO, 0},
    {1003, CtlKind::AutoRadioButton, "ITA", 7, 113, kRadioWidth, 10, RADIO, 0},
    {1004, CtlKind::AutoRadioButton, "FRA", 92, 41, kRadioWidth, 10, RADIO, 0},
    {1012, CtlKind::AutoRadioButton, "SWE", 92, 77, kRadioWidth, 10, RADIO, 0},
    {1006, CtlKind::AutoRadioButton, "POR", 92, 113, kRadioWidth, 10, RADIO, 0},
    {1005, CtlKind::AutoRadioButton, "ESP", 177, 41, kRadioWidth, 10, RADIO, 0},
    {1008, CtlKind::AutoRadioButton, "BRA", 177, 77, kRadioWidth, 10, RADIO, 0},
    {1011, CtlKind::AutoRadioButton, "TWN", 177, 113, kRadioWidth, 10, RADIO, 0},
    {1013, CtlKind::AutoRadioButton, "JPN", 262, 41, kRadioWidth, 10, RADIO, 0},
    {1009, CtlKind::AutoRadioButton, "PRC", 262, 77, kRadioWidth, 10, RADIO, 0},
    {1010, CtlKind::AutoRadioButton, "ROK", 262, 113, kRadioWidth, 10, RADIO, 0},
    {1040, CtlKind::PushButton, "< &Back", 86, 143, 50, 14, BTN, 0},
    {1, CtlKind::DefPushButton, "Finish", 146, 143, 50, 14, BTN, 0},
    {2, CtlKind::PushButton, "Cancel", 205, 143, 50, 14, BTN, 0},
    {1007, CtlKind::AutoRadioButton, "TRK", 259, 142, kRadioWidth, 10, (RADIO & ~WS_VISIBLE), 0},
    Flag(7, 41, IDB_FLAG_US_UK, 40, 27),
    Flag(7, 77, IDB_FLAG_GERMANY),
    Flag(7, 113, IDB_FLAG_ITALY),
    Flag(92, 41, IDB_FLAG_FRANCE, 50, 31),
    Flag(92, 77, IDB_FLAG_SWEDEN),
    Flag(92, 113, IDB_FLAG_PORTUGAL),
    Flag(177, 41, IDB_FLAG_SPAIN),
    Flag(177, 77, IDB_FLAG_BRAZIL),
    Flag(177, 113, IDB_FLAG_TAIWAN),
    Flag(262, 41, IDB_FLAG_JAPAN),
    Flag(262, 77, IDB_FLAG_CHINA),
    Flag(262, 113, IDB_FLAG_KOREA),
    Flag(259, 142, IDB_FLAG_TURKEY, 40, 25, 0),
};

const DlgTemplate kTemplates[] = {
    {IDD_SELECTION, "Welcome to DOrevid", 357, 238, "MS Sans Serif", 8, DLG_FRAME, WS_EX_APPWINDOW, kSelection,
     CountOf(kSelection)},
    {IDD_STATUS, "Download Status", 293, 146, "MS Sans Serif", 8, DLG_FRAME, 0, kStatus, CountOf(kStatus)},
    // Visible at once: the notice appears as soon as it is created. It
    // takes no input and has no close box.
    {IDD_CONNECTING, "DOrevid", 186, 66, "MS Sans Serif", 8,
     WS_VISIBLE | WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER, 0, kConnecting, CountOf(kConnecting)},
    {IDD_ACADFILES, "Select AutoCAD Version", 249, 119, "MS Sans Serif", 8, DLG_FRAME, 0, kAcadFiles,
     CountOf(kAcadFiles)},
    {IDD_LANGUAGE, "Select Language", 342, 164, "MS Sans Serif", 8, DLG_FRAME, 0, kLanguage, CountOf(kLanguage)},
};

}  // namespace

const DlgTemplate* FindDialogTemplate(int id)
{
    for (const DlgTemplate& t : kTemplates)
        if (t.id == id)
            return &t;
    return nullptr;
}
