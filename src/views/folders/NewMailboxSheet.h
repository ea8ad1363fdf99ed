#pragma once
// The New Mailbox sheet: a name and a location (the top level of an account, the local folders
// included, or below one of its mailboxes), starting at the folder selected in the folder pane.
// OK asks the model to create the mailbox; the account's session creates it and reports a refusal
// with the server's text. The sheet deletes itself when closed.
#include "models/TBVObject.h"

#include <QDialog>
#include <QHash>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace tbv {

class NewMailboxSheet : public QDialog
{
    Q_OBJECT
public:
    // selected: the folder pane's first selected node (may be null).
    explicit NewMailboxSheet(TBVObject *selected, QWidget *parent = nullptr);

    // The node the mailbox would be created in: an account or a mailbox.
    TBVObject *location() const { return m_location; }
    QString prompt() const;
    QLineEdit *nameField() const { return m_name; }
    QPushButton *okButton() const { return m_ok; }
    QMenu *locationMenu() const { return m_menu; }
    QPushButton *locationButton() const { return m_locationButton; }
    // Chooses the location an action of the menu stands for (an action for a path-only level is
    // ignored).
    void setLocation(QAction *action);
    // The prompt for a location.
    static QString locationText(TBVObject *node);
    // Creates the mailbox; false (with the reason shown) when the account cannot create folders.
    bool create();
    QString refusal() const { return m_refusal; }

    void accept() override;

private:
    void buildMenu();
    void addFolders(QMenu *menu, TBVObject *node);
    void chooseInitial(TBVObject *selected);
    void updateOk();

    QLabel *m_prompt = nullptr;
    QLineEdit *m_name = nullptr;
    QPushButton *m_locationButton = nullptr, *m_ok = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_topCopy = nullptr, *m_topSeparator = nullptr;
    QHash<QAction *, NodePtr> m_nodes;
    TBVObject *m_location = nullptr;
    QString m_refusal;
};

} // namespace tbv
