// The earlier product's imports at size, each against a baseline measured in the same run:
// - 10,000 contacts of "addressbook.dat" imported into an empty contacts store, against saving the
//   same records straight into an empty store (target: ratio at most 2; the duplicate search must not
//   grow with the store);
// - 10,000 message files converted into an empty folder (with the status file written twice a
//   message), against writing the same converted messages into an empty folder.
// usage: bench_kerrowpost_import [COUNT]
#include "core/ContactsStore.h"
#include "importers/kerrowpost/ABDiskStorage.h"
#include "importers/kerrowpost/DiskVolumes.h"
#include "importers/kerrowpost/KRPExport.h"
#include "importers/kerrowpost/KerrowpostImportDriver.h"
#include "importers/kerrowpost/KrAddressBookItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <chrono>
#include <cstdio>

using namespace tbv;

namespace {

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const char kUser[] = "/Library/Application Support/Quennick/Kerrowpost Internet/Users/U";

// A message file laid out as the earlier product writes one: no form extras, one body block.
QByteArray messageFile(int i)
{
    QByteArray out(328, '\0');
    qToBigEndian<uint32_t>(3786825600u + uint32_t(i), out.data() + 300);
    const QByteArray item = [] {
        QByteArray it(22, '\0');
        it[9] = 5;
        return it;
    }();
    qToBigEndian<uint16_t>(uint16_t(10 + 2 * item.size()), out.data() + 316);
    qToBigEndian<uint16_t>(2, out.data() + 326);
    out += item + item;
    auto block = [&](const QByteArray &b) {
        QByteArray len(2, '\0');
        qToBigEndian<uint16_t>(uint16_t(b.size()), len.data());
        out += len + b;
    };
    auto party = [](const QByteArray &name, const QByteArray &addr) {
        QByteArray f(46, '\0');
        f[0] = char(name.size());
        f.replace(1, name.size(), name);
        return f.left(46) + char(addr.size()) + addr;
    };
    block("x");
    block(party("Reader", "reader@example.com"));
    block("");
    block("Message " + QByteArray::number(i));
    block(QByteArray("Line of text for the benchmark.\r").repeated(40));
    out += QByteArray(114, '\0');
    block(party("Writer " + QByteArray::number(i), "writer@example.com"));
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const QString home = dir.path() + QStringLiteral("/home");
    const QString contacts = home + QLatin1String(kUser) + QStringLiteral("/Contacts");
    const QString store = home + QLatin1String(kUser) + QStringLiteral("/Message Store/Inbox");
    QDir().mkpath(contacts);
    QDir().mkpath(store);

    // Inputs: the contacts file through the block store, the message files as laid out above.
    Disk::VolumeTable::instance().mount("Bench", home.toStdString(), false);
    {
        QString colon = QLatin1String(kUser).mid(1) + QStringLiteral("/Contacts/addressbook.dat");
        colon.replace(QLatin1Char('/'), QLatin1Char(':'));
        ABDiskStorage file(Disk::File("Bench:" + colon.toStdString()), false);
        file.Open();
        for (int i = 0; i < count; ++i) {
            KrAddressBookItem p(0, false);
            p.SetAddressBook(1);
            std::string first = "First" + std::to_string(i), last = "Last" + std::to_string(i),
                        mail = "person" + std::to_string(i) + "@example.com";
            p.AddValue(12, first);
            p.AddValue(14, last);
            p.AddValue(21, mail);
            Data r = p.Record();
            file.AddObject(r);
        }
    }
    Disk::VolumeTable::instance().unmountAll();
    QFile index(store + QStringLiteral("/Message Index"));
    index.open(QIODevice::WriteOnly);
    index.write(QByteArray(40, '\0') + char(5) + "Inbox");
    index.close();
    for (int i = 0; i < count; ++i) {
        QFile f(store + QStringLiteral("/m%1").arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(messageFile(i));
    }

    // Contacts: the import, then the baseline.
    KerrowpostImportDriver driver(home);
    KrImportEntry entry;
    entry.kind = KrImportEntry::AddressBook;
    entry.accountName = QStringLiteral("Address Book: Main");
    entry.addressbookID = 1;
    entry.contactsPath = contacts;
    const QString importStore = dir.path() + QStringLiteral("/import-contacts");
    const QString baseStore = dir.path() + QStringLiteral("/baseline-contacts");
    auto t0 = std::chrono::steady_clock::now();
    ContactsStore imported(importStore);
    const int handled = driver.importContacts(QStringLiteral("U"), entry, imported);
    const double importSeconds = secondsSince(t0);
    t0 = std::chrono::steady_clock::now();
    ContactsStore baseline(baseStore);
    for (int i = 0; i < count; ++i) {
        ContactRecord r;
        r.firstName = QStringLiteral("First%1").arg(i);
        r.lastName = QStringLiteral("Last%1").arg(i);
        r.formattedName = r.firstName + QLatin1Char(' ') + r.lastName;
        r.emails.append({QStringLiteral("person%1@example.com").arg(i), QStringLiteral("pref")});
        baseline.save(r);
    }
    const double baseSeconds = secondsSince(t0);
    std::printf("contacts: %d imported in %.2f s; baseline (straight saves) %.2f s; ratio %.2f (target <= 2)\n",
                handled, importSeconds, baseSeconds, importSeconds / baseSeconds);

    // Messages: the conversion with its status file, then writing the same messages.
    const QString data = dir.path() + QStringLiteral("/data");
    QDir().mkpath(data);
    KRPFolderTarget target(dir.path() + QStringLiteral("/import-mail"));
    KRPExport exporter;
    exporter.setTarget(&target);
    exporter.setStatusFolder(data);
    t0 = std::chrono::steady_clock::now();
    exporter.run(home + QLatin1String(kUser) + QStringLiteral("/Message Store"), QString());
    const double convertSeconds = secondsSince(t0);
    std::vector<QByteArray> converted;
    for (int i = 0; i < count; ++i)
        converted.push_back(KRPExport::parseMsg(messageFile(i))->message);
    KRPFolderTarget plain(dir.path() + QStringLiteral("/baseline-mail"));
    plain.openMailbox(QStringLiteral("Inbox"));
    t0 = std::chrono::steady_clock::now();
    for (const QByteArray &m : converted)
        plain.addMessage(QStringLiteral("Inbox"), KrpConverted{m, {}});
    const double writeSeconds = secondsSince(t0);
    std::printf("messages: %d converted in %.2f s; baseline (writing the converted messages) %.2f s; ratio %.2f\n",
                exporter.converted(), convertSeconds, writeSeconds, convertSeconds / writeSeconds);
    return 0;
}
