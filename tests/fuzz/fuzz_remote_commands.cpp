// Fuzz target: the subject of a message in the commands mailbox of another installation: what is
// believed is only the text before a mac the key made; the parameters of any text parse without
// harm; and what we write (escaped, signed) reads back as written.
#include "sessions/RemoteImapCommandManager.h"

#include <cstdint>
#include <cstdlib>

using R = tbv::sessions::RemoteImapCommandManager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const QString subject = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    // What is believed is the text before the mac, never more.
    if (const std::optional<QString> text = R::verifiedSubject(subject, key))
        if (!subject.trimmed().startsWith(*text + QLatin1String(" mac:\"")))
            std::abort();
    (void)R::verifiedSubject(subject, QByteArray());
    const QMap<QString, QString> parameters = R::parametersOfSubject(subject);
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        if (it.key() != it.key().toLower() || it.key().contains(u'"') || it.key().contains(u' '))
            std::abort();
        (void)R::paramValueForKey(it.key(), subject);
    }
    (void)R::colorWithString(subject);
    // What we write reads back: each value escaped, then signed and verified.
    const QString written = QStringLiteral("command:\"AddTag\" clientID:\"1\" name:\"%1\"").arg(R::escapedValue(subject));
    const std::optional<QString> verified = R::verifiedSubject(R::signedSubject(written, key), key);
    if (!verified || *verified != written || R::parametersOfSubject(*verified).value(QStringLiteral("name")) != subject)
        std::abort();
    return 0;
}
