/*
 * Shows the collected addresses in a window that first displays progress and then a searchable
 * table. The collector keeps the full list of entries; updateDisplayedAddresses() derives the
 * shown ones from it by the duplicate settings and passes them to the model, and a proxy filters
 * and sorts them for the table. Deleting changes the collector's list and derives the rows again.
 * When the collector finishes or is canceled, setActive() swaps the pages, enables the controls
 * and sizes the window to its rows.
 */
#include "views/addresses/AddressFetcher.h"

#include "platform/Localized.h"
#include "platform/WholeFile.h"
#include "shell/Alerts.h"
#include "shell/WindowController.h"
#include "shell/FileNames.h"
#include "shell/ToolbarIcons.h"
#include "views/addresses/AddressCollector.h"
#include "views/addresses/AddressTableView.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace tbv::views {

// The shown entries as table rows: the address and where it was found; sorted by the domain.
class CollectedAddressModel : public QAbstractTableModel {
public:
    // A role of its own lets the proxy sort by domain without the table having a domain column.
    static constexpr int kDomainRole = Qt::UserRole + 1;
    using QAbstractTableModel::QAbstractTableModel;

    void setEntries(const QList<CollectedAddress> &entries)
    {
        // The reset makes the proxy and the table drop their old indexes, and with them the
        // selection.
        beginResetModel();
        m_entries = entries;
        endResetModel();
    }
    // The row is one of this model, not of the table; callers map a proxy index to its source
    // first.
    const CollectedAddress &entry(int row) const { return m_entries.at(row); }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_entries.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_entries.size())
            return {};
        const CollectedAddress &e = m_entries.at(index.row());
        if (role == kDomainRole)
            return e.domain;
        if (role == Qt::DisplayRole)
            return index.column() == 0 ? e.address : e.location;
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return section == 0 ? L("addressColumnTitle", "Address") : L("locationColumnTitle", "Found In");
    }

private:
    QList<CollectedAddress> m_entries;
};

namespace {

// Sorted by domain, then address; the search matches the address anywhere, case ignored.
class CollectedAddressProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    // Any entry at a.org comes before any at b.org; only within one domain does the text of the
    // sorted column decide.
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override
    {
        const QString a = left.data(CollectedAddressModel::kDomainRole).toString();
        const QString b = right.data(CollectedAddressModel::kDomainRole).toString();
        if (a != b)
            return a < b;
        return left.data().toString() < right.data().toString();
    }
};


} // namespace

AddressFetcher *AddressFetcher::fetchAddressesForMessages(const QList<TBVMessagePtr> &messages, const QString &saveName,
                                                          QWidget *over)
{
    // The window deletes itself on closing, so the returned pointer must not be used after that,
    // nor deleted by the caller.
    auto *window = new AddressFetcher(saveName);
    // Remembered for fitToRows(); without a main window it stays an invalid rectangle, which
    // selects centring on the screen there.
    window->m_mainWindowFrame = over ? over->frameGeometry() : QRect();
    const QRect centreOn = over ? over->frameGeometry()
                                : (window->screen() ? window->screen()->availableGeometry() : QRect(0, 0, 800, 600));
    // On the 800 by 600 fallback, whose centre is (399, 299), a 480 by 360 window with its own
    // centre at (239, 179) goes to (160, 120).
    window->move(centreOn.center() - window->rect().center());
    window->show();
    window->raise();
    window->activateWindow();
    // Started last, because an empty set finishes inside this call and the window is then resized
    // straight away.
    window->start(messages);
    return window;
}

