// Adoption of a stored Data item image, then reading it every way the importers do.
#include "importers/kerrowpost/Data.h"
#include "importers/kerrowpost/Recipient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Data item;
    try {
        // The image is checked while it is adopted, so a data_error here is the normal end for
        // malformed input.
        item.assign(reinterpret_cast<const char *>(data), size);
    } catch (const data_error &) {
        return 0;
    }
    // Adoption takes the whole buffer or nothing, so an accepted image has exactly the input's
    // length.
    if (item.size() != size)
        __builtin_trap();
    item.toString();
    for (unsigned long i = 0; i < item.count() && i < 64; ++i) {
        // The cast selects the const operator[], which keeps this a pure read of the item.
        const Data member = static_cast<const Data &>(item)[i];
        // Each conversion has its own try, so a member that is no string is still read as a
        // number.
        try {
            std::string s;
            member >>= s;
        } catch (const data_error &) {
        }
        try {
            pascal_string<255> p;
            member >>= p;
        } catch (const data_error &) {
        } catch (const pascal_length_error &) {
        }
        try {
            long l;
            member >>= l;
        } catch (const data_error &) {
        }
    }
    try {
        KRDB::Recipient r;
        item >>= r;
    } catch (const data_error &) {
    }
    try {
        std::vector<long> v;
        item >>= v;
    } catch (const data_error &) {
    }
    // Edits on a copy keep the original intact.
    Data copy = item;
    copy.append(untype(1L));
    copy.member(krCode("port")) <<= 2L;
    // The edits may add members but not lose any: an item with 3 members must leave a copy with at
    // least 3.
    if (!(copy.count() >= item.count() || !item.count()))
        __builtin_trap();
    return 0;
}
