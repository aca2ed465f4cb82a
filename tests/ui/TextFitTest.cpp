// Texts the program sets at run time are shown whole on their one line: the
// selection total of a real product (hundreds of MB, up to a few GB) keeps
// its unit, and a long download folder or file name keeps its end in sight,
// shortened in the middle with the whole text as the tool tip.
#include "ui/SelectionDlg.h"
#include "ui/StatusDlg.h"
#include "ui/Globals.h"

#include "UiTestSupport.h"

#include <QFontMetrics>
#include <QLabel>

namespace {

constexpr int IDC_TOTAL_SIZE = 1047;
constexpr int IDC_CURRENT_FILE = 1042;
constexpr int IDC_DESTINATION = 1045;

QLabel* LabelOf(CWnd& dlg, int nID)
{
    CWnd* pItem = dlg.GetDlgItem(nID);
    return pItem != nullptr ? qobject_cast<QLabel*>(pItem->GetWidget()) : nullptr;
}

// The label's text fits its width on one line, and the label lies inside
// its dialog.
::testing::AssertionResult ShownOnOneLine(QLabel* label)
{
    if (label == nullptr)
        return ::testing::AssertionFailure() << "no label";
    const int nNeed = QFontMetrics(label->font()).horizontalAdvance(label->text());
    if (nNeed > label->width())
        return ::testing::AssertionFailure() << '"' << label->text().toStdString() << "\" needs " << nNeed
                                             << " pixels, the label is " << label->width() << " wide";
    if (label->geometry().right() >= label->parentWidget()->width())
        return ::testing::AssertionFailure() << "the label reaches past its dialog";
    if (label->wordWrap())
        return ::testing::AssertionFailure() << "the label may wrap onto a line out of sight";
    return ::testing::AssertionSuccess();
}

TEST(TextFit, SelectionTotalKeepsItsUnitForEverySize)
{
    g_nLanguageCount = 2;
    const struct {
        int64_t nBytes;
        const char* pszShown;
    } cases[] = {
        {int64_t(10) << 20, "10.00 MB"},
        {int64_t(100) << 20, "100.00 MB"},
        {int64_t(650) << 20, "650.00 MB"},
        {int64_t(1620) << 20, "1620.00 MB"},
        {int64_t(4096) << 20, "4096.00 MB"},
        {-(int64_t(2048) << 20), "-2048.00 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszShown);
        CSelectionDlg dlg;
        dlg.m_bProduct = 1;
        dlg.m_nSizeProductWin = c.nBytes;
        RunModal(dlg, [&](CDialog& d) {
            QLabel* label = LabelOf(d, IDC_TOTAL_SIZE);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text().toStdString(), c.pszShown) << "shown whole, not shortened";
            EXPECT_TRUE(ShownOnOneLine(label));
            d.EndDialog(IDCANCEL);
        });
    }
    g_nLanguageCount = 0;
}

TEST(TextFit, LongFolderAndFileKeepTheirEnds)
{
    auto* pDlg = new CStatusDlg;
    ASSERT_TRUE(pDlg->Create(IDD_STATUS));
    const std::string strFolder =
        "/home/someone/with/a/rather/long/path/to/the/downloads/of/this/program/cache/QD_WIN_E";
    ASSERT_GE(strFolder.size(), 80u);
    const std::string strFile =
        "a-file-name-that-is-much-longer-than-the-room-there-is-for-it-in-the-status-window-of-the-program.z";
    const std::string strShort = "qde.z";
    pDlg->SetDlgItemText(IDC_DESTINATION, strFolder.c_str());
    pDlg->SetDlgItemText(IDC_CURRENT_FILE, strFile.c_str());

    for (const auto& [nID, strText] : {std::pair{IDC_DESTINATION, strFolder}, std::pair{IDC_CURRENT_FILE, strFile}}) {
        SCOPED_TRACE(strText);
        QLabel* label = LabelOf(*pDlg, nID);
        ASSERT_NE(label, nullptr);
        const std::string strShown = label->text().toStdString();
        EXPECT_LT(strShown.size(), strText.size()) << "shortened to its room";
        EXPECT_EQ(strShown.substr(0, 3), strText.substr(0, 3)) << "the beginning stays";
        const std::string strEnd = strText.substr(strText.size() - 8);
        EXPECT_EQ(strShown.substr(strShown.size() - strEnd.size()), strEnd) << "the end stays in sight";
        EXPECT_TRUE(ShownOnOneLine(label));
        EXPECT_EQ(label->toolTip().toStdString(), strText);
        EXPECT_EQ(pDlg->GetDlgItemText(nID), strText) << "the program reads back what it set";
    }

    // A short name afterwards is shown as it is, without a tool tip.
    pDlg->SetDlgItemText(IDC_CURRENT_FILE, strShort.c_str());
    QLabel* label = LabelOf(*pDlg, IDC_CURRENT_FILE);
    EXPECT_EQ(label->text().toStdString(), strShort);
    EXPECT_TRUE(label->toolTip().isEmpty());
    pDlg->DestroyWindow();  // deletes it
}

}  // namespace
