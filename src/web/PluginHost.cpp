#include "web/PluginHost.h"

#include "web/DataProvider.h"
#include "web/MessagePage.h"
#include "web/MessageProtocol.h"
#include "web/WebSchemes.h"

#include "core/Log.h"
#include "core/StringAdditions.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDrag>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QPluginLoader>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>
#include <QWebEngineView>

#include <mutex>

namespace tbv::web {

namespace {

std::function<QString(const QString &, const QString &)> s_savePanel;
std::function<void(const QString &, const QString &)> s_alert;
std::function<bool(const QString &)> s_open;

const char *const kAttachmentType = "application/x-tbv-msg-attachment";
const char *const kImageType = "application/x-tbv-msg-image";
const char *const kForwardedMessageType = "application/x-tbv-fwd-as-attachment";

} // namespace

QStringList PluginRegistry::searchPath()
{
    QStringList folders;
    for (const QString &f : qEnvironmentVariable("TBV_PLUGIN_PATH").split(u':', Qt::SkipEmptyParts))
        folders << f;
    const QString app = QCoreApplication::applicationDirPath();
    folders << app + QStringLiteral("/plugins") << app + QStringLiteral("/../plugins") << app + QStringLiteral("/../../plugins");
#ifdef TBV_PLUGIN_DIR
    folders << QStringLiteral(TBV_PLUGIN_DIR);
#endif
    return folders;
}

MessagePluginFactory *PluginRegistry::factoryForMimeType(const QString &mimeType)
{
    static std::mutex mutex;
    static std::map<QString, MessagePluginFactory *> factories;
    static bool scanned = false;
    std::lock_guard lock(mutex);
    if (!scanned) {
        scanned = true;
        for (const QString &folder : searchPath()) {
            const QDir dir(folder);
            for (const QString &file : dir.entryList({QStringLiteral("*.so")}, QDir::Files)) {
                QPluginLoader loader(dir.filePath(file));
                const QJsonObject meta = loader.metaData().value(QStringLiteral("MetaData")).toObject();
                if (loader.metaData().value(QStringLiteral("IID")).toString() != QLatin1String(TBV_MESSAGE_PLUGIN_IID))
                    continue;
                for (const QJsonValue &type : meta.value(QStringLiteral("MimeTypes")).toArray()) {
                    if (factories.count(type.toString()))
                        continue;
                    auto *factory = qobject_cast<MessagePluginFactory *>(loader.instance());
                    if (!factory) {
                        TBVLog("Plug-in %s does not load: %s", qPrintable(loader.fileName()), qPrintable(loader.errorString()));
                        break;
                    }
                    factories[type.toString()] = factory;
                }
            }
        }
    }
    const auto it = factories.find(mimeType);
    return it == factories.end() ? nullptr : it->second;
}

class PluginHost::ViewHost : public MessagePluginHost {
public:
    ViewHost(PluginHost *owner, QString token) : m_owner(owner), m_token(std::move(token)) {}

