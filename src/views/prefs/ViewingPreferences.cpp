/*
 * Fills the viewing pane from the user defaults, writes each control's change back and posts the
 * matching notification. The header pop-up stores a detail level and may open a sheet that edits
 * the list of headers. The sheet is built once and refilled at each opening; it works on the table
 * alone, and the defaults are written when it ends. Since it opens without blocking, the second
 * half of that edit is in sheetDidEnd, and the list as it stood before waits in
 * m_cancelBufferArray meanwhile.
 */
#include "views/prefs/PreferencePanes.h"

#include "core/PreferenceNotifications.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tbv::views {

namespace {

const QString kFullscreen = QStringLiteral("MessageDisplayShowFullscreenImagesEnabled");
const QString kBoldUnread = QStringLiteral("DisplayUnreadMessagesWithBoldEnabled");
const QString kRemoteImages = QStringLiteral("DisplayRemoteImagesInHTMLEnabled");
const QString kTokens = QStringLiteral("DisplayTokensForEmailAddressesEnabled");
const QString kHeaderDetailLevel = QStringLiteral("HeaderDetailLevel");
const QString kPreferredHeaders = QStringLiteral("PreferredHeaders");
const QString kHeaderName = QStringLiteral("headerName");
const QString kDetailChanged = QString::fromLatin1(kPrefsViewingHeaderDetailLevelChanged);

// Header detail levels: 1 the preferred list as registered, 2 as it stands, 3 edit the list.
constexpr int kDetailDefault = 1;
constexpr int kDetailCustom = 2;
constexpr int kDetailEdit = 3;

// Each header is a dictionary with the single key headerName, such as {headerName: "From"}. The
// sheet reads and writes the same form, so a change here has to be made in both of its methods
// too.
QVariantList registeredHeaders()
{
    QVariantList list;
    for (const char *name : {"From", "Subject", "Date", "To", "Cc", "Reply-To"})
        list << QVariantMap{{kHeaderName, QString::fromLatin1(name)}};
    return list;
}

} // namespace

TBVViewingPreferences::TBVViewingPreferences(QWidget *parent)
    : PreferencePane(parent),
      m_boldUnread(new QCheckBox(L("boldUnreadMessages", "Show unread messages in bold"), this)),
      m_remoteImages(new QCheckBox(L("displayRemoteImages", "Load pictures from the Internet in HTML messages"), this)),
      m_tokens(new QCheckBox(L("displayTokensForEmailAddresses", "Show addresses as tokens"), this)),
      m_fullscreen(new QCheckBox(L("displayFullscreenImages", "Show pictures at full size"), this)),
      m_headerDetailPopup(new QComboBox(this))
{
    m_boldUnread->setObjectName(QStringLiteral("boldUnreadMessagesCheckbox"));
    m_remoteImages->setObjectName(QStringLiteral("displayRemoteImagesInHTMLMessagesCheckbox"));
    m_tokens->setObjectName(QStringLiteral("displayTokensForEmailAddressesCheckbox"));
    m_fullscreen->setObjectName(QStringLiteral("showImagesFullscreenCheckbox"));
    m_headerDetailPopup->setObjectName(QStringLiteral("headerDetailPopup"));
    auto *layout = new QVBoxLayout(this);
    for (QCheckBox *box : {m_boldUnread, m_remoteImages, m_tokens, m_fullscreen}) {
        layout->addWidget(box);
        sendsAction(box);
    }
    auto *headers = new QHBoxLayout;
    auto *label = new QLabel(L("headerDetailLabel", "Headers shown:"), this);
    m_headerDetailPopup->setAccessibleName(label->text());
    // The level goes in as item data, so that fill and controlAction depend on the level and not
    // on the entry's position in the pop-up.
    m_headerDetailPopup->addItem(L("headerDetailDefault", "Default"), kDetailDefault);
    m_headerDetailPopup->addItem(L("headerDetailCustom", "Custom"), kDetailCustom);
    m_headerDetailPopup->addItem(L("headerDetailEdit", "Edit Header List..."), kDetailEdit);
    // The activated signal comes from a choice by the user alone, so setCurrentIndex in fill
    // writes nothing. It also comes when the current entry is chosen again, which lets the user
    // reopen the header list while the edit entry is already showing.
    connect(m_headerDetailPopup, qOverload<int>(&QComboBox::activated), this, [this] { controlAction(m_headerDetailPopup); });
    headers->addWidget(label);
    headers->addWidget(m_headerDetailPopup);
    headers->addStretch(1);
    layout->addLayout(headers);
    layout->addStretch(1);
}

