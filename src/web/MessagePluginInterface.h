#pragma once
// The interface between the message pages' plug-in host and the plug-ins (Qt plugins found by the
// MIME types in their metadata: {"MimeTypes": ["application/x-tbv-msg-attachment"]}). Header only:
// a plug-in links Qt and this file, nothing of the application.
//
// The host turns each OBJECT element of a plug-in's type into content drawn from what the plug-in's
// view presents, and routes the user's actions to the view. Everything runs on the GUI thread; the
// host's loads answer later on that thread, so no plug-in ever blocks it.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMimeData>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtPlugin>

#include <functional>
#include <memory>

namespace tbv::web {

class MessagePluginHost {
public:
    virtual ~MessagePluginHost() = default;
    // The bytes of a message URL (the application's message scheme); error 0 or the fetch's error.
    virtual void loadURL(const QString &url, std::function<void(const QByteArray &data, int error)> done) = 0;
    // The save panel: the chosen path, or an empty string when cancelled.
    virtual QString chooseSaveFile(const QString &startFolder, const QString &proposedName) = 0;
    virtual void showAlert(const QString &title, const QString &informativeText) = 0;
    virtual bool openFile(const QString &path) = 0;
    virtual QVariant defaultValue(const QString &key) = 0;
    virtual void setDefaultValue(const QString &key, const QVariant &value) = 0;
    virtual QString localizedString(const char *key, const char *defaultText) = 0;
    virtual QString stringForFileSize(qint64 size) = 0;
    virtual QString shortened(const QString &text, int length) = 0;
    // A private (0700) folder for drag copies, removed when the application ends.
    virtual QString dragFolder() = 0;
    // Writes an attribute back to the view's OBJECT element.
    virtual void setAttribute(const QString &name, const QString &value) = 0;
    // Starts dragging data out of the page; the host adds its per-view token to the data.
    virtual void startDrag(QMimeData *data, const QImage &image) = 0;
    // The default download folder of the desktop.
    virtual QString downloadsFolder() = 0;
};

class MessagePluginView {
public:
    virtual ~MessagePluginView() = default;
    // "title", "toolTip" (strings), "image" (QImage), "width", "height" (numbers, optional).
    virtual QVariantMap presentation() = 0;
    // Context-menu entries: (action, localized title), in order.
    virtual QList<QPair<QString, QString>> menu() = 0;
    // "open", "save", "drag", and whatever the menu names.
    virtual void perform(const QString &action) = 0;
};

class MessagePluginFactory {
public:
    virtual ~MessagePluginFactory() = default;
    // arguments: the element's attributes and PARAMs under lower-case names; the host has already
    // checked "src" and set "mode" from the page.
    virtual std::unique_ptr<MessagePluginView> createView(const QVariantMap &arguments, MessagePluginHost *host) = 0;
};

} // namespace tbv::web

#define TBV_MESSAGE_PLUGIN_IID "org.tamblevor.MessagePluginFactory/1.0"
Q_DECLARE_INTERFACE(tbv::web::MessagePluginFactory, TBV_MESSAGE_PLUGIN_IID)
