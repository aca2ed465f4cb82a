// DOrevid: downloads the QD Duoplan product package, its manual and the
// Gridbind driver installers, and starts their installation.
#include "app/SetupApp.h"

// The one application object; the framework finds it through AfxGetApp.
CSetupApp theApp;

int main(int argc, char** argv)
{
    return AfxWinMain(argc, argv);
}
