// tbvtool render --format pdf|png [--print|--save] --out FILE [--data DIR] [--remote] (MESSAGE.eml |
// --message UID): lays a message out in the browser engine as printing or saving does, and writes it
// as a PDF or a PNG picture of the whole message. A file is first stored as a message of the local
// folders (of DIR, else of a temporary data folder) and its uid printed.
#include "tools/support/WebTool.h"
#include "tools/tbvtool.h"
#include "tools/support/ToolArguments.h"

#include "platform/WholeFile.h"
#include "web/WebViewRenderer.h"

#include <QBuffer>
#include <QFile>
#include <QTextStream>

using namespace tbv::web;

namespace {

// The default status is the one for failed work; wrong arguments go through usageError instead.
int fail(const QString &text, int status = tbvtool::kExitFailed)
{
    QTextStream(stderr) << "tbvtool render: " << text << "\n";
    return status;
}

// Brings both kinds of input down to a uid: a file is stored first and then treated like a message
// that was there already. The renderer builds the content, lays it out, and gives the picture or
// PDF as bytes, which are written in one step at the end.
int render(const QStringList &args)
{
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--format"}, {"--out"}, {"--data"}, {"--message"}, {"--print", false}, {"--save", false},
                        {"--remote", false}}))
        return tbvtool::usageError(QStringLiteral("render"), a.error());
    // One plain argument is allowed, the message file, so the first unexpected one is at index 1.
    if (a.plain().size() > 1)
        return tbvtool::usageError(QStringLiteral("render"), QStringLiteral("unexpected argument \"%1\"").arg(a.plain().at(1)));
    // value(0) gives an empty string when there is no plain argument, where at(0) would be out of
    // range.
    const QString format = a.value(QStringLiteral("--format")), out = a.value(QStringLiteral("--out")),
                  data = a.value(QStringLiteral("--data")), messageOption = a.value(QStringLiteral("--message")),
                  file = a.plain().value(0);
    const bool print = a.has(QStringLiteral("--print")), save = a.has(QStringLiteral("--save")),
               remote = a.has(QStringLiteral("--remote"));
    // The comparison is case-sensitive, and a missing --format arrives as an empty string, so
    // "PDF" and no format at all are both refused.
    if (format != QLatin1String("pdf") && format != QLatin1String("png"))
        return tbvtool::usageError(QStringLiteral("render"), QStringLiteral("--format must be pdf or png"));
    if (out.isEmpty())
        return tbvtool::usageError(QStringLiteral("render"), QStringLiteral("--out FILE is required"));
    if (print && save)
        return tbvtool::usageError(QStringLiteral("render"), QStringLiteral("give --print or --save, not both"));
    // The two tests are equal when both inputs are given or when neither is, so exactly one
    // passes.
    if (file.isEmpty() == messageOption.isEmpty())
        return tbvtool::usageError(QStringLiteral("render"), QStringLiteral("give a message file or --message UID"));
    qint64 uid = 0;
    if (!messageOption.isEmpty()) {
        bool ok = false;
        uid = messageOption.toLongLong(&ok);
        if (!ok || uid <= 0)
            return tbvtool::usageError(QStringLiteral("render"), QStringLiteral("--message wants a row id above 0"));
    }

    tbvtool::WebToolData stack;
    QString error;
    // The second argument tells whether a message file was given, which decides where the data
    // folder is when --data is absent.
    if (!tbvtool::openWebToolData(data, !file.isEmpty(), stack, &error))
        return fail(error);
    if (!file.isEmpty()) {
        uid = tbvtool::storeMessageFile(stack, file, &error);
        // 0 is free to mean failure because message ids are above 0; the reason is then in error.
        if (uid == 0)
            return fail(error);
    }
    // Saving is the fallback: --save and no option at all both come here with print false.
    std::unique_ptr<WebViewRenderer> renderer = print ? WebViewRenderer::rendererForPrinting() : WebViewRenderer::rendererForSaving();
    const QVariantMap content = renderer->getMessageContentDictionary(uid, remote);
    // The presence of SOURCE is the sign that the message was read; without it there is nothing to
    // lay out.
    if (!content.contains(QStringLiteral("SOURCE")))
        return fail(QStringLiteral("message %1 cannot be read").arg(uid));
    // Has to succeed before either output is asked for, since both are taken from the page laid
    // out here.
    if (!renderer->renderViewForMessageContent(content))
        return fail(QStringLiteral("message %1 did not finish loading").arg(uid));
    // Empty bytes are the common sign of failure for both formats, tested once after the branches.
    QByteArray bytes;
    if (format == QLatin1String("pdf")) {
        bytes = renderer->printToPdf();
    } else {
        const QImage image = renderer->renderToImage();
        // The picture is encoded into memory through this buffer, so the format is named outright:
        // there is no file suffix to take it from.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (image.isNull() || !image.save(&buffer, "PNG"))
            bytes.clear();
    }
    if (bytes.isEmpty())
        return fail(QStringLiteral("the engine made no %1").arg(format));
    // The output path is first touched here, with the result complete, so an earlier failure
    // leaves an existing file as it was. An empty answer means success. Passing both strings to
    // one arg call keeps a "%2" inside the path from being replaced.
    if (const QString why = tbv::replaceFileContents(out, bytes); !why.isEmpty())
        return fail(QStringLiteral("cannot write %1: %2").arg(out, why));
    return tbvtool::kExitOk;
}

// Built before command, as objects of one file are initialised in order of declaration; it holds
// only the factory's address.
tbvtool::ToolApplication application("render", &tbvtool::makeWebApplication);
tbvtool::ToolCommand command(
    "render", "--format pdf|png [--print|--save] --out FILE [--data DIR] [--remote] (MESSAGE.eml | --message UID)",
    "Lays a message out in the browser engine as printing (--print: header table, print style) or\n"
    "saving (--save, the default: header block, save style) does, and writes it to FILE as a PDF or\n"
    "as a PNG picture of the whole message.\n"
    "\n"
    "  --format pdf|png  what to write\n"
    "  --out FILE        where to write it (replaced when it exists)\n"
    "  --data DIR        the data folder; without it a temporary one for a message file, the\n"
    "                    application's own for --message\n"
    "  --remote          load the message's remote pictures and style sheets (as when the user allowed them)\n"
    "  MESSAGE.eml       a message file, first stored as a message of the local folders (its uid is printed)\n"
    "  --message UID     a message stored in the data folder's messages.db\n"
    "\n"
    "Runs without a display (offscreen) unless DISPLAY is set; QTWEBENGINE_DISABLE_SANDBOX=1 is set for you.\n"
    "Exit status: 0 written; 1 the message could not be read, laid out or written; 2 wrong arguments.",
    render);

} // namespace
