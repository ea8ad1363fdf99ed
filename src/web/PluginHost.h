#pragma once
// The plug-in host of one message page. Our script in the page's isolated world hands it every OBJECT
// element of a plug-in type; the host checks the element (known types, image objects only in compose
// pages, src naming the page's own message, compose mode from the page and never from "mode"), makes
// the plug-in's view, and routes the user's actions to it. The page's own scripts never see it.
#include "web/MessagePluginInterface.h"

#include <QObject>
#include <QPointer>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>

namespace tbv::web {

class MessagePage;

// The plug-ins found by MIME type in the plug-in folders (TBV_PLUGIN_PATH, then beside the program).
class PluginRegistry {
public:
    static MessagePluginFactory *factoryForMimeType(const QString &mimeType);
    static QStringList searchPath();
};

class PluginHost : public QObject {
    Q_OBJECT
public:
    explicit PluginHost(MessagePage *page);
    ~PluginHost() override;

    // Called from the isolated world with the OBJECT's type and its attributes and PARAMs (a PARAM
    // wins over an attribute of its name): a view's token and presentation, or an empty map when refused.
    Q_INVOKABLE QVariantMap createView(const QString &objectType, const QVariantMap &attributes);
    Q_INVOKABLE void perform(const QString &token, const QString &action);
    Q_INVOKABLE void showMenu(const QString &token);
    // Every object of the page has been handled.
    Q_INVOKABLE void ready() { emit readyForUse(); }

    // The views made so far (token order), for the tools and tests.
    QStringList tokens() const;
    MessagePluginView *view(const QString &token) const;
    QVariantMap arguments(const QString &token) const;
    // Loads still running for the views.
    int pendingLoads() const { return m_pendingLoads; }

    // Answers of the panels and alerts (tests and tbvtool answer them; default: dialogs).
    static void setSavePanel(std::function<QString(const QString &folder, const QString &name)> panel);
    static void setAlertHandler(std::function<void(const QString &title, const QString &text)> alert);
    static void setOpenHandler(std::function<bool(const QString &path)> open);
    // The private folder of drag copies (made on first use, removed at exit).
    static QString dragFolder();
    // The MIME type drags carry their view's token under.
    static QString dragTokenType();

signals:
    void readyForUse();
    // Written back to a view's OBJECT element by the page script.
    void attributeChanged(const QString &token, const QString &name, const QString &value);

private:
    class ViewHost;
    QVariantMap makeView(MessagePluginFactory *factory, const QVariantMap &arguments);
    struct Entry {
        std::unique_ptr<ViewHost> host;
        std::unique_ptr<MessagePluginView> view;
        QVariantMap arguments;
    };
    QPointer<MessagePage> m_page;
    std::map<QString, Entry> m_views;
    QStringList m_order;
    int m_pendingLoads = 0;
};

} // namespace tbv::web
