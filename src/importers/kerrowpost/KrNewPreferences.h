/*
 * Gives typed access to one user's preference groups and binds each group type to its place in
 * storage. The C++ type is the link throughout: it selects the Set overload, and KrPrefGroupPlace
 * turns it into a file number and resource name for GetPrefData, SetPrefData and InitPref. The
 * groups live in a single object reached through gInstance, which exists only between
 * OpenPreferences and ClosePreferences.
 */
#pragma once
// The active earlier-product user's preferences: 21 groups, three in the networker file and eighteen
// in the client file, each a named "PREF" resource. Opening loads every group; a group the files lack
// takes its defaults and is written back, unless the storage is read-only (the importers' case), where
// nothing is written and the defaults live in memory only.
#include "importers/kerrowpost/KrPrefGroups.h"
#include "importers/kerrowpost/KrPrefStorageUtils.h"

#include <memory>

// One member per group, each of a different type; two members of the same type would share one
// stored resource and clash in the Set overloads.
class KrNewPreferences {
public:
    static void OpenPreferences();
    static void ClosePreferences();
    static bool IsOpen();
    static bool PreferencesExist();
    // Null while closed, so check IsOpen() before using it. The object belongs to OpenPreferences
    // and ClosePreferences; callers must not delete it.
    static KrNewPreferences *gInstance;

    // Loads the groups into this object. OpenPreferences calls it, so callers normally need not.
    void Initialize();

    // The getters hand out writable references into the object. A change made through one stays in
    // memory until the group is passed to Set, and the reference dies at ClosePreferences or at
    // the next OpenPreferences, which replaces the object.
    SRuntimePrefs &GetRuntimePrefs() { return mRuntime; }
    SSystemClientPrefs &GetSystemClientPrefs() { return mSystemClient; }
    SSystemNetworkerPrefs &GetSystemNetworkerPrefs() { return mSystemNetworker; }
    SAccountsNetworkerPrefs &GetAccountsNetworkerPrefs() { return mAccounts; }
    SSendReceiveClientPrefs &GetSendReceiveClientPrefs() { return mSendReceiveClient; }
    SSendReceiveNetworkerPrefs &GetSendReceiveNetworkerPrefs() { return mSendReceiveNetworker; }
    SPagerFaxClientPrefs &GetPagerFaxClientPrefs() { return mPagerFax; }
    SSignatureClientPrefs &GetSignatureClientPrefs() { return mSignatures; }
    SVCardClientPrefs &GetVCardClientPrefs() { return mVCards; }
    SDisplayClientPrefs &GetDisplayClientPrefs() { return mDisplay; }
    SReadingClientPrefs &GetReadingClientPrefs() { return mReading; }
    SBehaviorClientPrefs &GetBehaviorClientPrefs() { return mBehavior; }
    SCompositionClientPrefs &GetCompositionClientPrefs() { return mComposition; }
    SReturnReceiptsClientPrefs &GetReturnReceiptsClientPrefs() { return mReceipts; }
    SPrintingClientPrefs &GetPrintingClientPrefs() { return mPrinting; }
    SMailerEncodingClientPrefs &GetMailerEncodingClientPrefs() { return mEncodings; }
    SXMailerMappingsClientPrefs &GetXMailerMappingsClientPrefs() { return mMappings; }
    SAdvanceAppSettingsClientPrefs &GetAdvAppSettingsClientPrefs() { return mAppSettings; }
    SCategoriesClientPrefs &GetCategoriesClientPrefs() { return mCategories; }
    SContactPrintingClientPrefs &GetContactPrintingClientPrefs() { return mContactPrinting; }
    SContactMiscClientPrefs &GetContactMiscClientPrefs() { return mContactMisc; }

    // Pass the complete group, since it overwrites the one in memory as well as the stored one. To
    // change one field, copy the group from its getter, edit the copy and pass that.
    void Set(const SRuntimePrefs &v);
    void Set(const SSystemClientPrefs &v);
    void Set(const SSystemNetworkerPrefs &v);
    void Set(const SAccountsNetworkerPrefs &v);
    void Set(const SSendReceiveClientPrefs &v);
    void Set(const SSendReceiveNetworkerPrefs &v);
    void Set(const SPagerFaxClientPrefs &v);
    void Set(const SSignatureClientPrefs &v);
    void Set(const SVCardClientPrefs &v);
    void Set(const SDisplayClientPrefs &v);
    void Set(const SReadingClientPrefs &v);
    void Set(const SBehaviorClientPrefs &v);
    void Set(const SCompositionClientPrefs &v);
    void Set(const SReturnReceiptsClientPrefs &v);
    void Set(const SPrintingClientPrefs &v);
    void Set(const SMailerEncodingClientPrefs &v);
    void Set(const SXMailerMappingsClientPrefs &v);
    void Set(const SAdvanceAppSettingsClientPrefs &v);
    void Set(const SCategoriesClientPrefs &v);
    void Set(const SContactPrintingClientPrefs &v);
    void Set(const SContactMiscClientPrefs &v);

private:
    SRuntimePrefs mRuntime;
    SSystemClientPrefs mSystemClient;
    SSystemNetworkerPrefs mSystemNetworker;
    SAccountsNetworkerPrefs mAccounts;
    SSendReceiveClientPrefs mSendReceiveClient;
    SSendReceiveNetworkerPrefs mSendReceiveNetworker;
    SPagerFaxClientPrefs mPagerFax;
    SSignatureClientPrefs mSignatures;
    SVCardClientPrefs mVCards;
    SDisplayClientPrefs mDisplay;
    SReadingClientPrefs mReading;
    SBehaviorClientPrefs mBehavior;
    SCompositionClientPrefs mComposition;
    SReturnReceiptsClientPrefs mReceipts;
    SPrintingClientPrefs mPrinting;
    SMailerEncodingClientPrefs mEncodings;
    SXMailerMappingsClientPrefs mMappings;
    SAdvanceAppSettingsClientPrefs mAppSettings;
    SCategoriesClientPrefs mCategories;
    SContactPrintingClientPrefs mContactPrinting;
    SContactMiscClientPrefs mContactMisc;
};

