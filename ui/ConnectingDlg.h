// The notice shown while the program connects and reads the catalogue: a
// plain dialog from template 132, modeless, without owner or behaviour. Its
// template makes it visible as soon as it is created.
#pragma once

#include "platform/window/Window.h"

class CConnectingDlg : public CDialog {
public:
    CConnectingDlg() : CDialog(IDD_CONNECTING) {}

protected:
    // The notice has no close box and goes when the catalogue has been
    // read; a window manager's close request does not take it away.
    void OnClose() override {}
};
