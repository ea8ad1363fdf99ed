// tbvtool emit: prints what the emitter makes of a message file, for people and tests.
#include "../tbvtool.h"

#include "content/MessageCache.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTextStream>
#include <cstdio>

using namespace tbv;

namespace {

int emitCommand(const QStringList &args)
{
    QTextStream err(stderr);
    int format = EmitFormatHTML;
    int reason = EmittingReasonDisplay;
    QString part;
    QString file;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        auto value = [&](int *number) {
            bool ok = false;
            if (i + 1 < args.size())
                *number = args[++i].toInt(&ok);
            return ok;
        };
        if (a == QLatin1String("--format")) {
            if (!value(&format) || format < EmitFormatRaw || format > EmitFormatSummaryText) {
                err << "tbvtool emit: --format takes a number from 0 to 7\n";
                return 2;
            }
        } else if (a == QLatin1String("--reason")) {
            if (!value(&reason) || reason < EmittingReasonDisplay || reason > EmittingReasonDraft) {
                err << "tbvtool emit: --reason takes a number from 0 to 4\n";
                return 2;
            }
        } else if (a == QLatin1String("--part") && i + 1 < args.size()) {
            part = args[++i];
        } else if (file.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            file = a;
        } else {
            err << "tbvtool emit: unexpected argument \"" << a << "\"\n";
            return 2;
        }
    }
    if (file.isEmpty()) {
        err << "usage: tbvtool emit --format N [--part S] [--reason R] FILE.eml\n";
        return 2;
    }
    if (!QFileInfo(file).isFile()) {
        err << "tbvtool emit: no such file: " << file << "\n";
        return 1;
    }
    MessageCache cache(QFileInfo(file).absoluteFilePath());
    cache.setMessageURL(QStringLiteral("x-tbv-message:///emit?message=0"));
    if (const int result = cache.fetchMessageForRepresentationType(RepFullMessage, 0, QString(), nullptr)) {
        err << "tbvtool emit: cannot parse " << file << " (error " << result << ")\n";
        return 1;
    }
    QByteArray data;
    if (const int result = cache.emitMessageAs(format, part, &data, reason)) {
        err << "tbvtool emit: emitting failed (error " << result << ")\n";
        return 1;
    }
    if (format == EmitFormatHeaders) {
        QVariantMap headers;
        cache.emitMessageHeaderAs(format, part, &headers);
        data = QJsonDocument::fromVariant(headers).toJson(QJsonDocument::Indented);
    }
    std::fwrite(data.constData(), 1, size_t(data.size()), stdout);
    std::fflush(stdout);
    return 0;
}

const tbvtool::ToolCommand command("emit", "--format N [--part S] [--reason R] FILE.eml", emitCommand);

} // namespace
