#pragma once
// The folder outline's settings panel: the folder tree as check boxes that show or hide folders in
// the outline, with a line between the top-level groups. A hidden folder's descendants show
// disabled. Each change writes the folder's hidden state (a container's path in "HiddenFolders", a
// mailbox's flag in its row) and posts "TBVFolderPaneConfigViewDidChangeHiddenFolders", which the
// outline answers at once. Main thread only.
#include "models/TBVObject.h"
#include "shell/ConfigWindowController.h"

#include <memory>

class QCheckBox;
class QScrollArea;

namespace tbv::views {

// The folders the panel lists: nil item = the top level.
class FolderConfigDataSource {
public:
    virtual ~FolderConfigDataSource() = default;
    virtual int numberOfChildrenOfItem(TBVObject *item) = 0;
    virtual TBVObject *childOfItem(int index, TBVObject *item) = 0;
    virtual QString titleForItem(TBVObject *item) = 0;
    virtual bool itemIsHidden(TBVObject *item) = 0;
    virtual void setIsHidden(bool hidden, TBVObject *item) = 0;
};

// The model's containers: the top level as it is when the panel is made.
class FolderPaneConfigViewController : public FolderConfigDataSource {
public:
    FolderPaneConfigViewController();
    explicit FolderPaneConfigViewController(NodeList folders);
    const NodeList &folders() const { return m_folders; }
    int numberOfChildrenOfItem(TBVObject *item) override;
    TBVObject *childOfItem(int index, TBVObject *item) override;
    QString titleForItem(TBVObject *item) override;
    bool itemIsHidden(TBVObject *item) override;
    void setIsHidden(bool hidden, TBVObject *item) override;

private:
    NodeList m_folders;
};

// One row per folder (indented by its depth) and a separator between top-level groups.
class TBVHUDFolderConfigView : public QWidget {
    Q_OBJECT
public:
    explicit TBVHUDFolderConfigView(std::shared_ptr<FolderConfigDataSource> dataSource, QWidget *parent = nullptr);

    struct Row {
        QCheckBox *box = nullptr; // null for a separator
        QWidget *separator = nullptr;
        TBVObject *item = nullptr;
        int level = 0;
    };
    const QList<Row> &rows() const { return m_rows; }
    int separatorCount() const;
    QCheckBox *boxForTitle(const QString &title) const;
    // How far the box's row is indented; -1 for a box not here.
    int indentOf(const QCheckBox *box) const;
    // States and enabling from the data source again.
    void refresh();

private:
    void addRowsForChildrenOfItem(TBVObject *item, int level);
    void refreshChildren(TBVObject *item, int *row, bool enabled);
    void setValueForSender(QCheckBox *box);

    std::shared_ptr<FolderConfigDataSource> m_dataSource;
    QList<Row> m_rows;
};

class FolderPaneConfigView : public shell::ConfigView {
    Q_OBJECT
public:
    explicit FolderPaneConfigView(std::shared_ptr<FolderConfigDataSource> dataSource, QWidget *parent = nullptr);
    TBVHUDFolderConfigView *hiddenFoldersView() const { return m_hiddenFoldersView; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    TBVHUDFolderConfigView *m_hiddenFoldersView;
    QScrollArea *m_scroll;
};

} // namespace tbv::views