QList<shell::PreferencePane::Registered> TBVViewingPreferences::registeredPreferences() const
{
    // The level is registered as text, not as a number: controlAction writes it with
    // QString::number and fill reads it as a string before converting it.
    return {{kFullscreen, false}, {kBoldUnread, true}, {kRemoteImages, false}, {kTokens, false},
            {kHeaderDetailLevel, QStringLiteral("1")}, {kPreferredHeaders, registeredHeaders()}};
}

void TBVViewingPreferences::fill()
{
    // Not offered yet: off each time the pane is filled (the user may tick them until then).
    UserDefaults &d = defaults();
    // These two are written before the boxes are read below, so a true stored earlier is gone by
    // then and both boxes come up unticked.
    d.setObject(kTokens, false);
    d.setObject(kFullscreen, false);
    m_boldUnread->setChecked(d.boolValue(kBoldUnread));
    m_remoteImages->setChecked(d.boolValue(kRemoteImages));
    m_tokens->setChecked(d.boolValue(kTokens));
    m_fullscreen->setChecked(d.boolValue(kFullscreen));
    const int tag = d.string(kHeaderDetailLevel).toInt();
    // Text that is no number converts to 0, which no entry carries. For that or any other unknown
    // level findData gives -1 and the pop-up keeps the entry it shows.
    const int i = m_headerDetailPopup->findData(tag);
    if (i >= 0)
        m_headerDetailPopup->setCurrentIndex(i);
}

// Each branch stores the value before it posts, so that an observer reading the defaults from its
// notification finds the new one. The branches are told apart by the sender's address, and a
// sender that is none of these controls changes no setting.
void TBVViewingPreferences::controlAction(QObject *sender)
{
    UserDefaults &d = defaults();
    if (sender == m_fullscreen) {
        d.setObject(kFullscreen, m_fullscreen->isChecked());
        post(QString::fromLatin1(kPrefsViewingShowFullscreenImagesEnabled));
    } else if (sender == m_boldUnread) {
        d.setObject(kBoldUnread, m_boldUnread->isChecked());
        post(QString::fromLatin1(kPrefsViewingChangedDisplayUnreadMessagesWithBold));
    } else if (sender == m_remoteImages) {
        d.setObject(kRemoteImages, m_remoteImages->isChecked());
        post(QString::fromLatin1(kPrefsViewingDisplayRemoteImagesInHTML));
    } else if (sender == m_tokens) {
        d.setObject(kTokens, m_tokens->isChecked());
        post(QString::fromLatin1(kPrefsViewingDisplayTokensForEmailAddresses));
    } else if (sender == m_headerDetailPopup) {
        const int tag = m_headerDetailPopup->currentData().toInt();
        // Level 3 is stored as well, before the sheet opens, and the sheet leaves the level alone
        // whichever way it ends.
        d.setObject(kHeaderDetailLevel, QString::number(tag));
        if (tag == kDetailEdit) {
            // Nothing is posted yet, because the sheet has only been opened and the list is still
            // the old one; sheetDidEnd posts once a list is saved.
            editHeaderDetailList();
        } else {
            // The registered list has to be back before the notification goes out, or observers
            // would draw the old headers under the default level. The custom level leaves the list
            // as it stands.
            if (tag == kDetailDefault)
                restoreRegisteredDefault(kPreferredHeaders);
            post(kDetailChanged);
        }
    }
    d.synchronize();
}

