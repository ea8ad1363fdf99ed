// "addressbook.dat" and "Objects.dat" bytes read the way the import reads them: the store opened on a
// read-only volume, every selection and record, and the older file's records.
#include "importers/kerrowpost/AddressBookDB.h"
#include "importers/kerrowpost/DiskVolumes.h"
#include "importers/kerrowpost/KrAddressBookItem.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// A private folder for the two files, removed when the run ends.
struct Folder {
    std::string path;
    Folder()
    {
        // A writable array, not a pointer to a literal, because mkdtemp fills in the name in
        // place.
        char pattern[] = "/tmp/kr-fuzz-XXXXXX";
        const char *made = ::mkdtemp(pattern);
        if (!made)
            std::abort();
        path = made;
    }
    // rmdir removes only an empty folder, so both files must go first. A file put under another
    // name has to be added to this list.
    ~Folder()
    {
        for (const char *name : {"/addressbook.dat", "/Objects.dat"})
            ::unlink((path + name).c_str());
        ::rmdir(path.c_str());
    }
};

const std::string &folder()
{
    // Made on the first call and destroyed at normal exit; std::abort skips the destructor and
    // leaves the files behind.
    static Folder f;
    return f.path;
}

void put(const char *name, const uint8_t *data, size_t size)
{
    // Mode "wb" truncates, so no bytes of a longer earlier input remain behind a shorter one.
    FILE *f = std::fopen((folder() + "/" + name).c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Mounted once per process, while the files inside are rewritten for each input.
    static bool mounted = Disk::VolumeTable::instance().mount("Fuzz", folder(), true) != 0;
    if (!mounted)
        std::abort();
    put("addressbook.dat", data, size);
    {
        // The store lives only in this block, so it is destroyed before the second file is written
        // and read.
        ABDiskStorage store(Disk::File("Fuzz:addressbook.dat"), false);
        store.Open();
        std::vector<long> ids;
        store.DoNewSelection(-1, -1, 0, ids);
        store.FilterSubSelection(ids, "a");
        store.DoSortList(1, 2, &ids);
        store.GetIndexFromSortString(ids, 1, pascal_string<255>("m"));
        for (long id : ids) {
            Data record;
            // An id in the selection may have no readable record in a damaged file; it is skipped.
            if (!store.GetObject(id, record))
                continue;
            // The try sits inside the loop so that one bad record does not hide those after it.
            try {
                const KrAddressBookItem item(record);
                item.GetName();
                item.GetEmailAddress();
                item.GetDistinguishedName();
            } catch (const data_error &) {
            } catch (const pascal_length_error &) {
            } catch (int) {
            }
        }
    }
    put("Objects.dat", data, size);
    CTreeReader reader(Disk::File("Fuzz:Objects.dat"));
    Data record;
    // Reading stops at the first non-zero result, and the cap bounds the time for one input. A
    // read that reports success must deliver a record that is not empty.
    for (int i = 0; i < 10000 && reader.Read(record, -1) == 0; ++i)
        if (record.empty())
            __builtin_trap();
    return 0;
}
