#include "views/message/MessagePaneConfigView.h"

#include "core/TBVPrefs.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/PolishedWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tbv::views {

namespace {
constexpr const char *kModernKey = "ShowHeadersInModernStyle";
constexpr const char *kFixedWidthKey = "FixedWidthForPlainTextEnabled";
constexpr const char *kSmoothKey = "SmoothScrollingInMessagePane";
constexpr const char *kSelectionKey = "UseSelectionForReplyButton";
// How dark the window behind the open panel gets.
constexpr float kDimmedAlpha = 0.2f;
} // namespace

MessagePaneConfigViewController::MessagePaneConfigViewController(QWidget *panel) : QObject(panel)
{
    m_headersStyleButton = new QComboBox(panel);
    m_headersStyleButton->setObjectName(QStringLiteral("headersStyleButton"));
    m_headersStyleButton->addItem(L("modernHeadersStyle", "Modern headers"));
    m_headersStyleButton->addItem(L("antiqueHeadersStyle", "Classic headers"));
    m_headersStyleButton->setAccessibleName(L("headersStyleLabel", "Header style"));
    auto checkBox = [panel](const char *name, const QString &text) {
        auto *box = new QCheckBox(text, panel);
        box->setObjectName(QLatin1String(name));
        return box;
    };
    m_fixedWidthFontButton = checkBox("fixedWidthFontButton", L("fixedWidthForPlainText", "Plain text in a fixed-width font"));
    m_smoothScrollingButton = checkBox("smoothScrollingButton", L("smoothScrollingInMessagePane", "Smooth scrolling"));
    m_useSelectionForReplyButton =
        checkBox("useSelectionForReplyButton", L("useSelectionForReply", "Reply quotes the selected text"));
    awakeFromNib();
    connect(m_headersStyleButton, &QComboBox::activated, this, [this] { setValueForSender(m_headersStyleButton); });
    for (QCheckBox *box : {m_fixedWidthFontButton, m_smoothScrollingButton, m_useSelectionForReplyButton})
        connect(box, &QCheckBox::clicked, this, [this, box] { setValueForSender(box); });
}

void MessagePaneConfigViewController::awakeFromNib()
{
    m_headersStyleButton->setCurrentIndex(TBVPrefs::boolForKey(QLatin1String(kModernKey)) ? 0 : 1);
    m_fixedWidthFontButton->setChecked(TBVPrefs::boolForKey(QLatin1String(kFixedWidthKey)));
    m_smoothScrollingButton->setChecked(UserDefaults::standard().boolValue(QLatin1String(kSmoothKey)));
    m_useSelectionForReplyButton->setChecked(UserDefaults::standard().boolValue(QLatin1String(kSelectionKey)));
}

void MessagePaneConfigViewController::setValueForSender(QObject *sender)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    if (sender == m_headersStyleButton) {
        TBVPrefs::setBool(m_headersStyleButton->currentIndex() == 0, QLatin1String(kModernKey));
        center.post(QLatin1String(kHeaderStyleChanged), this);
    } else if (sender == m_fixedWidthFontButton) {
        TBVPrefs::setBool(m_fixedWidthFontButton->isChecked(), QLatin1String(kFixedWidthKey));
        center.post(QLatin1String(kFixedWidthChanged), this);
    } else if (sender == m_smoothScrollingButton) {
        UserDefaults::standard().setObject(QLatin1String(kSmoothKey), m_smoothScrollingButton->isChecked());
    } else if (sender == m_useSelectionForReplyButton) {
        UserDefaults::standard().setObject(QLatin1String(kSelectionKey), m_useSelectionForReplyButton->isChecked());
    }
}

MessagePaneConfigView::MessagePaneConfigView(QWidget *parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("messagePaneConfigView"));
    setAccessibleName(L("messagePaneConfigAccessibleName", "Message pane settings"));
    setAttribute(Qt::WA_TranslucentBackground);
    // The click that closes the panel (on its button too) is not passed on: it would open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    // Light text on the dark panel.
    QPalette p = palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, Qt::white);
    setPalette(p);
    m_controller = new MessagePaneConfigViewController(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);
    layout->addWidget(m_controller->headersStyleButton());
    layout->addWidget(m_controller->fixedWidthFontButton());
    layout->addWidget(m_controller->smoothScrollingButton());
    layout->addWidget(m_controller->useSelectionForReplyButton());
    adjustSize();
}

MessagePaneConfigView::~MessagePaneConfigView()
{
    dimWindow(false);
}

void MessagePaneConfigView::openConfigWindow(QWidget *controlView)
{
    if (isVisible() || !controlView)
        return;
    m_controlView = controlView;
    m_controller->awakeFromNib();
    dimWindow(true);
    adjustSize();
    const QPoint topRight = controlView->mapToGlobal(QPoint(controlView->width(), 0));
    move(topRight.x() + 1 - width(), topRight.y());
    show();
    raise();
    activateWindow();
    m_controller->headersStyleButton()->setFocus();
}

void MessagePaneConfigView::closeConfigView()
{
    hide();
}

void MessagePaneConfigView::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    dimWindow(false);
    emit closed();
}

void MessagePaneConfigView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        closeConfigView();
        return;
    }
    QFrame::keyPressEvent(event);
}

void MessagePaneConfigView::dimWindow(bool dim)
{
    if (dim) {
        auto *window = m_controlView ? qobject_cast<shell::PolishedWindow *>(m_controlView->window()) : nullptr;
        if (!window)
            return;
        window->setEnabledContent(false, true);
        window->setDisablerWindowAlpha(kDimmedAlpha);
        m_dimmedWindow = window;
    } else if (auto *window = qobject_cast<shell::PolishedWindow *>(m_dimmedWindow.data())) {
        window->setEnabledContent(true, true);
        m_dimmedWindow = nullptr;
    }
}

void MessagePaneConfigView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(panel, QColor(30, 30, 30, 225));
    painter.setPen(QColor(255, 255, 255, 90));
    painter.drawPath(panel);
}

} // namespace tbv::views
