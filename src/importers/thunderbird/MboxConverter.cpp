/*
 * Reads an mbox file line by line and either counts its messages or writes each to its own file in
 * an import mailbox. Scan and conversion run through the same loop in createMessagesFromMbox, so
 * both apply the same rules for separators and deleted messages. In that loop begin starts a
 * message, put adds text and finish discards or registers the result; they share the output file
 * and the per-message flags. The separator line supplies the date, the status header the read and
 * deleted state.
 */
#include "importers/thunderbird/MboxConverter.h"

#include "importers/framework/ImportMailbox.h"

#include <QFileInfo>
#include <QTimeZone>

#include <cstring>

namespace tbv::importers {

// Accepts either case: 'b' gives 98 - 97 + 10 = 11. A character that is neither a digit nor a
// letter, such as a line end, counts as 0.
unsigned hexValueForChar(char c)
{
    if (c >= '0' && c <= '9')
        return unsigned(c - '0');
    if (c >= 'a' && c <= 'z')
        return unsigned(c - 'a') + 10;
    if (c >= 'A' && c <= 'Z')
        return unsigned(c - 'A') + 10;
    return 0;
}

// Goes through weekday, month, day, time and year in that fixed order; the first field that does
// not fit ends the parse.
QDateTime parseDateReceived(const char *text)
{
    if (!text)
        return {};
    const char *p = text;
    const char *end = text + std::strlen(text);
    // Steps over n characters, the rest of that word and the spaces behind it: at "Mon Jan 01",
    // skip(3) stops at "Jan". The clamp to end keeps p inside a text that is cut short.
    auto skip = [&](size_t n) {
        p = std::min(p + n, end);
        while (p < end && *p != ' ')
            ++p;
        while (p < end && *p == ' ')
            ++p;
    };
    auto digits = [&](const char *at, int n, int *out) {
        if (at + n > end)
            return false;
        int v = 0;
        for (int i = 0; i < n; ++i) {
            if (at[i] < '0' || at[i] > '9')
                return false;
            v = v * 10 + (at[i] - '0');
        }
        *out = v;
        return true;
    };
    skip(3);
    static const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (p + 3 > end)
        return {};
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (strncasecmp(p, kMonths[i], 3) == 0)
            month = i + 1;
    if (month == 0)
        return {};
    skip(3);
    int day = 0, hour = 0, minute = 0, second = 0, year = 0;
    if (!digits(p, 2, &day) || day < 1 || day > 31)
        return {};
    skip(2);
    if (p + 8 > end || p[2] != ':' || p[5] != ':' || !digits(p, 2, &hour) || !digits(p + 3, 2, &minute)
        || !digits(p + 6, 2, &second) || hour > 23 || minute > 59 || second > 59)
        return {};
    skip(8);
    if (!digits(p, 4, &year))
        return {};
    const QDate date(year, month, day);
    // Catches days that pass the 1 to 31 test but do not exist in their month, such as Feb 30.
    if (!date.isValid())
        return {};
    // The zone rules of the message's own date, not today's offset.
    return QDateTime(date, QTime(hour, minute, second), QTimeZone::systemTimeZone()).toUTC();
}

namespace {

bool isBlank(const std::string &line)
{
    return !line.empty() && (line[0] == '\n' || line[0] == '\r');
}

bool isSeparator(const std::string &line)
{
    return line.compare(0, 7, "From - ") == 0;
}

} // namespace

int createMessagesFromMbox(const QString &mboxPath, const MboxConversion &target, bool scanOnly, int total)
{
    if (mboxPath.isEmpty() || (!scanOnly && !target.account))
        return 0;
    QFile in(mboxPath);
    if (!QFileInfo(mboxPath).isFile() || !in.open(QIODevice::ReadOnly))
        return 0;

    std::unique_ptr<ImportMailbox> box;
    std::unique_ptr<ImportBatch> batch;
    QString selfAddress;
    if (!scanOnly) {
        QStringList destination = target.destination;
        if (!destination.isEmpty() && destination.last().compare(QStringLiteral("Inbox"), Qt::CaseInsensitive) == 0)
            destination.last() = QStringLiteral("Thunderbird Inbox");
        QString error;
        box = ImportMailbox::open(*target.account, destination, &error);
        if (!box) {
            if (target.report)
                target.report->leftOut(mboxPath, error);
            return 0;
        }
        // A file whose scan found nothing stops here, after its destination mailbox has been
        // opened.
        if (total < 1)
            return 0;
        batch = std::make_unique<ImportBatch>();
        selfAddress = target.account->emailAddress();
    }

    LineReader reader(in);
    std::string line;
    do {
        if (!reader.next(line))
            return 0;
    } while (isBlank(line));
    if (!isSeparator(line))
        return 0;

    int count = 0;
    QFile out;
    bool read = false, deleted = false, statusSeen = false;
    QDateTime date;
    bool writing = false;
    bool failedWrite = false;
    // Writes nothing in a scan, where writing stays false. A short write is only remembered here;
    // finish then removes the whole file.
    auto put = [&](const std::string &text) {
        if (writing && out.write(text.data(), qint64(text.size())) != qint64(text.size()))
            failedWrite = true;
    };
    // Cancelling takes effect between messages: the current one is finished first, and what was
    // registered by then is still reported at the end.
    auto begin = [&]() -> bool {
        if (!scanOnly && target.report && target.report->isCancelled())
            return false;
        ++count;
        date = parseDateReceived(line.c_str() + 7);
        read = deleted = statusSeen = false;
        failedWrite = false;
        if (scanOnly)
            return true;
        if (target.report && total > 0)
            target.report->setStatus(fillStatusFormat(target.statusFormat, count, total, box->displayName()));
        writing = box->createMessageFile(out);
        return writing;
    };
    auto finish = [&] {
        if (scanOnly || !writing)
            return;
        writing = false;
        if (failedWrite) {
            out.close();
            QFile::remove(out.fileName());
            if (target.report)
                target.report->leftOut(mboxPath, QStringLiteral("message %1 could not be written whole").arg(count));
            return;
        }
        if (!ImportMailbox::finishFile(out)) {
            if (target.report)
                target.report->leftOut(mboxPath, QStringLiteral("message %1 could not be written whole").arg(count));
            return;
        }
        // The status header sits inside the message, so the file already exists when the deleted
        // flag becomes known.
        if (deleted) {
            QFile::remove(out.fileName());
            return;
        }
        box->registerFile(QFileInfo(out.fileName()).fileName(), selfAddress, date, read, *batch);
    };

    if (!begin())
        return 0;
    static const char kStatus[] = "X-Mozilla-Status: ";
    const size_t statusLen = sizeof(kStatus) - 1;
    for (;;) {
        if (!reader.next(line)) {
            finish();
            break;
        }
        if (isBlank(line)) {
            // Held back: a separator after it ends the message, and the blank line is dropped.
            bool ended = false, nextMessage = false;
            // One blank line is held at a time and written once the next line shows that it
            // belongs to the message. Of two blank lines before a separator, the first is written
            // and the second dropped. A "From - " line right after a non-blank line is not tested
            // and stays message text.
            for (;;) {
                if (!reader.next(line)) {
                    put("\n");
                    ended = true;
                    break;
                }
                if (isSeparator(line)) {
                    nextMessage = true;
                    break;
                }
                put("\n");
                if (!isBlank(line)) {
                    put(line);
                    break;
                }
            }
            if (ended) {
                finish();
                break;
            }
            if (nextMessage) {
                finish();
                if (!begin())
                    break;
            }
            continue;
        }
        // The prefix includes the colon, so X-Mozilla-Status2 does not match.
        if (!statusSeen && line.size() >= statusLen && strncasecmp(line.c_str(), kStatus, statusLen) == 0) {
            statusSeen = true;
            unsigned value = 0;
            // Reads up to four hex digits: "0009" gives 9, which has both the read bit 0x0001 and
            // the deleted bit 0x0008 set.
            for (size_t i = 0; i < 4 && statusLen + i < line.size(); ++i)
                value = (value * 16 + hexValueForChar(line[statusLen + i])) & 0xFFFF;
            read = value & 0x0001;
            if (value & 0x0008) {
                deleted = true;
                // Takes back the increment from begin, which keeps progress within the scanned
                // total: with the second of three messages deleted, the status shows 1, 2 and 2 of
                // 2, and the result is 2.
                --count;
            }
        }
        put(line);
    }
    if (box && target.report)
        target.report->addMessages(box->url(), box->imported());
    return count;
}

} // namespace tbv::importers
