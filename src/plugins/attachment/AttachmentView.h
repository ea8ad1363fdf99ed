#pragma once
// The attachment plug-in: one view per attachment OBJECT of a displayed or composed message. It
// shows the file's icon, name and size with a tool tip; double click opens the attachment, its menu
// saves or opens it, and dragging hands a copy to other programs.
#include "web/MessagePluginInterface.h"

#include <QObject>

namespace tbv::web {

class AttachmentView : public MessagePluginView {
public:
    AttachmentView(const QVariantMap &arguments, MessagePluginHost *host);

    QVariantMap presentation() override;
    QList<QPair<QString, QString>> menu() override;
    void perform(const QString &action) override;

    // The local file of a compose attachment (compose mode and a src that is not a message URL).
    bool isLocalFile() const;
    QString attachmentName() const { return m_attachmentName; }
    // The name files are written under.
    QString safeName() const;
    QString mailDownloadsDirectory();

private:
    void withBytes(std::function<void(const QByteArray &data)> use);
    void openAttachment();
    void saveAttachment();
    void dragAttachment();
    void displayErrorAlert(int code);

    MessagePluginHost *m_host;
    QVariantMap m_arguments;
    QString m_fullPath;
    QString m_attachmentName;
    QString m_attachmentSize;
    bool m_hasSize = false;
    QString m_attachmentType;
    bool m_composeMode = false;
};

class AttachmentPlugin : public QObject, public MessagePluginFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TBV_MESSAGE_PLUGIN_IID FILE "AttachmentPlugin.json")
    Q_INTERFACES(tbv::web::MessagePluginFactory)
public:
    std::unique_ptr<MessagePluginView> createView(const QVariantMap &arguments, MessagePluginHost *host) override
    {
        return std::make_unique<AttachmentView>(arguments, host);
    }
};

} // namespace tbv::web
