/*
 * Shows and stores the settings for writing mail, and lets the user make this program the
 * desktop's mailto handler. The constructor builds the controls, fill() loads them from the stored
 * values, and controlAction() writes back the control that was used, posting a notification for
 * each of the check boxes. The mailto part goes through a MailtoHandler: showDefaultEmailer() asks
 * it for the present handler each time fill() runs, and a successful change of handler leads back
 * into fill().
 */
#include "views/prefs/PreferencePanes.h"

#include "core/PreferenceNotifications.h"
#include "core/TBVPrefs.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "views/prefs/MailtoHandler.h"

#include <QButtonGroup>
#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tbv::views {

namespace {

// Setting keys shared by registeredPreferences(), fill() and controlAction(). Changing the text of
// one leaves a value stored under the old key unread.
const QString kSpellCheck = QStringLiteral("ContinuousSpellCheckingEnabled");
const QString kAddressOnSend = QStringLiteral("AddressOnSend");
const QString kAutoComplete = QStringLiteral("AutoComplete");
const QString kFullscreen = QStringLiteral("MessageComposeShowFullscreenImagesEnabled");
const QString kCursorPlacement = QStringLiteral("CursorPlacement");

} // namespace

// A handler passed in stays the caller's; with none given a new one is made, and m_ownsHandler
// records that the destructor must delete it. The controls are children of the pane, so Qt deletes
// those.
TBVComposePreferences::TBVComposePreferences(QWidget *parent, MailtoHandler *handler)
    : PreferencePane(parent),
      m_spellCheckButton(new QCheckBox(L("spellCheckButton", "Check spelling as you type"), this)),
      m_addressOnSendButton(new QCheckBox(L("addressOnSendButton", "Add recipients to the address lists when sending"), this)),
      m_autoCompleteButton(new QCheckBox(L("autoCompleteButton", "Complete addresses as you type"), this)),
      m_showImagesFullscreenCheckbox(new QCheckBox(L("composeFullscreenImages", "Show pictures at full size"), this)),
      m_cursorPlacementMatrix(new QButtonGroup(this)), m_defaultEmailerIcon(new QLabel(this)),
      m_defaultEmailerName(new QLabel(this)),
      m_makeDefautEmailerButton(new QPushButton(L("makeTBVDefaultEmailer", "Use Tamblevor Mail"), this)),
      m_handler(handler ? handler : new MailtoHandler), m_ownsHandler(!handler)
{
    m_spellCheckButton->setObjectName(QStringLiteral("spellCheckButton"));
    m_addressOnSendButton->setObjectName(QStringLiteral("addressOnSendButton"));
    m_autoCompleteButton->setObjectName(QStringLiteral("autoCompleteButton"));
    m_showImagesFullscreenCheckbox->setObjectName(QStringLiteral("showImagesFullscreenCheckbox"));
    m_defaultEmailerName->setObjectName(QStringLiteral("defaultEmailerName"));
    m_makeDefautEmailerButton->setObjectName(QStringLiteral("makeDefautEmailerButton"));
    auto *layout = new QVBoxLayout(this);
    for (QCheckBox *box : {m_spellCheckButton, m_addressOnSendButton, m_autoCompleteButton, m_showImagesFullscreenCheckbox}) {
        layout->addWidget(box);
        sendsAction(box);
    }
    // The tags are the values the compose editor reads.
    auto *placement = new QGroupBox(L("cursorPlacementTitle", "When replying, start writing"), this);
    auto *placementLayout = new QVBoxLayout(placement);
    const QList<std::pair<int, QString>> cells = {{100, L("cursorPlacementTop", "Above the quoted text")},
                                                  {102, L("cursorPlacementBottom", "Below the quoted text")}};
    for (const auto &[tag, title] : cells) {
        auto *cell = new QRadioButton(title, placement);
        cell->setObjectName(QStringLiteral("cursorPlacement%1").arg(tag));
        // The tag becomes the button's id in the group, so controlAction() can store id() as it is
        // and fill() can find the cell with button(). Choosing the cell named cursorPlacement102
        // stores 102.
        m_cursorPlacementMatrix->addButton(cell, tag);
        placementLayout->addWidget(cell);
        sendsAction(cell);
    }
    layout->addWidget(placement);

    auto *emailer = new QGroupBox(L("defaultEmailerTitle", "Default mail program"), this);
    auto *emailerLayout = new QHBoxLayout(emailer);
    m_defaultEmailerIcon->setFixedSize(32, 32);
    emailerLayout->addWidget(m_defaultEmailerIcon);
    emailerLayout->addWidget(m_defaultEmailerName, 1);
    emailerLayout->addWidget(m_makeDefautEmailerButton);
    sendsAction(m_makeDefautEmailerButton);
    layout->addWidget(emailer);
    layout->addStretch(1);
}

TBVComposePreferences::~TBVComposePreferences()
{
    if (m_ownsHandler)
        delete m_handler;
}

QList<shell::PreferencePane::Registered> TBVComposePreferences::registeredPreferences() const
{
    // Cursor placement takes its default from TBVPrefs, because it is also read and written
    // through TBVPrefs and not through defaults() like the others.
    return {{kSpellCheck, true}, {kAddressOnSend, false}, {kAutoComplete, true}, {kFullscreen, false},
            {kCursorPlacement, TBVPrefs::defaultValues().value(kCursorPlacement)}};
}

