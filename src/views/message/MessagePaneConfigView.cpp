/*
 * Builds the small settings panel of a message pane: one combo box and three check boxes, each
 * bound to one boolean preference. The controller creates the controls as children of the panel,
 * fills them from the stored values and writes a value back when the user operates its control.
 * The view stacks those controls in a layout and has them reread on each show. The preferences are
 * the only lasting state, so there is no apply or cancel step.
 */
#include "views/message/MessagePaneConfigView.h"

#include "core/PreferenceNotifications.h"
#include "core/TBVPrefs.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QVBoxLayout>

namespace tbv::views {

namespace {
constexpr const char *kModernKey = "ShowHeadersInModernStyle";
constexpr const char *kFixedWidthKey = "FixedWidthForPlainTextEnabled";
constexpr const char *kSmoothKey = "SmoothScrollingInMessagePane";
constexpr const char *kSelectionKey = "UseSelectionForReplyButton";
} // namespace

// The panel is both QObject parent of the controller and parent widget of the controls, so Qt
// deletes them all along with it.
MessagePaneConfigViewController::MessagePaneConfigViewController(QWidget *panel) : QObject(panel)
{
    m_headersStyleButton = new QComboBox(panel);
    m_headersStyleButton->setObjectName(QStringLiteral("headersStyleButton"));
    // The order of the entries matters: index 0 stands for true under kModernKey and index 1 for
    // false, both when loading and when storing.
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
    // activated and clicked fire for user actions, not for setCurrentIndex or setChecked. Loading
    // the controls in awakeFromNib therefore never writes preferences back or posts notifications;
    // currentIndexChanged or toggled would do both.
    connect(m_headersStyleButton, &QComboBox::activated, this, [this] { setValueForSender(m_headersStyleButton); });
    for (QCheckBox *box : {m_fixedWidthFontButton, m_smoothScrollingButton, m_useSelectionForReplyButton})
        connect(box, &QCheckBox::clicked, this, [this, box] { setValueForSender(box); });
}

// Runs once from the constructor and again on each show, so it must stay repeatable: it only sets
// control states and makes no connections.
void MessagePaneConfigViewController::awakeFromNib()
{
    m_headersStyleButton->setCurrentIndex(TBVPrefs::boolForKey(QLatin1String(kModernKey)) ? 0 : 1);
    m_fixedWidthFontButton->setChecked(TBVPrefs::boolForKey(QLatin1String(kFixedWidthKey)));
    m_smoothScrollingButton->setChecked(TBVPrefs::boolForKey(QLatin1String(kSmoothKey)));
    m_useSelectionForReplyButton->setChecked(TBVPrefs::boolForKey(QLatin1String(kSelectionKey)));
}

// Finds the preference by comparing the sender's pointer; an unknown sender changes nothing.
void MessagePaneConfigViewController::setValueForSender(QObject *sender)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    if (sender == m_headersStyleButton) {
        // Stored before the post, so that an observer that reads the preference gets the new
        // value. Picking the second entry gives index 1, which stores false.
        TBVPrefs::setBool(m_headersStyleButton->currentIndex() == 0, QLatin1String(kModernKey));
        center.post(QLatin1String(kPrefsChangedShowHeadersInModernStyle), this);
    } else if (sender == m_fixedWidthFontButton) {
        TBVPrefs::setBool(m_fixedWidthFontButton->isChecked(), QLatin1String(kFixedWidthKey));
        center.post(QLatin1String(kPrefsFontsColorsChangedFixedWidthForPlainText), this);
    } else if (sender == m_smoothScrollingButton) {
        // This preference and the next are only stored; no notification is posted for them here.
        TBVPrefs::setBool(m_smoothScrollingButton->isChecked(), QLatin1String(kSmoothKey));
    } else if (sender == m_useSelectionForReplyButton) {
        TBVPrefs::setBool(m_useSelectionForReplyButton->isChecked(), QLatin1String(kSelectionKey));
    }
}

MessagePaneConfigView::MessagePaneConfigView(QWidget *parent) : shell::ConfigView(parent)
{
    setObjectName(QStringLiteral("messagePaneConfigView"));
    setAccessibleName(L("messagePaneConfigAccessibleName", "Message pane settings"));
    // Must come before the layout code, which takes its widgets from the controller.
    m_controller = new MessagePaneConfigViewController(this);
    auto *layout = new QVBoxLayout(this);
    // Room at the top right for the panel's button.
    layout->setContentsMargins(14, 18, 14, 12);
    layout->setSpacing(6);
    layout->addWidget(m_controller->headersStyleButton());
    layout->addWidget(m_controller->fixedWidthFontButton());
    layout->addWidget(m_controller->smoothScrollingButton());
    layout->addWidget(m_controller->useSelectionForReplyButton());
}

void MessagePaneConfigView::showEvent(QShowEvent *event)
{
    // The controls show what is stored each time the panel unfolds.
    m_controller->awakeFromNib();
    shell::ConfigView::showEvent(event);
}

} // namespace tbv::views
