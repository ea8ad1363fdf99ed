#pragma once
// A stack of pages chosen by identifier that cross-fades from the old page to the new one over
// 0.3 s. The fade runs on its own; the call returns at once with the new page selected.
#include <QPointer>
#include <QStackedWidget>

#include <QLabel>

namespace tbv::shell {

class AnimatedTabView : public QStackedWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 300;
    using QStackedWidget::QStackedWidget;

    void addTabViewItem(QWidget *page, const QString &identifier);
    // An identifier that names no page changes nothing.
    void selectTabViewItemWithIdentifier(const QString &identifier);
    QString selectedIdentifier() const;
    // The picture of the old page while it fades out (null when no fade runs).
    QWidget *fadingOverlay() const { return m_overlay.data(); }

private:
    QPointer<QLabel> m_overlay;
};

} // namespace tbv::shell