    void loadURL(const QString &url, std::function<void(const QByteArray &, int)> done) override
    {
        // Only the page's own parts, as the element's check made sure; answered on the GUI thread.
        if (!m_owner->m_page || !m_owner->m_page->isOwnPart(QUrl(url))) {
            done({}, kFetchBadRequest);
            return;
        }
        ++m_owner->m_pendingLoads;
        QPointer<PluginHost> owner(m_owner);
        runOnWebWorker([url, done, owner] {
            const std::optional<ProviderAnswer> answer = DataProvider::generateData(url, [owner] { return owner.isNull(); });
            if (!owner)
                return;
            QMetaObject::invokeMethod(
                owner.data(),
                [owner, done, answer] {
                    --owner->m_pendingLoads;
                    if (!answer)
                        done({}, kFetchBadRequest);
                    else
                        done(answer->data, answer->error);
                },
                Qt::QueuedConnection);
        });
    }
    QString chooseSaveFile(const QString &folder, const QString &name) override
    {
        if (s_savePanel)
            return s_savePanel(folder, name);
        return QFileDialog::getSaveFileName(nullptr, QString(), QDir(folder).filePath(name));
    }
    void showAlert(const QString &title, const QString &text) override
    {
        TBVLog("Plug-in alert: %s", qPrintable(text));
        if (s_alert) {
            s_alert(title, text);
            return;
        }
        QMessageBox box;
        box.setText(title);
        box.setInformativeText(text);
        box.exec();
    }
    bool openFile(const QString &path) override
    {
        return s_open ? s_open(path) : QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
    QVariant defaultValue(const QString &key) override { return UserDefaults::standard().object(key); }
    void setDefaultValue(const QString &key, const QVariant &value) override
    {
        UserDefaults::standard().setObject(key, value);
        UserDefaults::standard().synchronize();
    }
    QString localizedString(const char *key, const char *defaultText) override { return L(key, defaultText); }
    QString stringForFileSize(qint64 size) override { return tbv::stringForFileSize(size); }
    QString shortened(const QString &text, int length) override { return accordianStringToNewLength(text, length); }
    QString dragFolder() override { return PluginHost::dragFolder(); }
    void setAttribute(const QString &name, const QString &value) override
    {
        m_owner->m_views[m_token].arguments.insert(name, value);
        emit m_owner->attributeChanged(m_token, name, value);
    }
    void startDrag(QMimeData *data, const QImage &image) override
    {
        data->setData(PluginHost::dragTokenType(), m_token.toUtf8());
        QWidget *view = m_owner->m_page ? QWebEngineView::forPage(m_owner->m_page) : nullptr;
        if (!view) {
            delete data;
            return;
        }
        auto *drag = new QDrag(view);
        drag->setMimeData(data);
        drag->setPixmap(QPixmap::fromImage(image));
        drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    }
    QString downloadsFolder() override
    {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (folder.isEmpty())
            folder = QDir::home().filePath(QStringLiteral("Desktop"));
        // Made where a file is written into it, not where it is only named (a save panel's start).
        return folder;
    }

private:
    PluginHost *m_owner;
    QString m_token;
};

PluginHost::PluginHost(MessagePage *page) : QObject(page), m_page(page) {}

PluginHost::~PluginHost() = default;

void PluginHost::setSavePanel(std::function<QString(const QString &, const QString &)> panel) { s_savePanel = std::move(panel); }
void PluginHost::setAlertHandler(std::function<void(const QString &, const QString &)> alert) { s_alert = std::move(alert); }
void PluginHost::setOpenHandler(std::function<bool(const QString &)> open) { s_open = std::move(open); }

QString PluginHost::dragTokenType()
{
    return QStringLiteral("application/x-tbv-view-token");
}

QString PluginHost::dragFolder()
{
    static QTemporaryDir *folder = nullptr;
    if (!folder) {
        folder = new QTemporaryDir(QDir::temp().filePath(QStringLiteral("tbv-drag-XXXXXX")));
        QFile::setPermissions(folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            delete folder;
            folder = nullptr;
        });
    }
    return folder->path();
}

QVariantMap PluginHost::createView(const QString &objectType, const QVariantMap &attributes)
{
    if (!m_page)
        return {};
    QString type = objectType.toLower();
    const bool compose = m_page->options().compose;
    QVariantMap arguments = attributes;
    // A message forwarded whole shows as an attachment of a message while it is being written (the
    // editor admitted only messages it attached itself).
    if (compose && type == QLatin1String(kForwardedMessageType)) {
        arguments.insert(QStringLiteral("type"), QStringLiteral("message/rfc822"));
        arguments.insert(QStringLiteral("mode"), QStringLiteral("compose"));
        MessagePluginFactory *factory = PluginRegistry::factoryForMimeType(QLatin1String(kAttachmentType));
        return factory ? makeView(factory, arguments) : QVariantMap();
    }
    if (type != QLatin1String(kAttachmentType) && !(compose && type == QLatin1String(kImageType))) {
        TBVLog("Plug-in host: refused an object of type %s", qPrintable(type));
        return {};
    }
    const QString src = QUrl::fromPercentEncoding(attributes.value(QStringLiteral("src")).toString().toUtf8());
    // Outside compose pages an attachment is always a part of the page's own message.
    if (type == QLatin1String(kAttachmentType) && !(compose && !src.startsWith(QLatin1String(kMessageScheme), Qt::CaseInsensitive))
        && !m_page->isOwnPart(QUrl(src))) {
        TBVLog("Plug-in host: refused an object whose src is %s", qPrintable(src));
        return {};
    }
    arguments.remove(QStringLiteral("mode"));
    if (compose)
        arguments.insert(QStringLiteral("mode"), QStringLiteral("compose"));
    MessagePluginFactory *factory = PluginRegistry::factoryForMimeType(type);
    if (!factory) {
        TBVLog("Plug-in host: no plug-in for %s", qPrintable(type));
        return {};
    }
    return makeView(factory, arguments);
}

QVariantMap PluginHost::makeView(MessagePluginFactory *factory, const QVariantMap &arguments)
{
    const QString token = QString::number(QRandomGenerator::global()->generate64(), 16);
    Entry &entry = m_views[token];
    entry.host = std::make_unique<ViewHost>(this, token);
    entry.arguments = arguments;
    entry.view = factory->createView(arguments, entry.host.get());
    m_order << token;
    QVariantMap shown = entry.view->presentation();
    const QImage image = shown.take(QStringLiteral("image")).value<QImage>();
    if (!image.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        shown.insert(QStringLiteral("icon"), QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
    }
    shown.insert(QStringLiteral("token"), token);
    // What the view wrote back while it was made goes with the answer; later writes come as signals.
    QVariantMap written;
    for (auto it = entry.arguments.cbegin(); it != entry.arguments.cend(); ++it)
        if (arguments.value(it.key()) != it.value())
            written.insert(it.key(), it.value());
    shown.insert(QStringLiteral("attributes"), written);
    return shown;
}

void PluginHost::perform(const QString &token, const QString &action)
{
    if (MessagePluginView *v = view(token))
        v->perform(action);
}

void PluginHost::showMenu(const QString &token)
{
    MessagePluginView *v = view(token);
    if (!v)
        return;
    QMenu menu;
    for (const auto &[action, title] : v->menu())
        menu.addAction(title, [this, token, action = action] { perform(token, action); });
    menu.exec(QCursor::pos());
}

QStringList PluginHost::tokens() const
{
    return m_order;
}

MessagePluginView *PluginHost::view(const QString &token) const
{
    const auto it = m_views.find(token);
    return it == m_views.end() ? nullptr : it->second.view.get();
}

QVariantMap PluginHost::arguments(const QString &token) const
{
    const auto it = m_views.find(token);
    return it == m_views.end() ? QVariantMap() : it->second.arguments;
}

} // namespace tbv::web
