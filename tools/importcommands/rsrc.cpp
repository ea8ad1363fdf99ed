// tbvtool rsrc: a classic file's resources as found on this machine (AppleDouble companion, extended
// attribute or .rsrc sidecar), read only.
#include "tools/tbvtool.h"
#include "tools/support/ToolArguments.h"
#include "importers/macfiles/MacRoman.h"
#include "importers/macfiles/ResourceFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>

namespace {

using namespace tbv::macfiles;

// One plain argument lists the resources as text; three arguments write the raw bytes of a single
// resource.
int rsrc(const QStringList &line)
{
    QTextStream out(stdout), err(stderr);
    tbvtool::ToolArguments a;
    // The empty option list makes any option an error.
    if (!a.parse(line, {}))
        return tbvtool::usageError(QStringLiteral("rsrc"), a.error());
    const QStringList args = a.plain();
    if (args.size() != 1 && args.size() != 3)
        return tbvtool::usageError(QStringLiteral("rsrc"), QStringLiteral("give FILE, or FILE TYPE ID"));
    const std::string path = QFile::encodeName(args[0]).toStdString();
    auto file = ResourceFile::open(path, ResourceFile::Read);
    // Existence is looked at only after opening failed, to choose the message. A FILE that is
    // missing itself is thus not refused when its resources could be opened.
    if (!file && !QFileInfo::exists(args[0])) {
        err << "tbvtool rsrc: " << args[0] << ": no such file\n";
        return 1;
    }
    if (!file) {
        err << "tbvtool rsrc: " << args[0] << " has no readable resource fork (no ._ file, .rsrc sidecar or "
               "resource-fork attribute beside it)\n";
        return 1;
    }
    if (args.size() == 3) {
        // Converted first because the length check counts bytes: a type with an accented letter
        // has four bytes in Mac Roman but five in UTF-8.
        const std::string type = toMacRoman(args[1]);
        bool ok = false;
        const int id = args[2].toInt(&ok);
        // Resource ids are signed 16-bit numbers, and this range check is what lets the cast to
        // int16_t below keep the value.
        if (type.size() != 4 || !ok || id < -32768 || id > 32767) {
            return tbvtool::usageError(QStringLiteral("rsrc"), QStringLiteral("TYPE is four characters and ID a number from -32768 to 32767"));
        }
        // The first character goes into the highest byte, so "PREF" becomes 0x50524546. Going
        // through uint8_t keeps characters above 0x7F from being sign-extended over the other
        // bytes.
        const FourCC code = (FourCC(uint8_t(type[0])) << 24) | (FourCC(uint8_t(type[1])) << 16)
            | (FourCC(uint8_t(type[2])) << 8) | FourCC(uint8_t(type[3]));
        const Resource *r = file->get(code, int16_t(id));
        if (!r) {
            err << "tbvtool rsrc: no resource " << args[1] << " " << id << "\n";
            return 1;
        }
        // Written with fwrite and no added newline, so the output can be redirected into a file
        // byte for byte. Nothing has gone through the text stream on this path, so the two buffers
        // cannot mix.
        std::fwrite(r->data.data(), 1, r->data.size(), stdout);
        return 0;
    }
    out << "carrier: " << carrierName(file->source().carrier) << " (" << QFile::decodeName(file->source().path.c_str())
        << ")\n";
    // A resource without a name shows a bare -, while one with an empty name shows a pair of
    // quotes.
    for (const Resource &r : file->resources())
        out << fromMacRoman(fourCCText(r.type)) << "\t" << r.id << "\t"
            << (r.name ? QLatin1Char('"') + fromMacRoman(*r.name) + QLatin1Char('"') : QStringLiteral("-")) << "\t"
            << r.data.size() << "\n";
    return 0;
}

// Constructed at program start, this object passes rsrc() and its help to the tool; the exit codes
// listed must match the returns above.
tbvtool::ToolCommand command("rsrc", "FILE [TYPE ID]",
                             "Lists the resources of a classic Mac file as found on this machine, or prints one\n"
                             "resource's bytes; reads only. The resource fork comes from an AppleDouble companion\n"
                             "(._FILE, also under __MACOSX/), the extended attribute user.com.apple.ResourceFork, or a\n"
                             "FILE.rsrc sidecar.\n"
                             "\n"
                             "  FILE      the file (its resource fork is looked for beside it)\n"
                             "  TYPE ID   print the bytes of the resource of this four-character type and number\n"
                             "            (-32768 to 32767) on standard output\n"
                             "\n"
                             "Without TYPE ID it prints the carrier, then one line per resource: type, id, name (or\n"
                             "-), size. Takes no options.\n"
                             "\n"
                             "Exit status: 0 done; 1 no such file, no readable resource fork, or no such resource;\n"
                             "2 a wrong command line.",
                             rsrc);

} // namespace
