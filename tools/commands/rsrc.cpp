// tbvtool rsrc: a classic file's resources as found on this machine (AppleDouble companion, extended
// attribute or .rsrc sidecar), read only.
#include "tools/tbvtool.h"
#include "importers/macfiles/MacRoman.h"
#include "importers/macfiles/ResourceFile.h"

#include <QFile>
#include <QTextStream>
#include <cstdio>

namespace {

using namespace tbv::macfiles;

// Opens the resource fork of one file for reading and either lists its resources or writes the raw
// bytes of one, picked by type and id. The list names the carrier first and then gives one
// tab-separated line per resource; the other form checks type and id before the lookup. Exit
// status 2 stands for a wrong command line, 1 for a fork or resource that was not found.
int rsrc(const QStringList &args)
{
    QTextStream out(stdout), err(stderr);
    if (args.size() != 1 && args.size() != 3) {
        err << "usage: tbvtool rsrc FILE [TYPE ID]\n";
        return 2;
    }
    const std::string path = QFile::encodeName(args[0]).toStdString();
    auto file = ResourceFile::open(path, ResourceFile::Read);
    if (!file) {
        err << "tbvtool rsrc: " << args[0] << " has no readable resource fork\n";
        return 1;
    }
    if (args.size() == 3) {
        const std::string type = toMacRoman(args[1]);
        bool ok = false;
        const int id = args[2].toInt(&ok);
        if (type.size() != 4 || !ok || id < -32768 || id > 32767) {
            err << "tbvtool rsrc: TYPE is four characters and ID a number from -32768 to 32767\n";
            return 2;
        }
        // Packs the four MacRoman bytes with the first one highest, so TEXT becomes 0x54455854.
        // The uint8_t casts keep bytes above 0x7F from being sign-extended over their neighbours.
        const FourCC code = (FourCC(uint8_t(type[0])) << 24) | (FourCC(uint8_t(type[1])) << 16)
            | (FourCC(uint8_t(type[2])) << 8) | FourCC(uint8_t(type[3]));
        const Resource *r = file->get(code, int16_t(id));
        if (!r) {
            err << "tbvtool rsrc: no resource " << args[1] << " " << id << "\n";
            return 1;
        }
        // Written with fwrite because the data may hold zero bytes and must not pass through a
        // text encoding.
        std::fwrite(r->data.data(), 1, r->data.size(), stdout);
        return 0;
    }
    out << "carrier: " << carrierName(file->source().carrier) << " (" << QFile::decodeName(file->source().path.c_str())
        << ")\n";
    for (const Resource &r : file->resources())
        out << fromMacRoman(fourCCText(r.type)) << "\t" << r.id << "\t"
            << (r.name ? QLatin1Char('"') + fromMacRoman(*r.name) + QLatin1Char('"') : QStringLiteral("-")) << "\t"
            << r.data.size() << "\n";
    return 0;
}

tbvtool::ToolCommand command("rsrc", "FILE [TYPE ID]  lists a file's resources, or prints one resource's bytes", rsrc);

} // namespace
