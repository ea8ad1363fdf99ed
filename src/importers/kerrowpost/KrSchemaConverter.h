#pragma once
// The contact schema: seven object classes and their attributes, with each attribute's field set,
// value type and index option from built-in tables, and display and directory names from the schema
// resources ("ocpr" 2000-2006, "attr" 2000-2007) when a resource chain is given.
#include "importers/kerrowpost/PascalString.h"

#include <string>
#include <utility>
#include <vector>

namespace tbv::macfiles {
class ResourceChain;
}

class KrSchemaConverter {
public:
    KrSchemaConverter();
    virtual ~KrSchemaConverter();
    KrSchemaConverter(const KrSchemaConverter &) = delete;
    KrSchemaConverter &operator=(const KrSchemaConverter &) = delete;

    void Initialize(const tbv::macfiles::ResourceChain *chain = nullptr);
    bool IsInitialized() const { return mInitialized; }

    pascal_string<255> GetGuiName(long objectClass, long attr) const;
    pascal_string<255> GetLdapName(long objectClass, long attr) const;
    long GetGuiIndex(pascal_string<255> &name, long objectClass) const;
    long GetLdapIndex(pascal_string<255> &name, long objectClass) const;
    pascal_string<255> GetGuiName(long objectClass) const;
    pascal_string<255> GetLdapName(long objectClass) const;
    long GetGuiIndex(pascal_string<255> &name) const;
    long GetLdapIndex(pascal_string<255> &name) const;
    std::vector<pascal_string<255>> GetInheritance(long objectClass) const;

    static long GetFieldSet(long objectClass, long attr);
    static long GetValueType(long objectClass, long attr);
    static long GetIndexOption(long objectClass, long attr);
    static std::vector<long> GetAttributesFromSet(long objectClass, std::vector<long> sets);
    static std::vector<long> GetIncludeAttributes(long objectClass, bool include);
    static std::vector<long> GetSearchableAttributes(long objectClass, bool full);
    static std::vector<long> GetImportExportAttributes(long objectClass);
    // The attribute of each column (0 to 86) of a comma-separated contact file; -1 for none.
    static std::vector<long> GetOutlookImportOrder(int layout);

    static KrSchemaConverter *gConverter;

private:
    struct Names {
        std::string gui, ldap;
    };
    struct ClassInfo {
        std::string gui, ldap;
        std::vector<std::string> objectClasses;
    };
    using Index = std::vector<std::pair<std::string, long>>;
    const std::vector<Names> &listFor(long objectClass, long attr, long &position) const;
    long lookup(const Index &common, const Index &own, const pascal_string<255> &name) const;

    std::vector<ClassInfo> mClasses;
    std::vector<std::vector<Names>> mLists;   // common, then classes 0 to 6
    std::vector<Index> mGuiIndex, mLdapIndex; // one pair per list
    bool mInitialized = false;
};
