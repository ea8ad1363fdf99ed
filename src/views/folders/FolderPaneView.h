#pragma once
// The folder outline: grey background, gradient selection, inline rename only by command (F2 or
// Rename Mailbox; a click never starts it), double click to expand or collapse, right click selecting the row
// under the mouse, Select All unavailable, and a reload counter that suppresses the
// synchronisations expansion and selection would otherwise ask for.
#include "shell/EditCommands.h"

#include <QPersistentModelIndex>
#include <QSet>
#include <QTreeView>

#include <functional>
#include <memory>

class QToolButton;

namespace tbv::shell {
class ConfigWindowController;
}

namespace tbv {

class FolderPaneView : public QTreeView, public shell::EditResponder
{
    Q_OBJECT
public:
    explicit FolderPaneView(QWidget *parent = nullptr);
    ~FolderPaneView() override;

    // Select All is unavailable while the outline has the focus; Copy is the outline's.
    bool canPerformEditAction(const QString &action) const override;
    void performEditAction(const QString &action) override;

    // The outline in the preferences: no configuration button.
    void setIsPrefsView(bool prefs);
    // The round button at the top right corner that opens the folder panel (show and hide folders).
    QToolButton *configButton() const { return m_configButton; }
    shell::ConfigWindowController *configWindowController();
    void openConfigWindow();
    void configWindowClosed();
    void animateOneFrame(float alpha);

    bool isReloading() const { return m_isReloading > 0; }
    void setIsReloading(bool reloading);
    // Runs reset (the model's reload) with the counter raised, keeping expanded and selected rows
    // by the key the function gives for an index.
    void reloadKeeping(const std::function<void()> &reset, const std::function<QString(const QModelIndex &)> &key);
    // How a row is known across reloads; rows expanded are remembered by it from then on.
    void setRowKey(std::function<QString(const QModelIndex &)> key) { m_rowKey = std::move(key); }

    bool isEditing() const { return state() == EditingState; }
    using QTreeView::edit;
    void setModel(QAbstractItemModel *model) override;
    // The text placed over an empty outline (no account yet).
    void setEmptyText(const QString &text);
    QString emptyText() const { return m_emptyText; }

public slots:
    void selectAll() override {}

signals:
    void contextMenuWanted(const QPoint &globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void paintEvent(QPaintEvent *event) override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles = {}) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect nameRect(const QModelIndex &index) const;

    int m_isReloading = 0;
    // The keys of the rows the user expanded, and how a row's key is made (given by reloadKeeping).
    std::function<QString(const QModelIndex &)> m_rowKey;
    QSet<QString> m_expandedKeys;
    // The row an open rename editor is on.
    QPersistentModelIndex m_editedRow;
    QString m_emptyText;
    QToolButton *m_configButton = nullptr;
    std::unique_ptr<shell::ConfigWindowController> m_configWindowController;
};

} // namespace tbv
