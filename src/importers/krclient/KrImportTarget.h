#pragma once
// The earlier product's converted messages as imported mail: each converted mailbox becomes a mailbox
// of the target account (URL, cache folder, row in messages.db), each message a registered message
// file, seen, dated by its sent date when its header has none usable. A message already in its
// mailbox is not registered again.
#include "importers/framework/ImportMailbox.h"
#include "importers/kerrowpost/KRPExport.h"

#include <map>
#include <memory>

namespace tbv::importers {

class KrImportTarget : public KRPExportTarget {
public:
    KrImportTarget(const MailAccount &account, ImportReport *report);
    ~KrImportTarget() override; // reports the messages per mailbox and flushes the batch

    bool openMailbox(const QString &path) override;
    bool addMessage(const QString &path, const KrpConverted &message, QString *why) override;

    // A converted path ("/"-separated segments of the converter) as mailbox names.
    static QStringList namesOf(const QString &path);
    // The alternate date of a converted message: its sent date, none for a stored 0.
    static QDateTime alternateDate(const KrpMessageInfo &info);
    // Kept messages of all mailboxes so far.
    int imported() const;

private:
    const MailAccount &m_account;
    ImportReport *m_report;
    ImportBatch m_batch;
    std::map<QString, std::unique_ptr<ImportMailbox>> m_boxes;
};

} // namespace tbv::importers
