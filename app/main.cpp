// DOrevid: downloads the QD Duoplan product package, its manual and the
// Gridbind driver installers, and starts their installation.
#include "app/CommandLine.h"
#include "app/SetupApp.h"

// The one application object; the framework finds it through AfxGetApp.
CSetupApp theApp;

int main(int argc, char** argv)
{
    // With arguments: --list, --unattended, --help or --version, without windows.
    if (argc > 1)
        return RunCommandLine(argc, argv);
    return AfxWinMain(argc, argv);
}
