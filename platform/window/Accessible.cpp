// What screen readers are told of the dialogs' controls. The radio buttons
// manage their groups themselves (the template's groups, not Qt's automatic
// exclusivity), which Qt's own description would take for check boxes; they
// are described as the radio buttons they are.
#include "WindowInternal.h"

#include "../system/System.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>

namespace {

class RadioAccessible : public QAccessibleWidget {
public:
    explicit RadioAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::RadioButton) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = Radio()->isChecked();
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            if (!widget()->accessibleName().isEmpty())
                return widget()->accessibleName();
            // The label as it reads, without its mnemonic mark.
            QString s = Radio()->text();
            s.remove(QLatin1Char('&'));
            return s;
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        return widget()->isEnabled() ? QStringList{pressAction()} : QStringList{};
    }

    void doAction(const QString& strAction) override
    {
        if (strAction == pressAction() && widget()->isEnabled())
            Radio()->click();
    }

private:
    QAbstractButton* Radio() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* DescribeControl(const QString&, QObject* pObject)
{
    if (auto* pRadio = dynamic_cast<RadioWidget*>(pObject))
        return new RadioAccessible(pRadio);
    return nullptr;
}

}  // namespace

void DescribeAsBuilt(QWidget* w)
{
    // Qt describes a widget already while it is being constructed, when it
    // is not yet of its own class; that description is kept for good
    // unless it is dropped here, once the widget is complete.
    if (QAccessibleInterface* pEarly = QAccessible::queryAccessibleInterface(w))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(pEarly));
}

void EnsureAccessibility()
{
    static const bool s_bInstalled = [] {
        QAccessible::installFactory(&DescribeControl);
        return true;
    }();
    (void)s_bInstalled;
}

void CWnd::SetAccessibleName(const char* pszName)
{
    OnWindowThread([&] {
        if (m_pWidget != nullptr)
            m_pWidget->setAccessibleName(QString::fromUtf8(pszName != nullptr ? pszName : ""));
    });
}

void CDialog::DescribePicture(int nImage, const char* pszText)
{
    OnWindowThread([&] {
        if (m_pWidget == nullptr)
            return;
        for (QWidget* pChild : m_pWidget->findChildren<QWidget*>()) {
            const QVariant image = pChild->property(kImageProperty);
            if (image.isValid() && image.toInt() == nImage)
                pChild->setAccessibleName(QString::fromUtf8(pszText != nullptr ? pszText : ""));
        }
    });
}
