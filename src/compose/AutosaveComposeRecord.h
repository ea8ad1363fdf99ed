#pragma once
// The content of one compose autosave file: an XML property list dictionary of the window's
// recipients (the token fields' serialised values), subject, From title, signature choice and
// body. Every key is written; a file read back may lack any of them, and a key that is missing or
// of the wrong type restores nothing.
//
// Threads: plain functions; any thread. Errors: a write that fails leaves the old file whole and
// says why; a file that is not a regular file restores nothing; a file that does not parse is set
// aside under a new name (never overwritten, never reopened) and restores nothing.
#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tbv::compose {

inline constexpr QLatin1String kAutosaveSenderTitle("senderTitle");       // string: title of the From item chosen
inline constexpr QLatin1String kAutosaveSignatureTag("signatureTag");     // int: the chosen signature id
inline constexpr QLatin1String kAutosaveToAddrs("toAddrs");               // data: the To field serialised
inline constexpr QLatin1String kAutosaveCcAddrs("ccAddrs");               // data: the Cc field serialised
inline constexpr QLatin1String kAutosaveBccAddrs("bccAddrs");             // data: the Bcc field serialised
inline constexpr QLatin1String kAutosaveReplyToAddrs("replyToAddrs");     // data: the Reply-To field serialised
inline constexpr QLatin1String kAutosaveSubjectString("subjectString");   // string: the subject
inline constexpr QLatin1String kAutosaveBodyHTMLString("bodyHTMLString"); // string: the body without internal markers

// Suffix of a file that did not parse, set aside: its name then no longer ends in ".dat", so it is
// never reopened, and the user's text in it is kept.
inline constexpr QLatin1String kUnreadableAutosaveSuffix("unreadable");

// One field per key; nullopt: the key was absent (or of another type) in the file read.
struct AutosaveComposeRecord {
    std::optional<QString> senderTitle;
    std::optional<int> signatureTag;
    std::optional<QByteArray> toAddrs;
    std::optional<QByteArray> ccAddrs;
    std::optional<QByteArray> bccAddrs;
    std::optional<QByteArray> replyToAddrs;
    std::optional<QString> subjectString;
    std::optional<QString> bodyHTMLString;

    bool operator==(const AutosaveComposeRecord &) const = default;
};

// The dictionary written: every key, absent fields as "", 0 or empty data.
QVariantMap autosaveDictionary(const AutosaveComposeRecord &record);
// The fields of a dictionary read (keys of the wrong type count as absent).
AutosaveComposeRecord autosaveRecordFromDictionary(const QVariantMap &dictionary);

// Writes the record as an XML property list in place of the file at path (see PrivateFiles:
// 0600, never through a link, the old content whole until the new one is).
[[nodiscard]] bool writeAutosaveRecord(const QString &path, const AutosaveComposeRecord &record,
                                       QString *error = nullptr);

// The record of the file. nullopt when it is missing, not a regular file, or does not parse; in
// the last case the file is set aside first ("NAME.unreadable") and setAsidePath names it. An
// empty file (made, never written) is an empty record.
std::optional<AutosaveComposeRecord> readAutosaveRecord(const QString &path, QString *setAsidePath = nullptr);

} // namespace tbv::compose
