// Fuzz target: the --add-account URL with its security choice and --smtp URL (the first three lines), and the request as
// the running instance receives it over its socket (every line an argument; the bytes also as an
// answer). A URL that is accepted crosses the socket unchanged.
#include "shell/AddAccount.h"

#include <cstdint>
#include <cstdlib>

using namespace tbv::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    const QString url = text.section(u'\n', 0, 0);
    const QString security = text.section(u'\n', 1, 1);
    const QString smtp = text.section(u'\n', 2, 2);
    QString error;
    if (const std::optional<AddAccountRequest> request = parseAddAccount(url, security, &error, smtp)) {
        if (!smtp.isEmpty() && (request->smtpHost.isEmpty() || request->smtpUser.isEmpty() || request->smtpPort < 1
                                || request->smtpPort > 65535))
            std::abort();
        if (request->host.isEmpty() || request->user.isEmpty() || request->port < 1 || request->port > 65535)
            std::abort();
        const std::optional<AddAccountRequest> back = decodeAddAccount(encodeAddAccount(*request));
        if (!back || back->url != request->url || back->user != request->user || back->host != request->host
            || back->port != request->port || back->security != request->security || back->password != request->password
            || back->smtpUser != request->smtpUser || back->smtpHost != request->smtpHost
            || back->smtpPort != request->smtpPort || back->smtpSecurity != request->smtpSecurity)
            std::abort();
    }
    (void)decodeAddAccount(text.split(u'\n'));
    const AddAccountResult result = decodeResult(bytes);
    const AddAccountResult again = decodeResult(encodeResult(result));
    if (again.exitCode != result.exitCode || again.message != result.message)
        std::abort();
    return 0;
}
