#pragma once
// The importer of the client "Apple Mail": accounts from its preference file, and the messages of POP
// and local accounts from its .emlx files, with read state and received date from its index.
#include "importers/applemail/AppleMailIndex.h"
#include "importers/framework/ImportMailbox.h"
#include "importers/framework/MailImporter.h"

#include <QVariantMap>
#include <map>

namespace tbv::importers {

class FolderWalk;

class AppleMailAccountImporter : public MailImporter {
public:
    static constexpr const char *kClientName = "Apple Mail";
    static constexpr const char *kLocalFolder = "Apple Mail Imports";
    // The online mail service's mail domain and IMAP host, used when the provider table has none.
    static constexpr const char *kOnlineServiceDomain = "me.com";
    static constexpr const char *kOnlineServiceHost = "imap.mail.me.com";

    explicit AppleMailAccountImporter(ImportEnvironment environment);

    std::optional<ImportClientInfo> getAllUserAccounts() override;
    int importClient(ImportClientInfo &client, ImportReport *report) override;
    QString statusFormat() const override { return staticStatusFormat(); }
    static QString staticStatusFormat();
    QString bundleIdentifier() const override { return QStringLiteral("com.apple.mail"); }
    QString appIconImage() const override { return QStringLiteral("mailAppIcon.tiff"); }

    std::optional<ImportAccountInfo> getAccountForInfo(const QVariantMap &info) const;

    // Destination mailboxes of one run, opened once each.
    class Targets {
    public:
        ImportMailbox *mailbox(const MailAccount &account, const QStringList &path, ImportReport *report);
        ImportBatch batch;
        ~Targets();

    private:
        std::map<QString, std::unique_ptr<ImportMailbox>> m_boxes;
        ImportReport *m_report = nullptr;
    };
    // One .emlx file into a destination mailbox (the generic importer uses it too). index may be null
    // or closed: the message then keeps the dates of its headers and stays unread.
    static tbv::Ref<SQLMessage> importAppleMailMessageAtPath(const QString &path, const QStringList &destination,
                                                             const MailAccount &account, AppleMailIndex *index,
                                                             Targets &targets, ImportReport *report);
    QString indexPath() const;
    // The RFC 822 message an .emlx file holds: a decimal length, one line-end byte, then that many
    // bytes (cut to what the file has). nullopt for a length of 0 or none.
    static std::optional<QByteArray> emlxMessage(const QByteArray &fileBytes);

private:
    int importUserAccount(ImportAccountInfo &entry, ImportReport *report);
    void importMessagesFromSourcePath(const QString &source, const QStringList &destination, bool insideMbox,
                                      const MailAccount &account, AppleMailIndex &index, Targets &targets,
                                      ImportReport *report, FolderWalk &walk);

    QVariantList m_accounts;
};

} // namespace tbv::importers
