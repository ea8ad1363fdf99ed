// The colon-path parser over a small read-only volume: resolution, names, parents and file references
// never leave the volume and never change it.
#include "importers/kerrowpost/DiskVolumes.h"

#include <QDir>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool mounted = [] {
        // mkdtemp replaces the six X characters in this buffer, so d holds the real folder name
        // afterwards.
        std::string d = QDir::tempPath().toStdString() + "/tbv-fuzz-vol-XXXXXX";
        if (!::mkdtemp(d.data()))
            return false;
        // Beside the plain folders go a link to the host's root and a link back to the volume's
        // own top, so a path can try to climb out or walk in circles.
        QDir().mkpath(QString::fromStdString(d + "/A/B"));
        ::symlink("/", (d + "/A/root").c_str());
        ::symlink(d.c_str(), (d + "/A/loop").c_str());
        return Disk::VolumeTable::instance().mount("Vol", d, true) != 0;
    }();
    if (!mounted || size > 1024)
        return 0;
    const std::string path(reinterpret_cast<const char *>(data), size);
    try {
        // The input is tried bare, from the volume's top and from the folder with the links:
        // "root:etc" also becomes "Vol:A:root:etc".
        for (const std::string &p : {path, "Vol:" + path, "Vol:A:" + path}) {
            Disk::Directory d(p);
            d.GetPath();
            d.Name();
            d.Parent().GetPath();
            // An empty host path is accepted as unresolved; any other must lie inside the volume.
            const std::string host = d.HostPath();
            if (!host.empty() && !Disk::host::insideVolume(d.VRefNum(), host))
                __builtin_trap();
            Disk::File f(p);
            f.Exists();
            f.GetPath();
            Disk::Object(p).IsDir();
            d.Create(0);
            d.Iterate(7);
        }
    } catch (const Disk::exception &) {
    }
    return 0;
}