void TBVComposePreferences::fill()
{
    // These two are not offered: they are always off.
    UserDefaults &d = defaults();
    // Written before the boxes are read below, so a true stored earlier is overwritten and both
    // boxes show unticked.
    d.setObject(kAddressOnSend, false);
    d.setObject(kFullscreen, false);
    m_addressOnSendButton->setEnabled(false);
    m_showImagesFullscreenCheckbox->setEnabled(false);
    m_spellCheckButton->setChecked(d.boolValue(kSpellCheck));
    m_addressOnSendButton->setChecked(d.boolValue(kAddressOnSend));
    m_autoCompleteButton->setChecked(d.boolValue(kAutoComplete));
    m_showImagesFullscreenCheckbox->setChecked(d.boolValue(kFullscreen));
    // button() gives null for a stored value other than 100 or 102; the group then keeps its
    // present choice.
    if (QAbstractButton *cell = m_cursorPlacementMatrix->button(int(TBVPrefs::integerForKey(kCursorPlacement))))
        cell->setChecked(true);
    showDefaultEmailer();
}

// Sets the button by three cases: another program is the handler, this program in this version, or
// this program in a different version. MailtoHandler::current() runs xdg-mime and waits for it, so
// this call can hold up the window.
void TBVComposePreferences::showDefaultEmailer()
{
    const MailtoHandler::Handler h = m_handler->current();
    // An empty desktopID means no handler could be found out; icon, name and button then keep what
    // they showed before.
    if (h.desktopID.isEmpty())
        return;
    // Name "Mail" with version "2.1" shows as "Mail (2.1)". The version comes from the entry's
    // X-Tamblevor-Version key, so entries without that key show the name alone.
    m_defaultEmailerName->setText(h.version.isEmpty() ? h.name : QStringLiteral("%1 (%2)").arg(h.name, h.version));
    m_defaultEmailerIcon->setPixmap(QIcon::fromTheme(h.iconName.isEmpty() ? QStringLiteral("mail-client") : h.iconName)
                                        .pixmap(32, 32));
    // Either match is enough: an entry with a different desktop ID still counts as ours when its
    // Exec line starts a program with our file name.
    const bool ours = h.desktopID == MailtoHandler::ownDesktopID() || h.executable == MailtoHandler::ownExecutable();
    if (!ours) {
        m_makeDefautEmailerButton->setText(L("makeTBVDefaultEmailer", "Use Tamblevor Mail"));
        m_makeDefautEmailerButton->setEnabled(true);
    } else if (h.version == MailtoHandler::ownVersion()) {
        m_makeDefautEmailerButton->setText(L("makeTBVDefaultEmailer", "Use Tamblevor Mail"));
        m_makeDefautEmailerButton->setEnabled(false);
    } else {
        // With 2.0 in the entry while 2.1 is running, the button reads "Use this version (2.1)".
        m_makeDefautEmailerButton->setText(QStringLiteral("%1 (%2)").arg(L("makeThisVersionOfTBVDefaultEmailer", "Use this version"),
                                                                         MailtoHandler::ownVersion()));
        m_makeDefautEmailerButton->setEnabled(true);
    }
    // Set last, because the text depends on the case chosen above and the accessible name has to
    // match it.
    m_makeDefautEmailerButton->setAccessibleName(m_makeDefautEmailerButton->text());
}

void TBVComposePreferences::controlAction(QObject *sender)
{
    UserDefaults &d = defaults();
    if (sender == m_spellCheckButton) {
        d.setObject(kSpellCheck, m_spellCheckButton->isChecked());
        post(QString::fromLatin1(kPrefsComposeChangedContinuousSpellChecking));
    } else if (sender == m_addressOnSendButton) {
        d.setObject(kAddressOnSend, m_addressOnSendButton->isChecked());
        post(QString::fromLatin1(kPrefsComposeAddressOnSend));
    } else if (sender == m_autoCompleteButton) {
        d.setObject(kAutoComplete, m_autoCompleteButton->isChecked());
        post(QString::fromLatin1(kPrefsComposeAutoComplete));
    } else if (sender == m_showImagesFullscreenCheckbox) {
        d.setObject(kFullscreen, m_showImagesFullscreenCheckbox->isChecked());
        post(QString::fromLatin1(kPrefsComposeShowFullscreenImagesEnabled));
    } else if (auto *cell = qobject_cast<QAbstractButton *>(sender); cell && m_cursorPlacementMatrix->id(cell) >= 0) {
        // id() is -1 for a button outside the group. The condition above therefore takes the radio
        // cells alone, and the default mail program button, a QAbstractButton as well, goes on to
        // the next branch.
        TBVPrefs::setInteger(m_cursorPlacementMatrix->id(cell), kCursorPlacement);
    } else if (sender == m_makeDefautEmailerButton) {
        QString why;
        // Success fills the pane again so that the new handler shows. On failure, why has text
        // when the desktop entry could not be written; other failures, such as a missing xdg-mime,
        // leave it empty and are told by beeps.
        if (m_handler->makeDefault(&why)) {
            fill();
        } else if (!why.isEmpty()) {
            shell::AlertRequest alert;
            alert.messageText = L("mailtoEntryNotWrittenTitle", "Tamblevor Mail could not be made the default email reader");
            alert.informativeText = why;
            shell::Alerts::run(alert);
        } else {
            shell::Alerts::beep();
            shell::Alerts::beep();
        }
    }
    // Every branch ends here, so a change is saved at once and not when the window closes.
    d.synchronize();
}

} // namespace tbv::views
