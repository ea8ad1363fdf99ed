#pragma once
// What the windows outside the message views ask of a message pane and of a message viewer window.
// The message views bring the web engine, which the application loads only after its first paint:
// the main window knows them through these interfaces alone (header only, nothing to link), and
// makes its pane through a factory the composition root registers. Main thread only.
#include "models/TBVMessage.h"
#include "shell/ActionRouter.h"

#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>

namespace tbv::views {

class SiblingPanel;

class MessagePane : public shell::Responder {
public:
    ~MessagePane() override = default;

    // The widget to embed (the pane's owner lays it out).
    virtual QWidget *widget() const = 0;
    // The widget that takes the keyboard focus after the list; null until the message view is made.
    virtual QWidget *focusWidget() const = 0;
    // Called with that widget once the message view is made (at once when it is already).
    virtual void whenViewMade(std::function<void(QWidget *focus)> made) = 0;
    // Makes the message view when it is not made yet.
    virtual void makeView() = 0;

    virtual TBVMessagePtr displayedMessage() const = 0;
    // The message of this messages row, shown as soon as its row is at hand (blank when there is
    // none); a later display or blank drops it.
    virtual void displayMessageWithUID(qint64 uid) = 0;
    virtual void blankMessagePane() = 0;
    // A content search finds the text in the message; any other marks it in the headers.
    virtual void showSearch(const QString &text, bool inContent) = 0;

    // done(html) with the selection to quote; empty when there is none or the find highlighting is on.
    virtual void selectionHTML(std::function<void(const QString &)> done) = 0;
    // While one message shows as source: true, and done(text) with the text shown.
    virtual bool displayedSource(std::function<void(const QString &)> done) = 0;

    virtual QVariantMap defaultsDictionary() const = 0;
    virtual void restoreWithDefaults(const QVariantMap &defaults) = 0;
    // The side panel beside the message (the toolbox), given before the saved state is restored:
    // that state says whether it is open.
    virtual void setSiblingView(SiblingPanel *panel) = 0;
};

// A message pane made in a box of the caller's (the pane's widget goes into the box's layout).
using MessagePaneFactory = std::function<std::unique_ptr<MessagePane>(QWidget *box)>;

// A window that shows one message (the message viewer): the menus act on its message.
class MessageWindow {
public:
    virtual ~MessageWindow() = default;
    virtual TBVMessagePtr message() const = 0;
    // The pane that shows it.
    virtual MessagePane *messagePane() const = 0;
};

} // namespace tbv::views
