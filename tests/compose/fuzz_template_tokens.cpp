// Fuzz target: the template token expander. The input is the template and, split at its first two
// NUL bytes, the subject and the sender's name. Values enter HTML escaped, so the expansion holds
// exactly the template's own "<" characters, however the values look.
#include "compose/TemplateTokens.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QByteArray> parts = bytes.split('\0');
    const QString text = QString::fromUtf8(parts.value(0));
    tbv::compose::TokenValues values;
    values.hasMessage = true;
    values.subject = QString::fromUtf8(parts.value(1));
    values.senderName = QString::fromUtf8(parts.value(2));
    values.senderEmail = QStringLiteral("a@b.example");
    values.clipboard = values.subject;
    values.locale = QLocale::c();
    const tbv::compose::SnippetTokenRuntimeManager tokens(values);
    const QString html = tokens.interpretTokensWithHTML(text);
    if (html.count(QLatin1Char('<')) != text.count(QLatin1Char('<')))
        std::abort();
    const QString plain = tokens.interpretTokensWithString(text);
    if (!tbv::compose::containsTokenText(text) && plain != text)
        std::abort();
    return 0;
}
