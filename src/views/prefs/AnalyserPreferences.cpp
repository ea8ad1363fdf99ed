/*
 * Builds two preference panes, one for learning from mail and suggesting mailboxes, the other for
 * the junk filter. Each setting is an entry inside a per-feature dictionary in the user defaults.
 * In both panes fill() reads those dictionaries into the controls, and controlAction() goes the
 * other way: it recognises the control by pointer and hands one entry, with a notification name,
 * to setDictionaryPreference. Controls that depend on a switch are enabled or greyed out on both
 * paths, so the two must stay in step.
 */
#include "views/prefs/PreferencePanes.h"

#include "core/PreferenceNotifications.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"
#include "views/prefs/BrainFolderConfig.h"

#include <QButtonGroup>
#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tbv::views {

namespace {

// The first three name whole dictionaries in the defaults; kEnable and kMode name entries inside
// them.
const QString kBrain = QStringLiteral("brain");
const QString kAutofiler = QStringLiteral("autofiler");
const QString kSpamfilter = QStringLiteral("spamfilter");
const QString kEnable = QStringLiteral("enable");
const QString kMode = QStringLiteral("mode");
// Shared by the junk checkbox and the mode buttons, so the name alone does not tell which of the
// two entries changed.
const QString kSpamChanged = QString::fromLatin1(kPreferencesDidChangeValueForSpamPrefs);

// A dictionary without an enable entry counts as switched off.
bool enabledIn(const UserDefaults &d, const QString &key)
{
    return UserDefaults::toBool(d.dictionary(key).value(kEnable, false));
}

} // namespace

// ---------------------------------------------------------------- message analyser

TBVBrainPreferences::TBVBrainPreferences(QWidget *parent)
    : PreferencePane(parent),
      m_enableContentAnalyzerCheckbox(new QCheckBox(L("enableContentAnalyzer", "Learn from my mail to suggest replies and similar messages"), this)),
      m_enableAutoFilingAnalyzerCheckbox(new QCheckBox(L("enableAutoFilingAnalyzer", "Suggest the mailbox a message belongs in"), this)),
      m_excludeMailboxesButton(new QPushButton(L("excludeMailboxesButton", "Choose Mailboxes..."), this))
{
    m_enableContentAnalyzerCheckbox->setObjectName(QStringLiteral("enableContentAnalyzerCheckbox"));
    m_enableAutoFilingAnalyzerCheckbox->setObjectName(QStringLiteral("enableAutoFilingAnalyzerCheckbox"));
    m_excludeMailboxesButton->setObjectName(QStringLiteral("excludeMailboxesButton"));
    auto *layout = new QVBoxLayout(this);
    // The list type is spelled out because the pointers differ in type (QCheckBox and
    // QPushButton), and a bare braced list could not be deduced.
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{m_enableContentAnalyzerCheckbox,
                                                                        m_enableAutoFilingAnalyzerCheckbox,
                                                                        m_excludeMailboxesButton}) {
        layout->addWidget(b, 0, Qt::AlignLeft);
        sendsAction(b);
    }
    layout->addStretch(1);
}

// The checkboxes are set before the button is updated, since updateExcludeButton() looks at them
// and not at the defaults.
void TBVBrainPreferences::fill()
{
    m_enableContentAnalyzerCheckbox->setChecked(enabledIn(defaults(), kBrain));
    m_enableAutoFilingAnalyzerCheckbox->setChecked(enabledIn(defaults(), kAutofiler));
    updateExcludeButton();
}

// One ticked box is enough: with content learning off and filing on the button works, with both
// off it is greyed out.
void TBVBrainPreferences::updateExcludeButton()
{
    m_excludeMailboxesButton->setEnabled(m_enableContentAnalyzerCheckbox->isChecked() ||
                                         m_enableAutoFilingAnalyzerCheckbox->isChecked());
}

