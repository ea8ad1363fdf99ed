#pragma once
// The address lists window (one at a time): the four lists on the left (Whitelist, Blacklist,
// Previous Recipients, Collected Addresses), the addresses of the selected one on the right with a
// search by name or address, + and − below them, an information box about the list, and a sheet
// that adds stored addresses. Addresses dragged from the table onto a list join it. A change shows at
// once and is written to messages.db on the model's operations thread, which works through what is
// queued before the application quits; a change that fails is announced and the list read again.
//
// Entries the user made here (0x80) can be edited in place: an address cell must hold exactly one
// address (else the old value stays), completed from the contacts and the previous recipients; a
// new entry still showing its placeholder when editing ends is deleted again.
//
// Drops are taken only from this window's own table, and carry row ids that are read again from
// the database; a drop from anywhere else (another program) is ignored.
//
// Threads: main thread; lists load off it, behind the changes asked for before. Ownership: a top-level window that deletes
// itself when it closes. Errors: no database loads empty lists and changes nothing.
#include "database/AddressRows.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QMimeData;
class QLineEdit;
class QListWidget;
class QSortFilterProxyModel;
class QTableView;
class QToolButton;

namespace tbv::views {

class AddressListModel;
class AddressListsView;

class RecipientsEditor : public QWidget {
    Q_OBJECT
public:
    // The completions of a partial text in an address cell (the e-mail addresses, in order).
    using Completions = std::function<QStringList(const QString &partial)>;

    // The open window, else a new one (its frame restored), shown and raised.
    static RecipientsEditor *open(Completions completions = {});
    static RecipientsEditor *instance();
    ~RecipientsEditor() override;

    // The MIME type of dragged address rows: a JSON array of row ids, meaningful in this process only.
    static constexpr const char *kRowIDsType = "application/x-tbv-address-row-ids";

    // Loads a list (100 to 103) on a pool thread; isLoading() until it is shown.
    void setListTypeWithTag(int tag);
    int listTag() const { return m_listTag; }
    bool isLoading() const { return m_loading; }
    QList<AddressRow> recipients() const;

    // +: a new entry, editing its address; −: the selected addresses leave the list.
    void addRecipient2();
    void removeRecipient();
    bool canRemove() const;
    // The add sheet over every stored address; confirming adds its selection to the list.
    QDialog *addRecipient();
    // Rows (by id) join a list; when it is the shown one, those of them in `show` join its table.
    void addRecipientsToList(const QList<qint64> &ids, int tag, const QList<AddressRow> &show = {});
    // A drop onto the list of lists at pos (its viewport's coordinates): taken only from this
    // window's own table and onto a list's row, never between rows.
    bool dropOnLists(const QMimeData *data, const QObject *source, const QPoint &pos);
    void openCloseInfoView();
    QString infoText() const;

    QListWidget *listsView() const;
    QTableView *recipientsTableView() const { return m_recipientsTableView; }
    QLineEdit *searchField() const { return m_searchField; }
    QComboBox *searchMode() const { return m_searchMode; }
    QFrame *infoBox() const { return m_infoBox; }
    QToolButton *removeButton() const { return m_removeButton; }
    AddressListModel *model() const { return m_model; }
    QSortFilterProxyModel *proxy() const { return m_proxy; }

signals:
    void listLoaded(int tag);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    explicit RecipientsEditor(Completions completions);
    void selectionDidChange();
    void editingEnded();
    // A change did not reach the store: the user is told and the list read again.
    void writeFailed();
    std::unique_ptr<QMimeData> dragData() const;

    Completions m_completions;
    int m_listTag = 0;
    int m_loadGeneration = 0;
    bool m_loading = false;
    AddressListModel *m_model;
    QSortFilterProxyModel *m_proxy;
    AddressListsView *m_listsTableView;
    QTableView *m_recipientsTableView;
    QLineEdit *m_searchField;
    QComboBox *m_searchMode;
    QComboBox *m_listTypeButton;
    QToolButton *m_addButton;
    QToolButton *m_removeButton;
    QFrame *m_infoBox;
    QLabel *m_infoView;
    QLabel *m_addressCountField;
};

} // namespace tbv::views
