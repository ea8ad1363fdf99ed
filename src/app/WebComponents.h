#pragma once
// The parts of the windows that bring the web engine: the message panes and viewers, the compose
// documents with their windows, widgets and template editor, the renderer behind printing and
// saving, and the engine's URL schemes. Loading the engine
// costs more than the rest of a start, so the application loads these parts as a module after its
// first paint, or at once when a message must show; the tests link them. The root's rows reach them
// only through this table. Main thread only.
#include "core/ContactsStore.h"
#include "models/TBVMessage.h"
#include "shell/DocumentController.h"
#include "shell/MessagePrinter.h"
#include "shell/PreferencesWindow.h"
#include "views/message/MessagePane.h"

#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace tbv {
class UserDefaults;
}
namespace tbv::shell {
class AppDelegate;
class WindowController;
}

namespace tbv::app {

struct WebComponents {
    views::MessagePaneFactory messagePane;
    std::function<shell::WindowController *(const TBVMessagePtr &message, UserDefaults *defaults)> openMessageViewer;
    // A message viewer of the open windows being restored (from its layout's name).
    std::function<shell::WindowController *(const QString &nib, UserDefaults *defaults)> restoreMessageViewer;
    // The last message viewer's state, into the defaults (the autosave).
    std::function<void(UserDefaults *defaults)> saveViewerDefaults;
    // The message viewers' compose and print items go to the delegate (null: they stay disabled).
    std::function<void(std::function<shell::AppDelegate *()> delegate)> setViewerCommands;
    // The widgets that the compose layouts name by class (compose/ComposeWidgetClasses.h).
    std::function<QWidget *(const QString &className, QWidget *parent)> makeComposeWidget;
    // A compose document with its window, for a compose URL or a mailto request.
    shell::DocumentController::DocumentFactory makeComposeDocument;
    std::function<void()> openTemplateEditor;
    // The Signatures and Templates preference panes, and the add-signature sheet over a window.
    std::function<QList<shell::PreferencePaneInfo>()> storePreferencePanes;
    std::function<void(QWidget *window)> addSignatureSheet;
    // The quick-reply and redirect windows, centred over the given message view (null: the screen).
    std::function<void(const TBVMessagePtr &message, QWidget *over)> quickReply;
    // The contacts window showing a contact or group (the address picker over the contacts).
    std::function<ContactsShowResult(const ContactRecord &record)> showContacts;
    std::function<void(const QList<TBVMessagePtr> &messages, QWidget *over)> redirect;
    // The addresses a partly typed one completes to, as compose's fields complete (the address lists).
    std::function<QStringList(const QString &partial)> completeAddresses;
    // A message's text up to its first quotation, rendered (the toolbox's reply tool tips).
    std::function<QString(qint64 uid)> replyText;
    std::shared_ptr<shell::MessageRenderer> renderer;
};

// The components, loaded on the first call; null when they cannot be loaded (logged).
const WebComponents *webComponents();
// Null until loaded: what needs them only once something has used them asks this.
const WebComponents *loadedWebComponents();
// Runs `use` once the components are loaded (at once when they are). Returns an id for cancelling.
quint64 whenWebComponentsLoaded(std::function<void(const WebComponents &)> use);
void cancelWhenWebComponentsLoaded(quint64 id);

// What the program links decides where the components come from: the module loader
// (WebModule.cpp, the application) or the parts themselves (WebComponentsLinked.cpp, the tests).
// Components already in the process, or null.
const WebComponents *linkedWebComponents();
// Loads them; null on failure.
const WebComponents *loadWebComponents();

// The table itself, filled from the parts (WebParts.cpp: linked into the module and the tests).
const WebComponents &webParts();

} // namespace tbv::app

namespace tbv::app {

// The shell's renderer: the components' own, loaded when the first message is printed or saved.
class WebComponentsRenderer : public shell::MessageRenderer {
public:
    void render(const shell::SelectedMessage &message, Purpose purpose, Done done) override;
    // A message being written (compose's Print and Save As).
    void renderContent(const QVariantMap &content, Purpose purpose, Done done) override;
};

} // namespace tbv::app
