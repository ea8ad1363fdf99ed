#pragma once
// The active earlier-product user's preference files: each preference group is a "PREF" resource
// (id from 128 up, named after the group) holding the byte image of one Data item. On a read-only
// volume nothing is created or written: a missing file reads as empty.
#include "importers/kerrowpost/Data.h"
#include "importers/kerrowpost/KrFolderLookup.h"
#include "importers/kerrowpost/PascalString.h"

#include <optional>

// 0 "Preferences" in the user's "Contacts"; 1 "KR Pro Networker Prefs" and 2 "KR Pro Client Prefs" in
// the user's "Preferences". Any other value makes the storage throw the integer -1.
using KrPrefTargetT = int;

class KrPrefStorageUtils {
public:
    static void SetActiveUser(const KrFolderLookup &user);
    static void ClearActiveUser();
    static KrFolderLookup GetActiveUser();
    static bool PrefFileExists(KrPrefTargetT target);
    static Data Load(KrPrefTargetT target, const pascal_string<255> &name);
    static void Save(KrPrefTargetT target, const pascal_string<255> &name, const Data &item);
    static void Remove(KrPrefTargetT target, const pascal_string<255> &name);
    static void Backup(KrPrefTargetT target);
    static void Restore(KrPrefTargetT target);
    static std::string GetContactDatabasePath();
    static Disk::File GetPrefFile(KrPrefTargetT target);
    // The target of the last Load (what a damaged item that fails afterwards came from), if any.
    static std::optional<KrPrefTargetT> LastLoadedTarget();

private:
    static std::optional<KrFolderLookup> sCurrentUser;
    static std::optional<KrPrefTargetT> sLastLoaded;
};
