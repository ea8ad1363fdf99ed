// tbvtool emit: prints what the emitter makes of a message file, for people and tests.
#include "tools/support/MessageFiles.h"
#include "tools/support/ToolArguments.h"
#include "tools/tbvtool.h"

#include "content/MessageCache.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTextStream>
#include <cstdio>

using namespace tbv;

namespace {

// The sections the emitter numbers: "1", "2", "2.1", ...; an encapsulated message's body takes its
// part's number, and "1" of a message that is not multipart is its body.
void collectSections(const MimeBody &body, const QString &section, QStringList &out)
{
    if (!section.isEmpty())
        out << section;
    if (body.message) {
        collectSections(body.message->body, section.isEmpty() ? QStringLiteral("1") : section, out);
        return;
    }
    for (size_t i = 0; i < body.parts.size(); ++i)
        collectSections(body.parts[i], section.isEmpty() ? QString::number(i + 1) : section + u'.' + QString::number(i + 1), out);
}

bool hasPart(const MimeBody &root, const QString &part)
{
    QStringList sections;
    collectSections(root, QString(), sections);
    return sections.contains(part) || (part == QLatin1String("1") && root.type != MimeTypeMultipart);
}

int emitCommand(const QStringList &args)
{
    const QString self = QStringLiteral("emit");
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--format"}, {"--part"}, {"--reason"}}))
        return tbvtool::usageError(self, a.error());
    int format = EmitFormatHTML;
    int reason = EmittingReasonDisplay;
    if (a.has(QStringLiteral("--format"))) {
        const auto n = a.number(QStringLiteral("--format"), EmitFormatRaw, EmitFormatSummaryText);
        if (!n)
            return tbvtool::usageError(self, a.error());
        format = *n;
    }
    if (a.has(QStringLiteral("--reason"))) {
        const auto n = a.number(QStringLiteral("--reason"), EmittingReasonDisplay, EmittingReasonDraft);
        if (!n)
            return tbvtool::usageError(self, a.error());
        reason = *n;
    }
    const QString part = a.value(QStringLiteral("--part"));
    if (a.plain().size() != 1)
        return tbvtool::usageError(self, a.plain().isEmpty() ? QStringLiteral("name one message file")
                                                             : QStringLiteral("name only one message file"));
    const QString file = a.plain().first();
    QTextStream err(stderr);
    if (const QString problem = tbvtool::messageFileProblem(file); !problem.isEmpty()) {
        err << "tbvtool emit: " << file << ": " << problem << "\n";
        return tbvtool::kExitFailed;
    }
    MessageCache cache(QFileInfo(file).absoluteFilePath());
    cache.setMessageURL(QStringLiteral("x-tbv-message:///emit?message=0"));
    if (const int result = cache.fetchMessageForRepresentationType(RepFullMessage, 0, QString(), nullptr)) {
        err << "tbvtool emit: " << file << ": cannot be parsed as a message (error " << result << ")\n";
        return tbvtool::kExitFailed;
    }
    if (!part.isEmpty() && (!cache.body() || !hasPart(*cache.body(), part))) {
        err << "tbvtool emit: " << file << " has no part " << part << "\n";
        return tbvtool::kExitFailed;
    }
    QByteArray data;
    if (const int result = cache.emitMessageAs(format, part, &data, reason)) {
        err << "tbvtool emit: emitting " << file << " failed (error " << result << ")\n";
        return tbvtool::kExitFailed;
    }
    if (format == EmitFormatHeaders) {
        QVariantMap headers;
        cache.emitMessageHeaderAs(format, part, &headers);
        data = QJsonDocument::fromVariant(headers).toJson(QJsonDocument::Indented);
    }
    std::fwrite(data.constData(), 1, size_t(data.size()), stdout);
    std::fflush(stdout);
    return tbvtool::kExitOk;
}

const tbvtool::ToolCommand command(
    "emit", "[--format N] [--part SECTION] [--reason R] FILE.eml",
    "Prints what the message emitter makes of one message file (a whole message as saved, headers\n"
    "first; a message without a body is emitted with an empty one).\n"
    "\n"
    "  --format N       what to print (default 3):\n"
    "                     0 the raw message (or the part's raw bytes), 1 the part's decoded data,\n"
    "                     2 the header dictionary as JSON, 3 display HTML, 4 plain text,\n"
    "                     5 the junk filter's text, 6 the auto-filer's text, 7 the summary text\n"
    "  --part SECTION   only this part, numbered as IMAP does: 1, 2, 2.1, ... (default: all)\n"
    "  --reason R       why the message is emitted (default 0): 0 display, 1 reply, 2 forward,\n"
    "                     3 edit, 4 draft\n"
    "\n"
    "Exit status: 0 printed; 1 the file is not a readable message or has no such part; 2 wrong\n"
    "arguments.",
    emitCommand);

} // namespace
