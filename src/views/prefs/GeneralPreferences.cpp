/*
 * Holds the pane for the main window's layout, a pane of plain text that points to the rule
 * editor, and a helper that changes one entry of a dictionary setting. In the layout pane the
 * number of the radio button is the stored value: fill() turns the number into a ticked button,
 * and controlAction() turns the clicked button back into a number, saves it and posts it.
 */
#include "views/prefs/PreferencePanes.h"

#include "core/Log.h"
#include "core/PreferenceNotifications.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"

#include <QButtonGroup>
#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tbv::views {

namespace {

const QString kPreferredWindowLayout = QStringLiteral("PreferredWindowLayout");

} // namespace

// The dictionary is stored as a whole under key, so it is copied, changed in one entry and written
// back; this keeps the other entries.
void setDictionaryPreference(shell::PreferencePane &pane, const QString &key, const QString &entry,
                             const QVariant &value, const QString &notification)
{
    UserDefaults &d = pane.defaults();
    QVariantMap copy = d.dictionary(key);
    copy.insert(entry, value);
    d.setObject(key, copy);
    // A failed save is logged and not reported to the caller; the notification below goes out
    // either way.
    if (!d.synchronize())
        TBVLog("Preferences could not be saved (key %s)", qPrintable(key));
    // The entry's name travels under changedValueKey and its value under that name: entry "A" with
    // value 3 gives changedValueKey = "A" and A = 3.
    pane.post(notification, {{QStringLiteral("changedValueKey"), entry}, {entry, value}});
}

// ---------------------------------------------------------------- General

TBVGeneralPreferences::TBVGeneralPreferences(QWidget *parent)
    : PreferencePane(parent), m_preferredLayout(new QButtonGroup(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(L("preferredLayoutLabel", "Layout of the main window:"), this));
    auto *matrix = new QGridLayout;
    const QStringList titles = {L("layoutListAboveMessage", "List above the message"),
                                L("layoutListBesideMessage", "List beside the message"),
                                L("layoutMessageBelowAll", "Message below folders and list")};
    for (int column = 0; column < titles.size(); ++column) {
        auto *cell = new QRadioButton(titles.at(column), this);
        cell->setObjectName(QStringLiteral("preferredLayout%1").arg(column));
        // The column is the id and thus the stored value, 0 to 2. Reordering the titles would
        // change the meaning of values already stored.
        m_preferredLayout->addButton(cell, column);
        matrix->addWidget(cell, 0, column);
        sendsAction(cell);
    }
    layout->addLayout(matrix);
    layout->addStretch(1);
}

QList<shell::PreferencePane::Registered> TBVGeneralPreferences::registeredPreferences() const
{
    return {{kPreferredWindowLayout, 0}};
}

void TBVGeneralPreferences::fill()
{
    // Looks for a value in the persistent domain itself; when there is none, the first layout is
    // shown.
    const int column = defaults().persistentDomain().contains(kPreferredWindowLayout)
                           ? int(defaults().integer(kPreferredWindowLayout))
                           : 0;
    // A stored number without a button, such as 5, gives null and leaves the choice as it is.
    if (QAbstractButton *cell = m_preferredLayout->button(column))
        cell->setChecked(true);
}

void TBVGeneralPreferences::controlAction(QObject *sender)
{
    // A sender that is not one of the layout buttons gives -1 and is ignored.
    const int column = m_preferredLayout->id(qobject_cast<QAbstractButton *>(sender));
    if (column < 0)
        return;
    defaults().setObject(kPreferredWindowLayout, column);
    // Saved before the notice is posted, so listeners run when the new value is already stored.
    defaults().synchronize();
    post(QString::fromLatin1(kPrefsGeneralChangedPreferredWindowLayout), {{QString::fromLatin1(kPreferredWindowLayoutKey), column}});
}

// ---------------------------------------------------------------- Rules

TBVRulesPreferences::TBVRulesPreferences(QWidget *parent) : PreferencePane(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(L("rulesPaneText", "Rules are made and changed in the rule editor (Window > Rules)."), this);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch(1);
}

// The pane has no controls of its own, so there is no value to store, just pending settings to
// save.
void TBVRulesPreferences::controlAction(QObject *)
{
    defaults().synchronize();
}

} // namespace tbv::views