// Where each group lives: its file and resource name.
template <typename T> struct KrPrefGroupPlace;
// The primary template above is declared but never defined, so using a group type without a line
// below fails to compile instead of reading from a wrong place.
#define KR_PREF_PLACE(T, FILE, NAME)                                                                      \
    template <> struct KrPrefGroupPlace<T> {                                                              \
        static constexpr KrPrefTargetT file = FILE;                                                       \
        static constexpr const char *name = NAME;                                                         \
    };
// File 1 is the networker file and 2 the client file. Both hold a "System" and a "Send & Receive"
// resource, so a name identifies a group only together with its file. Changing a name here makes
// the stored group unfindable, and it would load as defaults.
KR_PREF_PLACE(SRuntimePrefs, 2, "Runtime")
KR_PREF_PLACE(SSystemClientPrefs, 2, "System")
KR_PREF_PLACE(SSystemNetworkerPrefs, 1, "System")
KR_PREF_PLACE(SAccountsNetworkerPrefs, 1, "Accounts")
KR_PREF_PLACE(SSendReceiveClientPrefs, 2, "Send & Receive")
KR_PREF_PLACE(SSendReceiveNetworkerPrefs, 1, "Send & Receive")
KR_PREF_PLACE(SPagerFaxClientPrefs, 2, "Pager & Fax")
KR_PREF_PLACE(SSignatureClientPrefs, 2, "Signatures")
KR_PREF_PLACE(SVCardClientPrefs, 2, "Personal vCards")
KR_PREF_PLACE(SDisplayClientPrefs, 2, "Display")
KR_PREF_PLACE(SReadingClientPrefs, 2, "Reading")
KR_PREF_PLACE(SBehaviorClientPrefs, 2, "Behavior")
KR_PREF_PLACE(SCompositionClientPrefs, 2, "Composition")
KR_PREF_PLACE(SReturnReceiptsClientPrefs, 2, "Return Receipts")
KR_PREF_PLACE(SPrintingClientPrefs, 2, "Printing")
KR_PREF_PLACE(SMailerEncodingClientPrefs, 2, "Mailer Encodings")
KR_PREF_PLACE(SXMailerMappingsClientPrefs, 2, "X-Mailer Mappings")
KR_PREF_PLACE(SAdvanceAppSettingsClientPrefs, 2, "Application Settings")
KR_PREF_PLACE(SCategoriesClientPrefs, 2, "Category")
KR_PREF_PLACE(SContactPrintingClientPrefs, 2, "Contact Printing")
KR_PREF_PLACE(SContactMiscClientPrefs, 2, "Misc")
#undef KR_PREF_PLACE

template <typename T> Data GetPrefData(const T * = nullptr)
{
    return KrPrefStorageUtils::Load(KrPrefGroupPlace<T>::file, pascal_string<255>(KrPrefGroupPlace<T>::name));
}
template <typename T> void SetPrefData(const T &group)
{
    // untype turns the group into a Data item, which replaces the stored resource under the
    // group's file and name.
    KrPrefStorageUtils::Save(KrPrefGroupPlace<T>::file, pascal_string<255>(KrPrefGroupPlace<T>::name), untype(group));
}
// Fills one group either from storage or from its defaults, never from a mixture made here.
template <typename T> void InitPref(T &group)
{
    const Data item = GetPrefData<T>();
    // An empty item is the sign that the group is not stored.
    if (item.empty()) {
        // Defaults must be in place before the save, or the untouched group would be written
        // instead.
        group.CreateDefaults();
        SetPrefData(group);
    } else {
        // CreateDefaults is not run on this path, so a stored group that lacks some keys depends
        // on its own reading code for them, as SAccountInfo::Internalize does for "inCA".
        item >>= group;
    }
}
