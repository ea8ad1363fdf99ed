// A stored Data item read as each preference group and as a contact record.
#include "importers/kerrowpost/KrAddressBookItem.h"
#include "importers/kerrowpost/KrContactPreferences.h"
#include "importers/kerrowpost/KrPrefGroups.h"

namespace {

// Reads the item as a T, writes that out and reads the result into a second T. The three
// exceptions are accepted refusals in either pass; an exception of another type leaves the
// function and ends the run. The copy is not compared with the first value, so this exercises the
// round trip without checking that it keeps everything.
template <typename T> void group(const Data &item)
{
    try {
        T g;
        g.Internalize(item);
        T copy;
        copy.Internalize(g.Externalize());
    } catch (const data_error &) {
    } catch (const pascal_length_error &) {
    } catch (const pascal_out_of_range &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Data item;
    try {
        // Only an image with valid headers gets further, so the groups below meet odd contents
        // rather than a broken byte format.
        item.assign(reinterpret_cast<const char *>(data), size);
    } catch (const data_error &) {
        return 0;
    }
    // Every group gets the same item, whatever record it really holds. As group() catches per
    // call, a refusal by one type does not keep the next from running.
    group<SRuntimePrefs>(item);
    group<SSystemClientPrefs>(item);
    group<SSystemNetworkerPrefs>(item);
    group<SAccountsNetworkerPrefs>(item);
    group<SSendReceiveClientPrefs>(item);
    group<SSendReceiveNetworkerPrefs>(item);
    group<SPagerFaxClientPrefs>(item);
    group<SSignatureClientPrefs>(item);
    group<SVCardClientPrefs>(item);
    group<SDisplayClientPrefs>(item);
    group<SReadingClientPrefs>(item);
    group<SBehaviorClientPrefs>(item);
    group<SCompositionClientPrefs>(item);
    group<SReturnReceiptsClientPrefs>(item);
    group<SPrintingClientPrefs>(item);
    group<SMailerEncodingClientPrefs>(item);
    group<SXMailerMappingsClientPrefs>(item);
    group<SAdvanceAppSettingsClientPrefs>(item);
    group<SCategoriesClientPrefs>(item);
    group<SContactPrintingClientPrefs>(item);
    group<SContactMiscClientPrefs>(item);
    try {
        std::vector<SAddressBook> books = SAddressBook::InternalizeVec(item);
        SAddressBook::ExternalizeVec(books);
    } catch (const data_error &) {
    } catch (const pascal_length_error &) {
    }
    try {
        KrAddressBookItem contact(item);
        contact.GetName();
        contact.GetEmail();
        contact.GetEmailAddress();
        contact.GetDistinguishedName();
        // The attributes come from the record itself, and at most 16 values of each are fetched,
        // so a record claiming very many cannot stall the run.
        for (long attr : contact.GetExistingAttributes())
            for (short n = 0; n < contact.CountValues(attr) && n < 16; ++n)
                contact.GetValue(attr, n);
        // Called last, after the getters have read the contact as it was stored.
        contact.FixNames();
    } catch (const data_error &) {
    } catch (const pascal_length_error &) {
    } catch (int) {
    }
    return 0;
}
