#pragma once
// Thunderbird mailbox files: messages separated by "From - " lines, with X-Mozilla-Status telling
// read and deleted messages. Counted in a scan, or converted into message files of a mailbox.
#include "importers/framework/ImportReport.h"
#include "importers/framework/LineReader.h"
#include "models/MailAccount.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <string>

namespace tbv::importers {

struct MboxConversion {
    QStringList destination;           // the mailbox path below the account
    const MailAccount *account = nullptr;
    ImportReport *report = nullptr;
    QString statusFormat;
};

// In scan mode, the number of messages the file holds (0 when it does not begin with a separator
// after blank lines); otherwise the number converted into the destination. count: the scanned total.
int createMessagesFromMbox(const QString &mboxPath, const MboxConversion &target, bool scanOnly, int count);

// The date of a separator's text after "From - " ("Mon Jan 01 12:34:56 2007"), in the local zone
// rules of that date; invalid when it does not parse.
QDateTime parseDateReceived(const char *text);
unsigned hexValueForChar(char c);

} // namespace tbv::importers