AddressFetcher::AddressFetcher(const QString &saveName)
    : QWidget(nullptr, Qt::Window), m_collector(new AddressCollector(this)), m_model(new CollectedAddressModel(this)),
      m_proxy(new CollectedAddressProxy(this)), m_saveName(saveName)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("AddressFetcher"));
    const QString title = L("addressFetcherTitle", "Collected Addresses");
    setWindowTitle(saveName.isEmpty() ? title : QStringLiteral("%1: %2").arg(title, saveName));
    resize(480, 360);

    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("TBVAddressFetcherToolbar"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_saveAction = m_toolbar->addAction(shell::toolbarIcon(QStringLiteral("document-save"), palette()),
                                        L("saveAddressesLabel", "Save"), this, [this] { save(); });
    m_saveAction->setToolTip(L("saveAddressesToolTip", "Save Address"));
    m_saveAction->setShortcut(QKeySequence::Save);
    m_deleteAction = m_toolbar->addAction(shell::toolbarIcon(QStringLiteral("edit-delete"), palette()),
                                          L("deleteAddresssLabel", "Delete"), this, [this] { deleteSelectedAddresses(); });
    m_deleteAction->setToolTip(L("deleteAddresssToolTip", "Delete Address"));
    m_deleteAction->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
    // Copy has no button, so the action is added to the window itself for its shortcut to work.
    auto *copyAction = new QAction(this);
    copyAction->setShortcut(QKeySequence::Copy);
    connect(copyAction, &QAction::triggered, this, &AddressFetcher::copy);
    addAction(copyAction);
    addFlexibleSpace(m_toolbar);
    m_searchField = addSearchField(m_toolbar);

    m_removeDuplicatesButton = new QCheckBox(L("removeDuplicates", "Remove duplicates"), this);
    m_removeDuplicatesButton->setChecked(true);
    m_removeDuplicatesFromButton = new QComboBox(this);
    m_removeDuplicatesFromButton->addItem(L("perAddress", "per address"), int(AddressScanner::PerAddress));
    m_removeDuplicatesFromButton->addItem(L("perAddressAndLocation", "per address and location"),
                                          int(AddressScanner::PerAddressAndLocation));
    // Connected only after the initial check mark and items are set: those changes would otherwise
    // run updateDisplayedAddresses(), which needs the table and the count field created further
    // down.
    connect(m_removeDuplicatesButton, &QCheckBox::toggled, this, [this] { updateDisplayedAddresses(); });
    connect(m_removeDuplicatesFromButton, &QComboBox::currentIndexChanged, this, [this] { updateDisplayedAddresses(); });

    m_progressBar = new QProgressBar(this);
    m_progressBar->setTextVisible(false);
    m_cancelButton = new QPushButton(L("cancel", "Cancel"), this);
    // Cancel leads to the same finished signal as a normal end, so the table opens with whatever
    // was found up to then.
    connect(m_cancelButton, &QPushButton::clicked, m_collector, &AddressCollector::cancel);
    auto *progressView = new QWidget(this);
    auto *progressLayout = new QVBoxLayout(progressView);
    progressLayout->addStretch();
    progressLayout->addWidget(new QLabel(L("collectingAddresses", "Collecting addresses…"), progressView));
    auto *barRow = new QHBoxLayout;
    barRow->addWidget(m_progressBar, 1);
    barRow->addWidget(m_cancelButton);
    progressLayout->addLayout(barRow);
    progressLayout->addStretch();

    auto *table = new AddressTableView(this);
    m_table = table;
    m_proxy->setSourceModel(m_model);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // The search looks at the address column only; text in the "Found In" column never matches.
    m_proxy->setFilterKeyColumn(0);
    m_table->setModel(m_proxy);
    m_table->horizontalHeader()->resizeSection(0, 300);
    // Evaluated when a drag asks for its data, so it carries the selection of that moment.
    table->dragData = [this] { return AddressScanner::mimeDataForAddresses(selectedAddresses()); };
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The text is taken literally, so a dot matches a dot and not any character.
        m_proxy->setFilterFixedString(text);
        updateCountLine();
    });
    // Setting a model gives the table a new selection model, so this connection has to follow
    // setModel() above.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateCountLine(); });

    m_stack = new QStackedWidget(this);
    // The order matters: setCollecting() addresses the progress page as 0 and the table as 1.
    m_stack->addWidget(progressView);
    m_stack->addWidget(m_table);
    m_addressCountField = new QLabel(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->addWidget(m_toolbar);
    auto *duplicates = new QHBoxLayout;
    duplicates->setContentsMargins(10, 0, 10, 0);
    duplicates->addWidget(m_removeDuplicatesButton);
    duplicates->addWidget(m_removeDuplicatesFromButton);
    duplicates->addStretch();
    layout->addLayout(duplicates);
    layout->addWidget(m_stack, 1);
    auto *countRow = new QHBoxLayout;
    countRow->setContentsMargins(10, 0, 10, 0);
    countRow->addWidget(m_addressCountField);
    layout->addLayout(countRow);

    // While collecting, the line counts raw entries including duplicates, so the number can drop
    // once the table appears.
    connect(m_collector, &AddressCollector::progressed, this, [this](int done, int, int count) {
        m_progressBar->setValue(done);
        m_addressCountField->setText(addressCountText(count));
    });
    connect(m_collector, &AddressCollector::finished, this, &AddressFetcher::setActive);
}

