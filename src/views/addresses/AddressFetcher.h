#pragma once
// The address collector's window: one per request, over the messages it was opened with. While
// collecting it shows a progress bar and a Cancel button (search, duplicate controls, Delete and
// Save are disabled); then the table of addresses, sorted by domain, filtered by the search field,
// with duplicates removed per address or per address and location. Delete, Copy (also by drag) and
// Save act on the selected addresses (Save: all shown when none is selected).
//
// Threads: main thread. Ownership: a top-level window that deletes itself when it closes, which
// ends its collecting at once. Errors: a file that cannot be written is reported in an alert.
#include "models/TBVMessage.h"
#include "views/addresses/AddressScanner.h"

#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QStackedWidget;
class QTableView;
class QToolBar;

namespace tbv::views {

class AddressCollector;
class CollectedAddressModel;

class AddressFetcher : public QWidget {
    Q_OBJECT
public:
    // A new window over the messages, centred on `over` (the main window; none: the screen), that
    // starts collecting. The save name goes into the title and the proposed file name.
    static AddressFetcher *fetchAddressesForMessages(const QList<TBVMessagePtr> &messages, const QString &saveName,
                                                     QWidget *over = nullptr);
    ~AddressFetcher() override;

    AddressCollector *collector() const { return m_collector; }
    QString saveName() const { return m_saveName; }
    QList<CollectedAddress> displayAddresses() const { return m_display; }
    // The addresses as the table shows them (sorted and filtered), and those selected in it.
    QStringList shownAddresses() const;
    QStringList selectedAddresses() const;

    void setRemoveDuplicates(bool on, int rule);
    void updateDisplayedAddresses();
    void deleteSelectedAddresses();
    void copy();
    // Opens the save panel as a sheet, in the home folder, proposing "addresses_<save name>.txt".
    QFileDialog *save();
    // The addresses, one a line, written atomically; false (and the error) when it could not be.
    bool writeAddresses(const QString &path, QString *error) const;
    bool saved() const { return m_saved; }
    QString countLine() const;

    QTableView *tableView() const { return m_table; }
    QLineEdit *searchField() const { return m_searchField; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QAction *saveAction() const { return m_saveAction; }
    QAction *deleteAction() const { return m_deleteAction; }

private:
    AddressFetcher(const QString &saveName);
    void start(const QList<TBVMessagePtr> &messages);
    void setActive();
    void setCollecting(bool collecting);
    void updateCountLine();
    void fitToRows();

    AddressCollector *m_collector;
    CollectedAddressModel *m_model;
    QSortFilterProxyModel *m_proxy;
    QList<CollectedAddress> m_display;
    QString m_saveName;
    QRect m_mainWindowFrame;
    bool m_saved = false;
    QToolBar *m_toolbar;
    QAction *m_saveAction;
    QAction *m_deleteAction;
    QLineEdit *m_searchField;
    QCheckBox *m_removeDuplicatesButton;
    QComboBox *m_removeDuplicatesFromButton;
    QStackedWidget *m_stack;
    QProgressBar *m_progressBar;
    QPushButton *m_cancelButton;
    QTableView *m_table;
    QLabel *m_addressCountField;
};

} // namespace tbv::views
