/*
 * Checks which items the selection dialog counts into its total, which controls it greys, and what
 * its OK button reads. A test fills the ticks and sizes as members before RunModal, drives the
 * controls inside the callback, and reads the members again once the dialog has closed. The
 * button's text depends on the global g_nLanguageCount, which must be set before the dialog is
 * shown and which the fixture resets after each test.
 */
#include "ui/SelectionDlg.h"
#include "ui/Globals.h"

#include "UiTestSupport.h"

#include <QLabel>
#include <QTest>

namespace {

// These numbers must agree with the ids the dialog gives its controls, because the tests reach the
// controls only through them.
constexpr int IDC_PRODUCT = 1022;
constexpr int IDC_PRODUCT_WIN = 1026;
constexpr int IDC_VIEWER = 1025;
constexpr int IDC_MANUAL_WIN = 1023;
constexpr int IDC_MANUAL_VIEWER = 1021;
constexpr int IDC_DRV_2004 = 1037;
constexpr int IDC_DRV_2000 = 1030;
constexpr int IDC_DRV_R14 = 1031;
constexpr int IDC_DRV_R13 = 1032;
constexpr int IDC_DRV_LT2004 = 1036;
constexpr int IDC_DRV_LT2002 = 1035;
constexpr int IDC_DRV_LT2000 = 1034;
constexpr int IDC_DRV_LT9798 = 1033;
constexpr int IDC_TOTAL_SIZE = 1047;

class SelectionDlgTest : public ::testing::Test {
protected:
    // Any count other than 1 would do for the "Next >" that the first test expects; tests of other
    // counts overwrite it in their bodies.
    void SetUp() override { g_nLanguageCount = 2; }
    void TearDown() override { g_nLanguageCount = 0; }

