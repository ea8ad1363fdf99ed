#pragma once
// Eudora mailbox files: messages separated by "From ???@??? " lines, bodies marked by Eudora's own
// tags, attachments and pictures named by "Attachment converted: " and "Related: " lines, and a
// summary resource (TOCF 1001) in the file's resource fork with each message's subject and status.
#include "importers/eudora/EudoraMessageWriter.h"
#include "importers/framework/ImportReport.h"
#include "models/MailAccount.h"

#include <QStringList>

namespace tbv::importers {

struct EudoraConversion {
    QStringList destination;
    const MailAccount *account = nullptr;
    ImportReport *report = nullptr;
    QString statusFormat;
    QString relatedPartsFolder;   // "Parts Folder"
    QString attachmentsFolder;    // "Attachments Folder"
};

// In scan mode the number of messages in the file (0 when it does not begin with a separator after
// empty lines); otherwise the number of messages begun, each written and registered.
int createEudoraMessagesFromMbox(const QString &mboxPath, const EudoraConversion &target, bool scanOnly, int count);

// The messages of a mailbox file as they would be written (for tests and fuzzing: no store needed).
QList<QByteArray> convertEudoraMailbox(const QString &mboxPath, const QString &relatedFolder,
                                       const QString &attachmentsFolder);

// A classic colon path's components (volume first); "::" climbs are dropped.
QStringList classicPathComponents(const QString &colonPath);
// Bytes as UTF-8 when they are UTF-8, else as Mac OS Roman.
QString eudoraText(const std::string &bytes);

} // namespace tbv::importers
