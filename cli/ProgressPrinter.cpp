#include "cli/ProgressPrinter.h"

#include "cli/TerminalTexts.h"
#include "platform/system/System.h"
#include "res/Strings.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sys/ioctl.h>

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
}  // namespace

CProgressPrinter::CProgressPrinter(FILE* pOut, bool bTerminal, int64_t nTotalBytes)
    : m_pOut(pOut), m_bTerminal(bTerminal), m_nTotalBytes(nTotalBytes), m_timeStart(std::chrono::steady_clock::now())
{
    struct winsize size {};
    if (m_pOut != nullptr && m_bTerminal && ioctl(fileno(pOut), TIOCGWINSZ, &size) == 0)
        m_nColumns = size.ws_col;
}

double CProgressPrinter::Seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_timeStart).count();
}

std::string CProgressPrinter::StepText() const
{
    return StrFormat(LoadString(IDS_STEP_FORMAT).c_str(), m_nStep, m_nSteps);
}

double CProgressPrinter::OverallFraction() const
{
    return std::clamp(static_cast<double>(m_nBytesDone) / static_cast<double>(m_nTotalBytes), 0.0, 1.0);
}

std::string CProgressPrinter::TimeLeftText() const
{
    const std::optional<double> dLeft = TimeLeft(m_nBytesDone, m_nTotalBytes, Seconds());
    return dLeft ? ClockText(*dLeft) : std::string("--:--");
}

std::string CProgressPrinter::OverallText() const
{
    // A total made negative or zero by a failed size query gives no figure.
    if (m_nTotalBytes <= 0)
        return "overall --";
    return StrFormat("overall %.1f %%, time left %s", OverallFraction() * 100.0, TimeLeftText().c_str());
}

std::string CProgressPrinter::TerminalLine(const std::string& strState) const
{
    // "[1/8] setupwE.pak  40%  total 12%  ETA 0:05": the figures always
    // stand whole; the name is shortened in the middle to fit the width.
    std::string strTotal = "total --  ETA --:--";
    if (m_nTotalBytes > 0)
        strTotal = StrFormat("total %.0f%%  ETA %s", std::floor(OverallFraction() * 100.0), TimeLeftText().c_str());
    const std::string strPrefix = StrFormat("[%d/%d] ", m_nStep, m_nSteps);
    const std::string strSuffix = "  " + strState + "  " + strTotal;
    std::string strName = m_strFile;
    if (m_nColumns > 1) {
        const size_t nRoom = static_cast<size_t>(m_nColumns - 1);
        const size_t nFixed = strPrefix.size() + strSuffix.size();
        const size_t nNameRoom = nRoom > nFixed ? nRoom - nFixed : 0;
        if (strName.size() > nNameRoom) {
            if (nNameRoom < 4) {
                strName.clear();
            } else {
                const size_t nKeep = nNameRoom - 3;
                strName = strName.substr(0, nKeep / 2) + "..." + strName.substr(strName.size() - (nKeep - nKeep / 2));
            }
        }
    }
    return strPrefix + strName + strSuffix;
}

void CProgressPrinter::Draw(const std::string& strLine)
{
    if (m_pOut == nullptr)
        return;
    std::string s = strLine;
    // A line wider than the terminal would wrap, and \r would then redraw
    // only its last row.
    if (m_nColumns > 1 && s.size() > static_cast<size_t>(m_nColumns - 1))
        s.resize(static_cast<size_t>(m_nColumns - 1));
    const size_t nLength = s.size();
    if (nLength < m_nDrawnLength)
        s.append(m_nDrawnLength - nLength, ' ');
    std::fputc('\r', m_pOut);
    std::fputs(s.c_str(), m_pOut);
    std::fflush(m_pOut);
    m_nDrawnLength = nLength;
    m_bLineOpen = true;
    m_timeLastDraw = std::chrono::steady_clock::now();
}

void CProgressPrinter::Print(const std::string& strLine)
{
    if (m_pOut == nullptr)
        return;
    std::fprintf(m_pOut, "%s\n", strLine.c_str());
    std::fflush(m_pOut);
}

