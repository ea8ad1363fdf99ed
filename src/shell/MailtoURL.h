#pragma once
// mailto: URLs (RFC 6068) as other programs hand them to us. Only the fields a new message takes
// are kept: to, cc, bcc, subject and body; every other header of the URL is dropped.
#include <QString>
#include <QStringList>

#include <optional>

namespace tbv::shell {

struct MailtoFields {
    QStringList to;
    QStringList cc;
    QStringList bcc;
    QString subject;
    QString body;
};

// Longest mailto URL we accept; longer ones are refused rather than cut.
inline constexpr int kMaxMailtoLength = 64 * 1024;

// Nothing when the text is not a mailto: URL (scheme compared ignoring case) or is too long.
std::optional<MailtoFields> parseMailto(const QString &url);

} // namespace tbv::shell