void TBVViewingPreferences::editHeaderDetailList()
{
    // The widgets and their connections are made at the first opening only. Made again each time,
    // they would pile up as children of the pane.
    if (!m_sheet) {
        m_sheet = new QDialog(this);
        m_sheet->setObjectName(QStringLiteral("editHeaderDetailListSheet"));
        m_sheet->setWindowTitle(L("headerListSheetTitle", "Headers to Show"));
        m_sheet->setWindowModality(Qt::WindowModal);
        m_headerDetailListTableView = new QTableWidget(0, 1, m_sheet);
        m_headerDetailListTableView->setObjectName(QStringLiteral("headerDetailListTableView"));
        m_headerDetailListTableView->setHorizontalHeaderLabels({L("headerNameColumn", "Header")});
        m_headerDetailListTableView->horizontalHeader()->setStretchLastSection(true);
        m_headerDetailListTableView->verticalHeader()->hide();
        auto *add = new QPushButton(QStringLiteral("+"), m_sheet);
        add->setAccessibleName(L("addHeaderTip", "Add a header"));
        auto *remove = new QPushButton(QStringLiteral("\u2212"), m_sheet);
        remove->setAccessibleName(L("removeHeaderTip", "Remove the selected header"));
        auto *cancel = new QPushButton(L("localizedCancelString", "Cancel"), m_sheet);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        auto *save = new QPushButton(L("headerListSave", "Save"), m_sheet);
        save->setObjectName(QStringLiteral("saveButton"));
        // The empty item is needed because editItem works on an item and a newly inserted row has
        // none. A row left blank does no harm: saving drops it.
        connect(add, &QPushButton::clicked, m_sheet, [this] {
            const int row = m_headerDetailListTableView->rowCount();
            m_headerDetailListTableView->insertRow(row);
            m_headerDetailListTableView->setItem(row, 0, new QTableWidgetItem);
            m_headerDetailListTableView->editItem(m_headerDetailListTableView->item(row, 0));
        });
        connect(remove, &QPushButton::clicked, m_sheet, [this] {
            // The current row is -1 when no cell is current, for instance in an empty table.
            if (m_headerDetailListTableView->currentRow() >= 0)
                m_headerDetailListTableView->removeRow(m_headerDetailListTableView->currentRow());
        });
        connect(cancel, &QPushButton::clicked, m_sheet, [this] { sheetDidEnd(0); });
        connect(save, &QPushButton::clicked, m_sheet, [this] { sheetDidEnd(1); });
        connect(m_sheet, &QDialog::rejected, this, [this] {
            if (m_sheet->isVisible())
                sheetDidEnd(0);
        });
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(add);
        buttons->addWidget(remove);
        buttons->addStretch(1);
        buttons->addWidget(cancel);
        buttons->addWidget(save);
        auto *layout = new QVBoxLayout(m_sheet);
        layout->addWidget(m_headerDetailListTableView, 1);
        layout->addLayout(buttons);
        m_sheet->resize(320, 300);
    }
    // The list is kept in a member, not a local variable, because this method returns while the
    // sheet is still open.
    m_cancelBufferArray = defaults().array(kPreferredHeaders);
    // Rows left from the last opening go first, those of a cancelled edit among them, since the
    // hidden sheet keeps its table.
    m_headerDetailListTableView->setRowCount(0);
    for (const QVariant &entry : m_cancelBufferArray) {
        const int row = m_headerDetailListTableView->rowCount();
        m_headerDetailListTableView->insertRow(row);
        // An entry without a header name gives a blank row, which is dropped at the next save.
        m_headerDetailListTableView->setItem(row, 0, new QTableWidgetItem(entry.toMap().value(kHeaderName).toString()));
    }
    m_headerDetailListTableView->clearSelection();
    // This returns at once; the Save and Cancel buttons carry the result to sheetDidEnd as 1 and
    // 0.
    m_sheet->open();
}

void TBVViewingPreferences::sheetDidEnd(int returnCode)
{
    if (returnCode <= 0) {
        defaults().setObject(kPreferredHeaders, m_cancelBufferArray);
    } else {
        // The list is built anew in row order. Names are trimmed, so " X-Mailer " is kept as
        // "X-Mailer", and blank rows are left out. Duplicates stay, and a table with no names
        // stores an empty list.
        QVariantList kept;
        for (int row = 0; row < m_headerDetailListTableView->rowCount(); ++row) {
            // A cell that was never given an item returns null here, which counts as a blank name.
            const QTableWidgetItem *item = m_headerDetailListTableView->item(row, 0);
            const QString name = item ? item->text().trimmed() : QString();
            if (!name.isEmpty())
                kept << QVariantMap{{kHeaderName, name}};
        }
        defaults().setObject(kPreferredHeaders, kept);
    }
    // The defaults are brought up to date before the notification below, so its observers read the
    // list just saved.
    defaults().synchronize();
    // A saved list reaches the message panes open now, as a change of level does.
    if (returnCode > 0)
        post(kDetailChanged);
    m_cancelBufferArray.clear();
    // The sheet is hidden and not destroyed, as the next opening uses it again.
    if (m_sheet)
        m_sheet->hide();
}

} // namespace tbv::views