void CProgressPrinter::EndLine()
{
    if (!m_bLineOpen)
        return;
    if (m_pOut != nullptr) {
        std::fputc('\n', m_pOut);
        std::fflush(m_pOut);
    }
    m_bLineOpen = false;
    m_nDrawnLength = 0;
}

void CProgressPrinter::SetStep(int nStep, int nSteps)
{
    EndLine();
    m_nStep = nStep;
    m_nSteps = nSteps;
    m_strFile.clear();
    m_bFileOpen = false;
    m_bChecking = false;
    m_dPercent = 0.0;
    m_nTenths = 0;
}

void CProgressPrinter::BeginFile(const std::string& strFile)
{
    // A second file in one step (the English manual) gets a line of its own.
    EndLine();
    m_strFile = strFile;
    m_bFileOpen = true;
    m_bCountedFetched = false;
    m_nFileBytesFetched = 0;
    m_bChecking = false;
    m_dPercent = 0.0;
    m_nTenths = 0;
    if (m_bTerminal)
        Draw(TerminalLine("0%"));
    else
        Print(StepText() + " " + m_strFile);
}

void CProgressPrinter::CheckStarted()
{
    m_bChecking = true;
}

void CProgressPrinter::CheckEnded(bool bComplete)
{
    m_bChecking = false;
    if (bComplete) {
        // One line, not a replay of its tenths.
        if (m_bTerminal) {
            Draw(TerminalLine("already complete"));
            EndLine();
        } else {
            Print("  " + m_strFile + " already complete");
        }
        FileDone(false);
        return;
    }
    // Fetching goes on from what was found good: the tenths already passed
    // are not printed again.
    m_nTenths = static_cast<int>(std::clamp(std::floor(m_dPercent / 10.0), 0.0, 10.0));
}

void CProgressPrinter::FileDone(bool bFetched)
{
    if (!m_bFileOpen)
        return;
    m_bFileOpen = false;
    if (bFetched) {
        ++m_nFilesFetched;
        m_bCountedFetched = true;
    } else {
        ++m_nFilesComplete;
    }
}

void CProgressPrinter::FileFailed()
{
    EndLine();
    if (m_bCountedFetched)
        --m_nFilesFetched;
    m_bCountedFetched = false;
    m_bFileOpen = false;
    m_nBytesFetched -= m_nFileBytesFetched;
    m_nFileBytesFetched = 0;
}

void CProgressPrinter::Report(int nBytes, double dPercent)
{
    m_nBytesDone += nBytes;
    if (std::isnan(dPercent))
        dPercent = 0.0;
    dPercent = std::clamp(dPercent, 0.0, 100.0);
    m_dPercent = dPercent;
    if (!m_bFileOpen)
        return;
    const bool bComplete = dPercent >= 100.0 && !m_bChecking;

    if (m_bTerminal) {
        if (bComplete || std::chrono::steady_clock::now() - m_timeLastDraw >= kRedrawInterval) {
            const std::string strState = m_bChecking ? StrFormat("checking %.0f%%", std::floor(dPercent))
                                                     : StrFormat("%.0f%%", std::floor(dPercent));
            Draw(TerminalLine(strState));
        }
    } else if (!m_bChecking) {
        const int nTenths = static_cast<int>(std::clamp(std::floor(dPercent / 10.0), 0.0, 10.0));
        if (nTenths > m_nTenths) {
            m_nTenths = nTenths;
            Print(StrFormat("  %s %d %% (%s)", m_strFile.c_str(), nTenths * 10, OverallText().c_str()));
        }
    }
    if (bComplete) {
        // The line stands; what follows (the archive's unpacking, the next
        // step) begins below it.
        EndLine();
        FileDone(true);
    }
}

std::string CProgressPrinter::SummaryText() const
{
    const double dSeconds = Seconds();
    std::string s = StrFormat("%d %s fetched (%s in %s", m_nFilesFetched, m_nFilesFetched == 1 ? "file" : "files",
                              MebibyteText(m_nBytesFetched).c_str(), ClockText(dSeconds).c_str());
    if (dSeconds > 0.0 && m_nBytesFetched > 0)
        s += StrFormat(", %.1f MiB/s", static_cast<double>(m_nBytesFetched) / 1048576.0 / dSeconds);
    s += StrFormat("), %d already complete", m_nFilesComplete);
    return s;
}
