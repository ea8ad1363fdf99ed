// Real-world and malformed messages shipped by Debian packages (enmime's test data and Python's e-mail
// test messages) go through parsing and every format and reason, twice, with the same output. Runs
// when the packages are installed (scripts/install-deps installs them).
#include "content/MessageCache.h"

#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tbv;

namespace {

// Collects matching files at any depth below root. A root that does not exist gives an empty list,
// which the tests turn into a skip.
QStringList messageFiles(const QString &root, const QStringList &patterns)
{
    QStringList files;
    QDirIterator it(root, patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // QDirIterator promises no order, so sorting keeps runs and their failure traces in one
    // sequence.
    files.sort();
    return files;
}

// Lists section numbers depth first. The top body has an empty section and adds nothing itself. An
// attached message's body is visited under its container's number, so an attached multipart
// message at "2" gives "2" twice, then "2.1", "2.2".
void collectSections(const MimeBody &body, const QString &section, QStringList &sections)
{
    if (!section.isEmpty())
        sections << section;
    if (body.message)
        collectSections(body.message->body, section.isEmpty() ? QStringLiteral("1") : section, sections);
    for (size_t i = 0; i < body.parts.size(); ++i)
        collectSections(body.parts[i], section.isEmpty() ? QString::number(i + 1) : section + u'.' + QString::number(i + 1),
                        sections);
}

// Builds a new MessageCache for each call, so the second run in runAll() parses the file again. A
// message that fails to parse yields just its "parse" line, and the two runs then compare that
// code.
QByteArray emitEverything(const QString &path)
{
    MessageCache cache(path);
    cache.setMessageURL(QStringLiteral("x-tbv-message://m/INBOX?message=1"));
    QByteArray all;
    const int parsed = cache.fetchMessageForRepresentationType(RepFullMessage, 0, QString(), nullptr);
    all += "parse " + QByteArray::number(parsed) + "\n";
    if (parsed != 0)
        return all;
    // Steps through the formats as integers, so it relies on the enumerators between these two
    // being consecutive.
    for (int format = EmitFormatRaw; format <= EmitFormatSummaryText; ++format) {
        for (int reason : {EmittingReasonDisplay, EmittingReasonReply, EmittingReasonDraft}) {
            QByteArray data;
            EXPECT_EQ(cache.emitMessageAs(format, QString(), &data, reason), 0) << format;
            all += data;
        }
    }
    QVariantMap headers;
    cache.emitMessageHeaderAs(EmitFormatHeaders, QString(), &headers);
    all += QByteArray::number(headers.size());
    QStringList sections;
    collectSections(*cache.body(), QString(), sections);
    // Caps the work for messages with very many parts: at most 200 sections in three formats, so
    // 600 emissions. mid() copes with shorter lists.
    for (const QString &section : sections.mid(0, 200)) {
        for (int format : {EmitFormatRaw, EmitFormatPartData, EmitFormatHTML}) {
            QByteArray data;
            EXPECT_EQ(cache.emitMessageAs(format, section, &data), 0) << section.toStdString();
            all += data;
        }
    }
    return all;
}

void runAll(const QStringList &files)
{
    for (const QString &file : files) {
        // Names the file in failures raised inside emitEverything(), which knows only formats and
        // sections.
        SCOPED_TRACE(file.toStdString());
        const QByteArray first = emitEverything(file);
        EXPECT_EQ(first, emitEverything(file)) << "output must be deterministic";
    }
}

TEST(RealWorldMessages, EnmimeTestData)
{
    const QString root = QStringLiteral("/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata");
    const QStringList files = messageFiles(root, {QStringLiteral("*.raw")});
    if (files.isEmpty())
        GTEST_SKIP() << "golang-github-jhillyerd-enmime-dev is not installed";
    runAll(files);
}

TEST(RealWorldMessages, PythonEmailTestData)
{
    const QStringList files = messageFiles(QStringLiteral("/usr/lib/python3.11/test/test_email/data"), {QStringLiteral("msg_*.txt")});
    if (files.isEmpty())
        GTEST_SKIP() << "libpython3.11-testsuite is not installed";
    runAll(files);
}

} // namespace