AddressFetcher::~AddressFetcher() = default;

void AddressFetcher::start(const QList<TBVMessagePtr> &messages)
{
    // Must precede the collector's start: for an empty set setActive() runs inside that call, and
    // switching afterwards would leave the progress page up for good.
    setCollecting(true);
    m_progressBar->setRange(0, int(messages.size()));
    m_progressBar->setValue(0);
    m_collector->start(messages);
}

void AddressFetcher::setCollecting(bool collecting)
{
    m_stack->setCurrentIndex(collecting ? 0 : 1);
    for (QWidget *w : {static_cast<QWidget *>(m_searchField), static_cast<QWidget *>(m_removeDuplicatesButton),
                       static_cast<QWidget *>(m_removeDuplicatesFromButton)})
        w->setEnabled(!collecting);
    // Disabling the actions also silences their shortcuts until collecting has ended.
    m_saveAction->setEnabled(!collecting);
    m_deleteAction->setEnabled(!collecting);
}

void AddressFetcher::setActive()
{
    setCollecting(false);
    // The model is filled before fitToRows(), which measures the window by the number of rows.
    updateDisplayedAddresses();
    // Column 0 stands for the proxy's domain-first order, which the proxy applies again when the
    // entries are replaced later.
    m_proxy->sort(0, Qt::AscendingOrder);
    fitToRows();
}

// Tall enough for every row, up to two thirds of the screen, centred where the main window was.
void AddressFetcher::fitToRows()
{
    const int rows = m_proxy->rowCount();
    QScreen *screen = this->screen();
    if (rows == 0 || !screen)
        return;
    const QRect available = screen->availableGeometry();
    // Everything in the window other than the rows: toolbar, options, table header, count line and
    // margins.
    const int chrome = height() - m_table->viewport()->height();
    // Ten rows of 24 with 120 of surroundings give 240 + 120 + 32 = 392.
    int h = rows * m_table->verticalHeader()->defaultSectionSize() + chrome + 32;
    // On a screen with 1080 available the cap is 720; the layout's minimum height wins over the
    // cap.
    h = std::max(std::min(h, available.height() * 2 / 3), minimumSizeHint().height());
    QRect frame = geometry();
    frame.setHeight(h);
    // The main window's centre is used only if the new height fits within that window; a taller
    // one is centred on the screen.
    const int middle = (m_mainWindowFrame.isValid() && h <= m_mainWindowFrame.height()) ? m_mainWindowFrame.center().y()
                                                                                        : available.center().y();
    frame.moveTop(middle - h / 2);
    setGeometry(frame);
    // Centring on a main window near an edge can push the frame over it, so it is brought back
    // inside.
    shell::keepWindowOnScreen(this);
}

void AddressFetcher::setRemoveDuplicates(bool on, int rule)
{
    // Both controls would each trigger a refresh; with their signals blocked the list is derived
    // once, below.
    const QSignalBlocker a(m_removeDuplicatesButton), b(m_removeDuplicatesFromButton);
    m_removeDuplicatesButton->setChecked(on);
    // Any rule other than per address and location selects the first item, per address.
    m_removeDuplicatesFromButton->setCurrentIndex(rule == AddressScanner::PerAddressAndLocation ? 1 : 0);
    updateDisplayedAddresses();
}

void AddressFetcher::updateDisplayedAddresses()
{
    // Derived from the full list each time, so switching duplicates back on brings the hidden
    // entries back without collecting again.
    m_display = AddressScanner::displayed(m_collector->addresses(), m_removeDuplicatesButton->isChecked(),
                                          m_removeDuplicatesFromButton->currentData().toInt());
    m_model->setEntries(m_display);
    // A reset clears the selection without a selectionChanged signal, so the count line has to be
    // updated here.
    updateCountLine();
}

