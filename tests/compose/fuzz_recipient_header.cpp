// Recipient text as a paste or a token brings it: split into recipients, read as address strings,
// and written as a header, with and without the sender's domain and over contacts groups (one of
// them nested in itself). The header text never holds a line break, and when it is not empty it
// reads back as a clean address list.
#include "cclient-ext/Conversions.h"
#include "compose/RecipientHeader.h"
#include "compose/RecipientTokenRecord.h"
#include "core/ContactsStore.h"

#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace tbv;
using namespace tbv::compose;

namespace {

ContactsStore &contacts()
{
    static QTemporaryDir folder;
    static const std::unique_ptr<ContactsStore> store = [] {
        auto s = std::make_unique<ContactsStore>(folder.path());
        ContactRecord person;
        person.firstName = QStringLiteral("Ann");
        person.lastName = QStringLiteral("Lee, Jr.");
        person.emails << ContactRecord::Email{QStringLiteral("ann@x.org"), QString()};
        const QString ann = s->stage(person);
        ContactRecord group;
        group.isGroup = true;
        group.formattedName = QStringLiteral("Team");
        group.uid = QStringLiteral("urn:uuid:team");
        group.memberUids = {ann, group.uid};
        s->stage(group);
        return s;
    }();
    return *store;
}

void check(const RecipientHeader &header)
{
    if (header.text.contains(u'\r') || header.text.contains(u'\n'))
        std::abort();
    if (!header.text.isEmpty() && !normalizedAddressList(header.text.toStdString(), std::string()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QVariantList objects;
    for (const QString &piece : splitAddressText(text)) {
        objects << piece;
        if (const std::optional<AddressString> parsed = parseAddressString(piece))
            objects << recordForAddressString(*parsed, {parsed->address});
        objects << completionRecord(piece, piece, piece, piece, true, true);
    }
    isInsideQuoteOrBrackets(text);
    check(recipientHeader(objects, QStringLiteral("example.org"), &contacts()));
    check(recipientHeader(objects, QString(), nullptr));
    return 0;
}
