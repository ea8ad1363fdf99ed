#pragma once
// The Attach command's open panel: several files and folders at once (the desktop's own file
// chooser takes either files or one folder, so ours is Qt's own dialog with both allowed). Links are
// returned as chosen; the markup follows them.
//
// Threads: main thread only (a modal dialog). Ownership: the dialog lives for the call.
// Errors: none; Cancel gives an empty list.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace tbv::compose {

class AttachPanel {
public:
    // The chosen paths, each once, sorted by name; empty when cancelled.
    static QStringList run(QWidget *parent, const QString &startFolder = QString());
    // Tests answer the panel: the handler gets the dialog once it is shown; it answers a list (empty:
    // cancelled), or nothing after working the dialog itself.
    static void setHandlerForTesting(std::function<std::optional<QStringList>(QFileDialog *dialog)> handler);
};

} // namespace tbv::compose
