// What a screen reader hears of the dialogs: radio buttons as radio buttons
// (the product's choice and every language), the languages by their full
// names, the flags described, the progress bars named after their labels.
#include "ui/LanguageDlg.h"
#include "ui/SelectionDlg.h"
#include "ui/StatusDlg.h"
#include "ui/Globals.h"

#include "UiTestSupport.h"

#include <QAccessible>
#include <QLabel>

#include <map>

namespace {

QAccessibleInterface* Describe(CWnd& dlg, int nID)
{
    CWnd* pItem = dlg.GetDlgItem(nID);
    return pItem != nullptr ? QAccessible::queryAccessibleInterface(pItem->GetWidget()) : nullptr;
}

TEST(Accessibility, LanguagesAreRadioButtonsWithFullNamesAndDescribedFlags)
{
    const std::map<int, std::string> expected = {
        {1001, "English"},  {1002, "German"},   {1003, "Italian"},
        {1004, "French"},   {1005, "Spanish"},  {1006, "Portuguese"},
        {1007, "Turkish"},  {1008, "Brazilian Portuguese"}, {1009, "Chinese (Simplified)"},
        {1010, "Korean"},   {1011, "Chinese (Traditional)"}, {1012, "Swedish"},
        {1013, "Japanese"},
    };
    CLanguageDlg dlg;
    dlg.m_nLanguageMask = 0x0003;  // English and German offered
    RunModal(dlg, [&](CDialog& d) {
        for (const auto& [nID, strName] : expected) {
            SCOPED_TRACE(strName);
            QAccessibleInterface* pRadio = Describe(d, nID);
            ASSERT_NE(pRadio, nullptr);
            EXPECT_EQ(pRadio->role(), QAccessible::RadioButton);
            EXPECT_EQ(pRadio->text(QAccessible::Name).toStdString(), strName);
            EXPECT_TRUE(pRadio->state().checkable);
            EXPECT_EQ(pRadio->state().checked, d.IsDlgButtonChecked(nID) == BST_CHECKED);
        }
        // The one checked radio says so; choosing another moves the state.
        EXPECT_TRUE(Describe(d, 1001)->state().checked);
        d.ClickDlgItem(1002);
        EXPECT_TRUE(Describe(d, 1002)->state().checked);
        EXPECT_FALSE(Describe(d, 1001)->state().checked);

        // Every flag picture is named; none is left an unnamed image.
        int nFlags = 0;
        for (QLabel* pLabel : d.GetWidget()->findChildren<QLabel*>()) {
            if (pLabel->pixmap().isNull())
                continue;
            ++nFlags;
            const std::string strName = QAccessible::queryAccessibleInterface(pLabel)->text(QAccessible::Name).toStdString();
            EXPECT_EQ(strName.rfind("Flag", 0), 0u) << strName;
        }
        EXPECT_EQ(nFlags, 13);
        d.EndDialog(IDCANCEL);
    });
}

TEST(Accessibility, ProductChoiceIsARadioButton)
{
    g_nLanguageCount = 2;
    CSelectionDlg dlg;
    dlg.m_bProduct = 1;
    RunModal(dlg, [](CDialog& d) {
        QAccessibleInterface* pRadio = Describe(d, 1026);
        ASSERT_NE(pRadio, nullptr);
        EXPECT_EQ(pRadio->role(), QAccessible::RadioButton);
        EXPECT_TRUE(pRadio->state().checked);
        // A check box stays a check box.
        EXPECT_EQ(Describe(d, 1022)->role(), QAccessible::CheckBox);
        d.EndDialog(IDCANCEL);
    });
    g_nLanguageCount = 0;
}

TEST(Accessibility, ProgressBarsAreNamedAfterTheirLabels)
{
    auto* pDlg = new CStatusDlg;
    ASSERT_TRUE(pDlg->Create(IDD_STATUS));
    for (const auto& [nID, pszName] : {std::pair{1043, "File Progress"}, std::pair{1047, "Overall Progress"}}) {
        QAccessibleInterface* pBar = Describe(*pDlg, nID);
        ASSERT_NE(pBar, nullptr);
        EXPECT_EQ(pBar->role(), QAccessible::ProgressBar);
        EXPECT_EQ(pBar->text(QAccessible::Name).toStdString(), pszName);
    }
    pDlg->DestroyWindow();  // deletes it
}

}  // namespace