    // A first showing: the product ticked, distinct sizes for every item.
    static void FillFirstShowing(CSelectionDlg& dlg)
    {
        dlg.m_bProduct = 1;
        dlg.m_nSizeProductWin = 50 * 1048576;
        dlg.m_nSizeManualWin = 3 * 1048576;
        // Each driver size is a separate power of two, and the two larger sizes are whole
        // mebibytes above them, so a wrong total shows which item was missed or counted twice.
        dlg.m_nSizeDrvR13 = 1 << 10;
        dlg.m_nSizeDrvR14 = 1 << 11;
        dlg.m_nSizeDrv2000 = 1 << 12;
        dlg.m_nSizeDrv2004 = 1 << 13;
        dlg.m_nSizeDrvLT9798 = 1 << 14;
        dlg.m_nSizeDrvLT2000 = 1 << 15;
        dlg.m_nSizeDrvLT2002 = 1 << 16;
        dlg.m_nSizeDrvLT2004 = 1 << 17;
    }
};

TEST_F(SelectionDlgTest, FirstShowingTicksTheProductAndShowsItsSize)
{
    CSelectionDlg dlg;
    FillFirstShowing(dlg);
    const INT_PTR nResult = RunModal(dlg, [](CDialog& d) {
        auto& sel = static_cast<CSelectionDlg&>(d);
        EXPECT_EQ(Text(sel, IDC_TOTAL_SIZE), "50.00 MB");
        EXPECT_EQ(sel.GetTotalSize(), 50 * 1048576);
        EXPECT_EQ(sel.IsDlgButtonChecked(IDC_PRODUCT), BST_CHECKED);
        // FillFirstShowing never sets m_bProductWin, so this tick comes from the dialog itself.
        EXPECT_EQ(sel.IsDlgButtonChecked(IDC_PRODUCT_WIN), BST_CHECKED);
        EXPECT_TRUE(IsEnabled(sel, IDC_PRODUCT_WIN));
        EXPECT_EQ(Text(sel, IDOK), "Next >");
        // The viewer controls are greyed and take no part.
        EXPECT_FALSE(IsEnabled(sel, IDC_VIEWER));
        EXPECT_FALSE(IsEnabled(sel, IDC_MANUAL_VIEWER));
        const QSize size = SaveDialogPicture(sel, "selection");
        RecordProperty("picture", std::to_string(size.width()) + "x" + std::to_string(size.height()));
        sel.ClickDlgItem(IDOK);
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(dlg.m_bProduct, 1);
    EXPECT_EQ(dlg.m_bProductWin, 1);
    // The total can still be asked for after the dialog has closed.
    EXPECT_EQ(dlg.GetTotalSize(), 50 * 1048576);
}

// Every item ticked by its click, one after the other: the total follows
// each click and OK stores the boxes into the members.
TEST_F(SelectionDlgTest, EachClickAddsItsItemAndOkStoresTheBoxes)
{
    CSelectionDlg dlg;
    FillFirstShowing(dlg);
    RunModal(dlg, [](CDialog& d) {
        auto& sel = static_cast<CSelectionDlg&>(d);
        const struct {
            int nID;
            int nSize;
        } items[] = {
            {IDC_MANUAL_WIN, 3 * 1048576}, {IDC_DRV_R13, 1 << 10},     {IDC_DRV_R14, 1 << 11},
            {IDC_DRV_2000, 1 << 12},       {IDC_DRV_2004, 1 << 13},    {IDC_DRV_LT9798, 1 << 14},
            {IDC_DRV_LT2000, 1 << 15},     {IDC_DRV_LT2002, 1 << 16},  {IDC_DRV_LT2004, 1 << 17},
        };
        // Starts at the product's size because that box is already ticked; the loop adds to it and
        // never clicks it.
        int nExpected = 50 * 1048576;
        for (const auto& item : items) {
            sel.ClickDlgItem(item.nID);
            nExpected += item.nSize;
            EXPECT_EQ(sel.GetTotalSize(), nExpected) << "after a click on " << item.nID;
            EXPECT_EQ(sel.IsDlgButtonChecked(item.nID), BST_CHECKED) << item.nID;
        }
        // With everything ticked the sum is 53 * 1048576 + 261120 = 55835648 bytes, which reads
        // "53.25 MB".
        EXPECT_EQ(Text(sel, IDC_TOTAL_SIZE), StrFormat("%.2f MB", nExpected / 1048576.0));
        // And a second click takes one away again.
        sel.ClickDlgItem(IDC_DRV_LT2002);
        EXPECT_EQ(sel.GetTotalSize(), nExpected - (1 << 16));
        sel.ClickDlgItem(IDOK);
    });
    EXPECT_EQ(dlg.m_bManualWin, 1);
    EXPECT_EQ(dlg.m_bDrvR13, 1);
    EXPECT_EQ(dlg.m_bDrvR14, 1);
    EXPECT_EQ(dlg.m_bDrv2000, 1);
    EXPECT_EQ(dlg.m_bDrv2004, 1);
    EXPECT_EQ(dlg.m_bDrvLT9798, 1);
    EXPECT_EQ(dlg.m_bDrvLT2000, 1);
    // The only box clicked twice, so it is stored as cleared while its neighbours stay ticked.
    EXPECT_EQ(dlg.m_bDrvLT2002, 0);
    EXPECT_EQ(dlg.m_bDrvLT2004, 1);
}

// Three pairs of tick and size in bytes, then the text shown and the exact byte total. Having both
// separates a rounding error in the text from an error in the sum.
struct TotalCase {
    const char* name;
    int bProduct, nProduct;
    int bManual, nManual;
    int bDrvR13, nDrvR13;
    const char* expected;
    int nExpected;
};

// The boxes as the case sets them: "product 1048576 ticked, manual 524288, ...".
void PrintTo(const TotalCase& c, std::ostream* os)
{
    *os << "product " << c.nProduct << (c.bProduct ? " ticked" : "") << ", manual " << c.nManual
        << (c.bManual ? " ticked" : "") << ", R13 driver " << c.nDrvR13 << (c.bDrvR13 ? " ticked" : "");
}

class SelectionTotalTest : public SelectionDlgTest, public ::testing::WithParamInterface<TotalCase> {};

TEST_P(SelectionTotalTest, ShowsTheTotalInMebibytes)
{
    const TotalCase& c = GetParam();
    CSelectionDlg dlg;
    dlg.m_bProduct = c.bProduct;
    dlg.m_nSizeProductWin = c.nProduct;
    dlg.m_bManualWin = c.bManual;
    dlg.m_nSizeManualWin = c.nManual;
    dlg.m_bDrvR13 = c.bDrvR13;
    dlg.m_nSizeDrvR13 = c.nDrvR13;
    RunModal(dlg, [&](CDialog& d) {
        EXPECT_EQ(Text(d, IDC_TOTAL_SIZE), c.expected);
        d.ClickDlgItem(IDCANCEL);
    });
    // Holds after Cancel too, since the total does not depend on OK storing the boxes.
    EXPECT_EQ(dlg.GetTotalSize(), c.nExpected);
}

// NothingTicked has nonzero sizes to show that an unticked item adds nothing. 1234567 / 1048576 is
// about 1.177 and rounds to 1.18. In the last case -847 bytes is about -0.0008 MB, which rounds to
// zero but keeps its minus sign in the text.
INSTANTIATE_TEST_SUITE_P(
    Totals, SelectionTotalTest,
    ::testing::Values(
        TotalCase{"NothingTicked", 0, 5000000, 0, 7000, 0, 9000, "0.00 MB", 0},
        TotalCase{"OneAndAHalfMebibytes", 1, 1048576, 1, 524288, 0, 9000, "1.50 MB", 1572864},
        TotalCase{"RoundsToTwoDecimals", 0, 0, 1, 1234567, 0, 0, "1.18 MB", 1234567},
        // A failed size query gives a negative size, which is added as it is.
        TotalCase{"NegativeSizeLowersTheTotal", 1, 2097152, 0, 0, 1, -1048576, "1.00 MB", 1048576},
        TotalCase{"OnlyAFailedSize", 0, 0, 0, 0, 1, -847, "-0.00 MB", -847}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectionDlgTest, UntickingTheProductGreysButKeepsTheFullPackageRadio)
{
    CSelectionDlg dlg;
    FillFirstShowing(dlg);
    RunModal(dlg, [](CDialog& d) {
        auto& sel = static_cast<CSelectionDlg&>(d);
        sel.ClickDlgItem(IDC_PRODUCT);
        // The member follows the click at once, before any OK.
        EXPECT_EQ(sel.m_bProduct, 0);
        EXPECT_FALSE(IsEnabled(sel, IDC_PRODUCT_WIN));
        EXPECT_EQ(sel.IsDlgButtonChecked(IDC_PRODUCT_WIN), BST_CHECKED);
        EXPECT_EQ(sel.GetTotalSize(), 0);
        EXPECT_EQ(Text(sel, IDC_TOTAL_SIZE), "0.00 MB");

        // Ticking the product again must bring back both the radio and the 50 MB, which works
        // because the radio kept its check while greyed.
        sel.ClickDlgItem(IDC_PRODUCT);
        EXPECT_TRUE(IsEnabled(sel, IDC_PRODUCT_WIN));
        EXPECT_EQ(sel.IsDlgButtonChecked(IDC_PRODUCT_WIN), BST_CHECKED);
        EXPECT_EQ(sel.GetTotalSize(), 50 * 1048576);

        // The radio's own click keeps the full package chosen.
        sel.ClickDlgItem(IDC_PRODUCT_WIN);
        EXPECT_EQ(sel.m_bProductWin, 1);
        EXPECT_EQ(sel.GetTotalSize(), 50 * 1048576);
        // Leaves the product unticked before Cancel, so the 0 checked after closing can only come
        // from this click and not from the starting value of 1.
        sel.ClickDlgItem(IDC_PRODUCT);
        sel.ClickDlgItem(IDCANCEL);
    });
    // Cancel stores nothing, but the members hold what the clicks made of them.
    EXPECT_EQ(dlg.m_bProduct, 0);
    EXPECT_EQ(dlg.m_bProductWin, 1);
}

TEST_F(SelectionDlgTest, LaterShowingWithoutTheProductStartsWithTheRadioGreyedButChecked)
{
    CSelectionDlg dlg;
    FillFirstShowing(dlg);
    // Overrides the tick that FillFirstShowing set, giving the state of a dialog reopened after
    // the product was dropped. Only the manual's 3 MB then counts, although the radio still looks
    // checked.
    dlg.m_bProduct = 0;
    dlg.m_bManualWin = 1;
    RunModal(dlg, [](CDialog& d) {
        auto& sel = static_cast<CSelectionDlg&>(d);
        EXPECT_EQ(sel.IsDlgButtonChecked(IDC_PRODUCT), BST_UNCHECKED);
        EXPECT_EQ(sel.IsDlgButtonChecked(IDC_MANUAL_WIN), BST_CHECKED);
        EXPECT_FALSE(IsEnabled(sel, IDC_PRODUCT_WIN));
        EXPECT_EQ(sel.IsDlgButtonChecked(IDC_PRODUCT_WIN), BST_CHECKED);
        EXPECT_EQ(sel.m_bProductWin, 1);
        EXPECT_EQ(Text(sel, IDC_TOTAL_SIZE), "3.00 MB");
        sel.ClickDlgItem(IDOK);
    });
    EXPECT_EQ(dlg.m_bProduct, 0);
    EXPECT_EQ(dlg.m_bManualWin, 1);
}

// The OK button's text for a count of languages the catalogue offers.
struct OkTextCase {
    unsigned nLanguages;
    const char* text;
};

void PrintTo(const OkTextCase& c, std::ostream* os)
{
    *os << c.nLanguages << (c.nLanguages == 1 ? " language" : " languages");
}

class SelectionOkTextTest : public SelectionDlgTest, public ::testing::WithParamInterface<OkTextCase> {};

TEST_P(SelectionOkTextTest, ReadsFinishOnlyWithExactlyOneLanguage)
{
    // Replaces the fixture's 2 before the dialog exists; TearDown clears it again whatever the
    // case chose.
    g_nLanguageCount = GetParam().nLanguages;
    CSelectionDlg dlg;
    FillFirstShowing(dlg);
    const INT_PTR nResult = RunModal(dlg, [](CDialog& d) {
        EXPECT_EQ(Text(d, IDOK), GetParam().text);
        // A picture is kept for the single-language case alone, as it is the one with a different
        // button text.
        if (GetParam().nLanguages == 1)
            SaveDialogPicture(d, "selection_finish");
        d.ClickDlgItem(IDOK);
    });
    EXPECT_EQ(nResult, IDOK);
}

// Zero and thirteen show that the rule is "exactly one" and not "at most one" or "fewer than two".
// The ampersand in "&Finish" is part of the text compared; it marks the mnemonic letter.
INSTANTIATE_TEST_SUITE_P(LanguageCounts, SelectionOkTextTest,
                         ::testing::Values(OkTextCase{0, "Next >"}, OkTextCase{1, "&Finish"},
                                           OkTextCase{2, "Next >"}, OkTextCase{13, "Next >"}),
                         [](const auto& info) { return std::to_string(info.param.nLanguages) + "Languages"; });

TEST_F(SelectionDlgTest, ViewerControlsCannotBeTickedByMouseOrKeyboard)
{
    CSelectionDlg dlg;
    FillFirstShowing(dlg);
    RunModal(dlg, [](CDialog& d) {
        for (int nID : {IDC_VIEWER, IDC_MANUAL_VIEWER}) {
            QWidget* pWidget = d.GetDlgItem(nID)->GetWidget();
            // Click and key go straight to the greyed widget, so the test does not rely on focus
            // or Tab order to reach it.
            QTest::mouseClick(pWidget, Qt::LeftButton);
            QTest::keyClick(pWidget, Qt::Key_Space);
            EXPECT_EQ(d.IsDlgButtonChecked(nID), BST_UNCHECKED) << nID;
            EXPECT_FALSE(IsEnabled(d, nID)) << nID;
        }
        // Tab walks past them.
        for (int i = 0; i < 20; ++i) {
            // Read anew in each round because Tab has moved it. Twenty presses are more than the
            // eleven other tickable controls listed above.
            QWidget* pFocus = d.GetWidget()->focusWidget();
            ASSERT_NE(pFocus, nullptr);
            EXPECT_NE(pFocus, d.GetDlgItem(IDC_VIEWER)->GetWidget());
            EXPECT_NE(pFocus, d.GetDlgItem(IDC_MANUAL_VIEWER)->GetWidget());
            QTest::keyClick(pFocus, Qt::Key_Tab);
        }
        // The "DOzare" text beside the viewer is greyed too.
        bool bFound = false;
        for (QLabel* pLabel : d.GetWidget()->findChildren<QLabel*>())
            if (pLabel->text() == "DOzare") {
                // Without this flag the loop would pass silently if the label were gone or its
                // text changed.
                bFound = true;
                EXPECT_FALSE(pLabel->isEnabled());
            }
        EXPECT_TRUE(bFound);
        d.ClickDlgItem(IDCANCEL);
    });
    // The attempts on the viewer controls must leave the total at the product's size alone.
    EXPECT_EQ(dlg.GetTotalSize(), 50 * 1048576);
}

// From the keyboard alone: the focus starts on the product box, Space unticks
// it (the total follows), Enter presses the default button.
TEST_F(SelectionDlgTest, WorksFromTheKeyboard)
{
    CSelectionDlg dlg;
    FillFirstShowing(dlg);
    const INT_PTR nResult = RunModal(dlg, [](CDialog& d) {
        QWidget* pFocus = d.GetWidget()->focusWidget();
        // Space acts on whatever has the focus, so the starting focus is settled before the key is
        // sent.
        ASSERT_EQ(pFocus, d.GetDlgItem(IDC_PRODUCT)->GetWidget());
        QTest::keyClick(pFocus, Qt::Key_Space);
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_PRODUCT), BST_UNCHECKED);
        EXPECT_EQ(Text(d, IDC_TOTAL_SIZE), "0.00 MB");
        // Return goes to the focused widget, not to the OK button, so the IDOK below shows that
        // the dialog passes it on to its default button.
        QTest::keyClick(Focused(d), Qt::Key_Return);
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(dlg.m_bProduct, 0);
}

TEST_F(SelectionDlgTest, EscapeCancels)
{
    CSelectionDlg dlg;
    FillFirstShowing(dlg);
    const INT_PTR nResult = RunModal(dlg, [](CDialog& d) {
        QTest::keyClick(Focused(d), Qt::Key_Escape);
    });
    // Escape ends the dialog with the same result as a click on Cancel.
    EXPECT_EQ(nResult, IDCANCEL);
}

}  // namespace
