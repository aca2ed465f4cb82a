// DOrevid: downloads the QD Duoplan product package, its manual and the
// Gridbind driver installers, and starts their installation.
#include "app/SetupApp.h"
#include "cli/CommandLine.h"
#include "platform/window/Window.h"

#include <cstdio>

// The one application object; the framework finds it through AfxGetApp.
CSetupApp theApp;

int main(int argc, char** argv)
{
    // With arguments: --list, --unattended, --verify, --help or --version,
    // without windows: no GUI application is made for them.
    if (argc > 1)
        return RunCommandLine(argc, argv);
    if (!AfxHasDisplay()) {
        std::fputs("DOrevid: there is no display to show its windows on (neither DISPLAY nor WAYLAND_DISPLAY is "
                   "set).\nStart it on a desktop, or download without windows with\n"
                   "  DOrevid --list\n"
                   "  DOrevid --unattended --items KEY[,KEY...]\n"
                   "(see DOrevid --help).\n",
                   stderr);
        return EXIT_STARTUP_FAILED;
    }
    return AfxWinMain(argc, argv);
}