QStringList AddressFetcher::shownAddresses() const
{
    QStringList out;
    // Reads through the proxy, so the result follows the search filter and the order on screen.
    for (int row = 0; row < m_proxy->rowCount(); ++row)
        out << m_proxy->index(row, 0).data().toString();
    return out;
}

QStringList AddressFetcher::selectedAddresses() const
{
    QStringList out;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        out << index.data().toString();
    return out;
}

void AddressFetcher::deleteSelectedAddresses()
{
    // Reading the list and replacing it are two separate locked steps; entries that tasks appended
    // in between would be lost.
    if (m_collector->isCollecting())
        return;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    int first = m_proxy->rowCount();
    QList<CollectedAddress> selected;
    for (const QModelIndex &index : rows) {
        first = std::min(first, index.row());
        // Table rows are proxy rows, so each is mapped to the model before its entry is copied;
        // the refresh below invalidates these indexes.
        selected << m_model->entry(m_proxy->mapToSource(index).row());
    }
    m_collector->setAddresses(
        AddressScanner::afterDeleting(m_collector->addresses(), selected, m_removeDuplicatesButton->isChecked()));
    updateDisplayedAddresses();
    // Selects the row above the topmost deleted one: deleting rows 3 and 5 selects row 2, and
    // deleting row 0 selects the new row 0. An emptied table selects nothing.
    if (m_proxy->rowCount() > 0)
        m_table->selectRow(std::clamp(first - 1, 0, m_proxy->rowCount() - 1));
}

void AddressFetcher::copy()
{
    const QStringList addresses = selectedAddresses();
    // The clipboard takes ownership of the data, hence the release; with nothing selected its
    // present contents stay.
    if (!addresses.isEmpty())
        QApplication::clipboard()->setMimeData(AddressScanner::mimeDataForAddresses(addresses).release());
}

// Returns while the panel is still open, and the file is written later from its fileSelected
// signal. The panel deletes itself on closing; the result is null during collecting.
QFileDialog *AddressFetcher::save()
{
    if (m_collector->isCollecting())
        return nullptr;
    // The save name may come from a subject: it passes the rule that names saved messages.
    const QString name = shell::fileNameFromSubject(
        L("localizedDefaultAddressesFileName", "addresses_") + m_saveName, QStringLiteral("txt"));
    auto *panel = new QFileDialog(this, L("saveAddressesTitle", "Save Addresses"), QDir::homePath());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setObjectName(QStringLiteral("saveAddressesPanel"));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setWindowModality(Qt::WindowModal);
    panel->selectFile(name);
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString &path) {
        QString error;
        if (writeAddresses(path, &error))
            m_saved = true;
        else
            shell::Alerts::show({L("saveAddressesFailed", "The addresses could not be saved"), error, QString(), QString()});
    });
    panel->open();
    return panel;
}

bool AddressFetcher::writeAddresses(const QString &path, QString *error) const
{
    // A selection limits what is written; without one all shown rows go out, so an active search
    // narrows the file too. Each address ends with a newline, and an empty table gives an empty
    // file.
    QStringList addresses = selectedAddresses();
    if (addresses.isEmpty())
        addresses = shownAddresses();
    QByteArray text;
    for (const QString &address : addresses)
        text += address.toUtf8() + '\n';
    // An empty reason means success; otherwise it is passed on behind the path if the caller wants
    // it.
    const QString why = replaceFileContents(path, text);
    if (!why.isEmpty() && error)
        *error = QStringLiteral("%1: %2").arg(path, why);
    return why.isEmpty();
}

QString AddressFetcher::countLine() const
{
    return m_addressCountField->text();
}

void AddressFetcher::updateCountLine()
{
    // Counts rows after the search filter: 3 selected of 12 give "3 of 12 addresses", and no
    // selection gives the plain count.
    const int n = m_proxy->rowCount();
    const int s = int(m_table->selectionModel()->selectedRows().size());
    QString text;
    if (n == 1 && s > 0)
        text = L("localizedOneSelectedOfOneAddressString", "1 of 1 address");
    else if (s > 0)
        text = QString::asprintf(L("localizedNumberOfSelectedAddressesFormatString", "%d of %d addresses").toUtf8().constData(), s, n);
    else
        text = addressCountText(n);
    m_addressCountField->setText(text);
}

} // namespace tbv::views