void TBVBrainPreferences::controlAction(QObject *sender)
{
    if (sender == m_enableContentAnalyzerCheckbox)
        setDictionaryPreference(*this, kBrain, kEnable, m_enableContentAnalyzerCheckbox->isChecked(),
                                QString::fromLatin1(kPreferencesDidChangeValueForBrainPrefs));
    else if (sender == m_enableAutoFilingAnalyzerCheckbox)
        setDictionaryPreference(*this, kAutofiler, kEnable, m_enableAutoFilingAnalyzerCheckbox->isChecked(),
                                QString::fromLatin1(kPreferencesDidChangeValueForAutofilingPrefs));
    else if (sender == m_excludeMailboxesButton)
        BrainFolderConfigController::showDialog(window());
    // Runs for every sender. After the mailbox button it runs while the sheet is still open, as
    // showDialog() does not wait for it to close.
    updateExcludeButton();
}

// ---------------------------------------------------------------- junk mail

TBVJunkMailPreferences::TBVJunkMailPreferences(QWidget *parent)
    : PreferencePane(parent),
      m_enableJunkAnalyzerCheckbox(new QCheckBox(L("enableJunkAnalyzer", "Filter junk mail"), this)),
      m_junkMailModeMatrix(new QButtonGroup(this))
{
    m_enableJunkAnalyzerCheckbox->setObjectName(QStringLiteral("enableJunkAnalyzerCheckbox"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_enableJunkAnalyzerCheckbox);
    sendsAction(m_enableJunkAnalyzerCheckbox);
    auto *modes = new QGroupBox(L("junkModeTitle", "When junk mail arrives"), this);
    auto *modesLayout = new QVBoxLayout(modes);
    // The numbers are both button ids and the values stored under kMode. Changing one would leave
    // modes already stored without a matching button in fill().
    const QList<std::pair<int, QString>> cells = {
        {100, L("junkModeTraining", "Training: mark it as junk, but leave it in my Inbox")},
        {101, L("junkModeActive", "Automatic: move it to the Junk mailbox")}};
    for (const auto &[tag, title] : cells) {
        auto *cell = new QRadioButton(title, modes);
        cell->setObjectName(QStringLiteral("junkMailMode%1").arg(tag));
        // The explicit tag matters: ids that QButtonGroup hands out by itself are negative, and
        // controlAction() accepts only ids from 0 up.
        m_junkMailModeMatrix->addButton(cell, tag);
        modesLayout->addWidget(cell);
        sendsAction(cell);
    }
    layout->addWidget(modes);
    layout->addStretch(1);
}

void TBVJunkMailPreferences::fill()
{
    const bool on = enabledIn(defaults(), kSpamfilter);
    m_enableJunkAnalyzerCheckbox->setChecked(on);
    for (QAbstractButton *cell : m_junkMailModeMatrix->buttons())
        cell->setEnabled(on);
    const int mode = int(UserDefaults::toInteger(defaults().dictionary(kSpamfilter).value(kMode)));
    // A stored 101 ticks the second button. A number without a button gives null here, and the
    // radio buttons stay as they were.
    if (QAbstractButton *cell = m_junkMailModeMatrix->button(mode))
        cell->setChecked(true);
}

void TBVJunkMailPreferences::controlAction(QObject *sender)
{
    if (sender == m_enableJunkAnalyzerCheckbox) {
        const bool on = m_enableJunkAnalyzerCheckbox->isChecked();
        // Repeated from fill(), because a click on the checkbox does not run fill() from here.
        for (QAbstractButton *cell : m_junkMailModeMatrix->buttons())
            cell->setEnabled(on);
        setDictionaryPreference(*this, kSpamfilter, kEnable, on, kSpamChanged);
    } else if (auto *cell = qobject_cast<QAbstractButton *>(sender); cell && m_junkMailModeMatrix->id(cell) >= 0) {
        // The id is itself the stored value, 100 or 101. A button outside the group has id -1 and
        // never gets here.
        setDictionaryPreference(*this, kSpamfilter, kMode, m_junkMailModeMatrix->id(cell), kSpamChanged);
    }
}

} // namespace tbv::views
