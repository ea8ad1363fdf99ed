#pragma once
// The sheet that chooses which folders the message analyser learns from: the local folders and every
// account with all their mailboxes as a tree of check boxes (ticked: analysed). A click stores at
// once and posts "TBVBrainConfigViewDidChangeBrainlessFolders" (object: the sheet). Unticking or
// ticking an account, a top-level group, or any folder with Shift, Alt or Ctrl held, spreads to every
// folder below it, written in one go (one transaction) with a progress line naming each folder.
// Folders the analyser never reads (hidden, special mailboxes) show a disabled, unticked box.
//
// Threads: main thread only. Ownership: a window-modal child of its window, deleted when closed.
#include "models/TBVObject.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tbv::views {

class BrainFolderConfigController : public QDialog {
    Q_OBJECT
public:
    // Opens the sheet on the window (none: the active window).
    static BrainFolderConfigController *showDialog(QWidget *window);
    // folders: the top-level nodes (empty: the local folders, then the accounts).
    explicit BrainFolderConfigController(QWidget *window, NodeList folders = {});

    struct Row {
        QCheckBox *box = nullptr; // none: a separator row
        NodePtr item;
        int level = 0;
        QString path; // the node's path, worked out once: refreshing reads it for every row
    };
    const QList<Row> &rows() const { return m_rows; }
    QCheckBox *boxFor(const TBVObject *node) const;
    QPushButton *closeButton() const { return m_closeButton; }
    QLabel *progressMailboxName() const { return m_progressMailboxName; }
    QProgressBar *progressIndicator() const { return m_progressIndicator; }
    // The names the progress line showed during the last spreading click, in order.
    const QStringList &progressNames() const { return m_progressNames; }

    // A click on a box, with the keyboard modifiers held.
    void setValueForSender(QCheckBox *box, Qt::KeyboardModifiers modifiers);
    // Every box from the model again.
    void refreshStates();

    static int recursiveChildContainersCountForItem(TBVObject *node);

private:
    void addRowsForChildrenOfItem(const NodeList &children, int level, QVBoxLayout *layout);

    NodeList m_folders;
    QList<Row> m_rows;
    QButtonGroup *m_boxes = nullptr;
    QLabel *m_progressMailboxName;
    QProgressBar *m_progressIndicator;
    QPushButton *m_closeButton;
    QStringList m_progressNames;
};

} // namespace tbv::views
