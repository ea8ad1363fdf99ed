// Fuzz target: any text as a mailto: URL handed over by another program. What parses keeps every
// address free of line breaks (they become header lines of the new message).
#include "shell/MailtoURL.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool hasControl(const QString &text)
{
    for (QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QString &url : {text, QStringLiteral("mailto:") + text}) {
        const std::optional<tbv::shell::MailtoFields> fields = tbv::shell::parseMailto(url);
        if (!fields)
            continue;
        for (const QStringList *list : {&fields->to, &fields->cc, &fields->bcc})
            for (const QString &address : *list)
                if (hasControl(address))
                    std::abort();
        if (hasControl(fields->subject))
            std::abort();
    }
    return 0;
}
