// Fuzz target: any bytes as a contact's vCard file. A card that parses is written back, and that
// text parses again and writes the same text (a rewrite loses nothing).
#include "core/ContactsStore.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    tbv::ContactRecord record;
    QString error;
    if (!tbv::ContactsStore::parseVCard(text, &record, &error))
        return 0;
    const QByteArray written = tbv::ContactsStore::toVCard(record);
    tbv::ContactRecord again;
    if (!tbv::ContactsStore::parseVCard(written, &again, &error)) {
        std::fprintf(stderr, "a written card does not parse (%s):\n%s\n", qPrintable(error), written.constData());
        std::abort();
    }
    if (tbv::ContactsStore::toVCard(again) != written) {
        std::fprintf(stderr, "a card changes when written again:\n%s\n---\n%s\n", written.constData(),
                     tbv::ContactsStore::toVCard(again).constData());
        std::abort();
    }
    return 0;
}
