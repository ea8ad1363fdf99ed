// A mailto: URL from another program on its way into a compose window: parsed, carried in our own
// compose URL, and read back as the window's request. What the URL said arrives unchanged (no field
// lost, split or joined on the way), the request is always a new message that names no account,
// message or autosave file, and no line break reaches the subject.
#include "shell/DocumentController.h"
#include "shell/MailtoURL.h"

#include <cstdint>
#include <cstdlib>

using namespace tbv::shell;

namespace {

QStringList withoutEmpty(QStringList list)
{
    list.removeAll(QString());
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QString &url : {text, QStringLiteral("mailto:") + text}) {
        const std::optional<MailtoFields> parsed = parseMailto(url);
        const std::unique_ptr<ComposeDocument> document =
            DocumentController::shared().makeDocumentWithContentsOfURL(url, DocumentController::Origin::Outside);
        if (!document)
            std::abort();
        const ComposeRequest &r = document->request();
        if (r.composeType != ComposeTypeNew || r.accountID != 0 || r.message != 0 || !r.dictionaryFile.isEmpty()
            || !r.quotedContent.isEmpty())
            std::abort();
        if (!parsed)
            continue;
        if (r.fields.to != withoutEmpty(parsed->to) || r.fields.cc != withoutEmpty(parsed->cc)
            || r.fields.bcc != withoutEmpty(parsed->bcc) || r.fields.subject != parsed->subject
            || r.fields.body != parsed->body)
            std::abort();
        if (r.fields.subject.contains(u'\r') || r.fields.subject.contains(u'\n'))
            std::abort();
    }
    return 0;
}
