#pragma once
// The folder pane as the three-pane view uses it: a view, the selected folders by URL, selecting by
// URL, and a state to archive. The folder outline implements it; a plain list stands in without it.
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class QAction;
class QWidget;

namespace tbv::views {

class FolderPane : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QWidget *view() const = 0;
    virtual QStringList selectedMailboxURLs() const = 0;
    virtual void selectMailboxURLs(const QStringList &urls) = 0;
    virtual QVariantMap state() const = 0;
    virtual void restoreState(const QVariantMap &state) = 0;
    // The pane's own commands, which the three-pane view hands on before its other panes'.
    virtual bool respondsTo(const QString &action) const { Q_UNUSED(action); return false; }
    virtual bool validateMenuItem(QAction *item) { Q_UNUSED(item); return false; }
    virtual void perform(const QString &action, QAction *sender) { Q_UNUSED(action); Q_UNUSED(sender); }

signals:
    void selectionChanged(const QStringList &urls);
};

// A flat list of the model's folders (unified folders, then each account's mailboxes).
FolderPane *makePlainFolderPane(QObject *parent);
// The factory the three-pane view uses; the application may install the outline.
using FolderPaneFactory = FolderPane *(*)(QObject *parent);
void setFolderPaneFactory(FolderPaneFactory factory);
FolderPane *makeFolderPane(QObject *parent);

} // namespace tbv::views
