// The earlier product's imports at size, each against a baseline measured in the same run:
// - 10,000 contacts of "addressbook.dat" imported into an empty contacts store, against saving the
//   same records straight into an empty store (target: ratio at most 2; the duplicate search must not
//   grow with the store);
// - 10,000 message files of a user's store imported by `tbvtool import run` into an empty data folder
//   (converted, registered, the status file written twice a message), against the same 10,000
//   converted messages imported as a Thunderbird mailbox by `tbvtool import run` (target: ratio at
//   most 1.5).
// usage: bench_kerrowpost_import [COUNT]
#include "bench/BenchTarget.h"
#include "core/ContactsStore.h"
#include "importers/kerrowpost/ABDiskStorage.h"
#include "importers/kerrowpost/DiskVolumes.h"
#include "importers/kerrowpost/KRPExport.h"
#include "importers/kerrowpost/KerrowpostImportDriver.h"
#include "importers/kerrowpost/KrAddressBookItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <chrono>
#include <cstdio>

using namespace tbv;

namespace {

// Takes a steady clock, so a change of the system time during a run can't distort the figure. It
// times the work done in this process; timed() does the same for the tool's runs.
double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Begins with a slash because it is appended to a home folder; main drops that slash when it
// builds the colon path.
const char kUser[] = "/Library/Application Support/Quennick/Kerrowpost Internet/Users/U";

// A message file laid out as the earlier product writes one: no form extras, one body block.
QByteArray messageFile(int i)
{
    // The fixed part is 328 zero bytes, and the numbers are written into it big-endian at their
    // offsets. The result depends on i alone, so main can build the same message again for the
    // mailbox.
    QByteArray out(328, '\0');
    // Grows by one with each message; the sum fits 32 bits up to about 508 million messages.
    qToBigEndian<uint32_t>(3786825600u + uint32_t(i), out.data() + 300);
    const QByteArray item = [] {
        QByteArray it(22, '\0');
        it[9] = 5;
        return it;
    }();
    // 10 + 2 * 22 = 54, which is the bytes from offset 318 to the end of the two items: 10 left in
    // the fixed part and 44 of items. The 2 at offset 326 is the number of items.
    qToBigEndian<uint16_t>(uint16_t(10 + 2 * item.size()), out.data() + 316);
    qToBigEndian<uint16_t>(2, out.data() + 326);
    out += item + item;
    // Writes a two-byte big-endian length, then the bytes, so a block can hold at most 65535. The
    // body below is 40 lines of 32 bytes, 1280 in all, and its length is written as 05 00.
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
    // Blocks carry no tag, so their order is all that tells them apart. The empty one still writes
    // its two length bytes and keeps the later ones in place.
    block("x");
    block(party("Reader", "reader@example.com"));
    block("");
    block("Message " + QByteArray::number(i));
    block(QByteArray("Line of text for the benchmark.\r").repeated(40));
    // These 114 bytes have no length before them, unlike the blocks on either side.
    out += QByteArray(114, '\0');
    block(party("Writer " + QByteArray::number(i), "writer@example.com"));
    return out;
}

// Runs a command to its end; its seconds, or a negative number when it failed.
double timed(const QString &program, const QStringList &args, const QString &config)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    p.setProcessEnvironment(e);
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    // A timeout, a program that can't start, a crash and a non-zero exit code all end here. The
    // tail of the output is printed because the caller sees no more than -1.
    if (!p.waitForFinished(30 * 60 * 1000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s\n", (p.readAllStandardOutput() + p.readAllStandardError()).right(2000).constData());
        return -1;
    }
    return timer.elapsed() / 1000.0;
}

bool generate(const char *script, const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QLatin1String(script)} + args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

int filesBelow(const QString &folder)
{
    int n = 0;
    // The filter keeps the tool's other files in the data folder out of the count.
    QDirIterator it(folder, {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
    for (; it.hasNext(); it.next())
        ++n;
    return n;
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
        // Turns the path into the colon form under the volume "Bench", mounted on home above:
        // "/Library/..." becomes "Bench:Library:...:Contacts:addressbook.dat". mid(1) removes the
        // leading slash, which would otherwise leave an empty part after the volume's name.
        QString colon = QLatin1String(kUser).mid(1) + QStringLiteral("/Contacts/addressbook.dat");
        colon.replace(QLatin1Char('/'), QLatin1Char(':'));
        ABDiskStorage file(Disk::File("Bench:" + colon.toStdString()), false);
        file.Open();
        for (int i = 0; i < count; ++i) {
            KrAddressBookItem p(0, false);
            // The same number as entry.addressbookID below.
            p.SetAddressBook(1);
            // Names and addresses differ for each i, so no contact repeats an earlier one. The
            // baseline builds its records from the same patterns.
            std::string first = "First" + std::to_string(i), last = "Last" + std::to_string(i),
                        mail = "person" + std::to_string(i) + "@example.com";
            p.AddValue(12, first);
            p.AddValue(14, last);
            p.AddValue(21, mail);
            Data r = p.Record();
            file.AddObject(r);
        }
    }
    // The block above has ended, so the storage object is destroyed before its volume is
    // unmounted.
    Disk::VolumeTable::instance().unmountAll();
    QFile index(store + QStringLiteral("/Message Index"));
    index.open(QIODevice::WriteOnly);
    // 40 zero bytes, then the folder's name after its length; the 5 must follow the name if that
    // changes.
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
    // The clock starts before the store is constructed, here and for the baseline, so opening an
    // empty store counts in both.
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
    std::printf("contacts: %d imported in %.2f s; baseline (straight saves) %.2f s\n", handled, importSeconds,
                baseSeconds);
    // With a baseline of 3 s the import may take 6 s.
    const bool contactsMet = tbv::bench::reportRatio("kerrowpost_contacts", importSeconds, baseSeconds, 2.0);

    // Messages: a user's store of the generated files, and the same messages converted into a
    // Thunderbird mailbox; both imported by the tool into empty data folders.
    const QString kr = dir.path() + QStringLiteral("/kr"), tb = dir.path() + QStringLiteral("/tb");
    // The scripts supply the homes' layout. The Thunderbird mailbox gets a single message because
    // its content is replaced below.
    if (!generate(TBV_KR_FIXTURES_SCRIPT, {kr}) || !generate(TBV_IMPORT_FIXTURES_SCRIPT, {tb, QStringLiteral("--big"), QStringLiteral("1")})) {
        std::fprintf(stderr, "could not generate the homes\n");
        return 1;
    }
    const QString ann = kr + QStringLiteral("/home/Library/Application Support/Quennick/Kerrowpost Internet/Users/Ann");
    // Ann's generated messages go, since any left over would be imported too and push the count
    // above the expected one. The empty parent is made again because the rename needs it.
    QDir(ann + QStringLiteral("/Message Store")).removeRecursively();
    QDir().mkpath(ann + QStringLiteral("/Message Store"));
    // Moves the folder with its index and message files; both paths lie in the same temporary
    // folder, and store no longer exists afterwards.
    if (!QDir().rename(store, ann + QStringLiteral("/Message Store/Inbox")))
        return 1;
    QFile mbox(tb + QStringLiteral("/big/.thunderbird/p/Mail/Local Folders/Big"));
    if (!mbox.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    for (int i = 0; i < count; ++i) {
        // The conversion for the baseline happens here, outside the timed part, so the Thunderbird
        // run measures the import of ready messages.
        QByteArray m = KRPExport::parseMsg(messageFile(i))->message;
        m.replace("\r\n", "\n");
        // A body line starting with "From " would be read as the start of another message and
        // raise the baseline's count.
        m.replace("\nFrom ", "\n>From ");
        // Each message must end in a blank line before the next "From " line: one newline is added
        // if it already ends in one, otherwise two.
        mbox.write("From - Mon Jan  1 00:00:00 2024\n" + m + (m.endsWith('\n') ? "\n" : "\n\n"));
    }
    // Flushes what QFile still buffers; the tool reads the file from another process while this
    // object is still in scope.
    mbox.close();

    const QString krData = dir.path() + QStringLiteral("/kr-data"), tbData = dir.path() + QStringLiteral("/tb-data");
    // Both runs use the same tool, so its start-up is in both times. Each has its own data and
    // config folder, so the second finds nothing left by the first.
    const double krSeconds = timed(QStringLiteral(TBV_TBVTOOL),
                                   {QStringLiteral("import"), QStringLiteral("run"), QStringLiteral("--home"),
                                    kr + QStringLiteral("/home"), QStringLiteral("--data"), krData,
                                    QStringLiteral("Kerrowpost/Ann/Main Account")},
                                   dir.path() + QStringLiteral("/kr-config"));
    const double tbSeconds = timed(QStringLiteral(TBV_TBVTOOL),
                                   {QStringLiteral("import"), QStringLiteral("run"), QStringLiteral("--home"),
                                    tb + QStringLiteral("/big"), QStringLiteral("--data"), tbData,
                                    QStringLiteral("Thunderbird/bench/Local Folders")},
                                   dir.path() + QStringLiteral("/tb-config"));
    const int krCount = filesBelow(krData), tbCount = filesBelow(tbData);
    std::printf("messages: %d message files imported in %.2f s; baseline (the same %d as a Thunderbird mailbox) "
                "%.2f s\n",
                krCount, krSeconds, tbCount, tbSeconds);
    // With a baseline of 10 s the message files may take 15 s.
    const bool messagesMet = tbv::bench::reportRatio("kerrowpost_messages", krSeconds, tbSeconds, 1.5);
    // A failed run gives -1, so the times are tested here as well as the ratios. Both counts must
    // equal the number asked for, since a run that lost messages could look fast.
    return krSeconds > 0 && tbSeconds > 0 && krCount == count && tbCount == count && contactsMet && messagesMet ? 0 : 1;
}
