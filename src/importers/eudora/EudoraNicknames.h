#pragma once
// Eudora nickname files: "alias" lines (an entry name and its addresses), then "note" lines (the
// entry name and its fields as <tag:value> items, then free text).
#include "core/ContactsStore.h"

#include <QList>
#include <QString>
#include <optional>
#include <string>

namespace tbv::importers {

struct EudoraAlias {
    QString entryName;
    QString primaryAddress;
};

struct EudoraNicknames {
    QList<EudoraAlias> aliases;
    QList<std::string> notes; // the note lines, as read
};

EudoraNicknames readNicknameFile(const QString &path);
// The entry name at the start of text (after "alias " or "note "): quoted names keep their quotes.
// nullopt when the line ends before the name does. consumed: the bytes the name took.
std::optional<QString> entryNameAt(const std::string &text, size_t *consumed = nullptr);
// The person a note line describes, or nullopt when the note names no alias entry. pictureRoot:
// picture files must be regular files inside it and decode as images.
std::optional<ContactRecord> personForNote(const std::string &noteLine, const QList<EudoraAlias> &aliases,
                                           const QString &pictureRoot);

} // namespace tbv::importers
