/*
 * Creates and destroys the one shared preferences object and moves its groups between memory and
 * storage. OpenPreferences builds a fresh object and loads the groups through InitPref; each Set
 * overload then replaces one group and saves it at once.
 */
#include "importers/kerrowpost/KrNewPreferences.h"

KrNewPreferences *KrNewPreferences::gInstance = nullptr;

void KrNewPreferences::OpenPreferences()
{
    // Dropping the previous object first makes a second open a full reload and keeps the old one
    // from leaking.
    ClosePreferences();
    gInstance = new KrNewPreferences();
    // gInstance is already set here, so IsOpen() answers true while the groups are still loading.
    gInstance->Initialize();
}

void KrNewPreferences::ClosePreferences()
{
    delete gInstance;
    // Resetting the pointer makes IsOpen() false and a repeated close harmless, as deleting null
    // does nothing.
    gInstance = nullptr;
}

bool KrNewPreferences::IsOpen() { return gInstance != nullptr; }

// Looks only at file 1, the networker file; a client file on its own does not count.
bool KrNewPreferences::PreferencesExist() { return KrPrefStorageUtils::PrefFileExists(1); }

void KrNewPreferences::Initialize()
{
    // The member's type alone selects the file and resource name, so the calls need no further
    // arguments.
    InitPref(mRuntime);
    InitPref(mSystemClient);
    InitPref(mSystemNetworker);
    InitPref(mAccounts);
    InitPref(mSendReceiveClient);
    InitPref(mSendReceiveNetworker);
    InitPref(mPagerFax);
    InitPref(mSignatures);
    InitPref(mVCards);
    InitPref(mDisplay);
    InitPref(mReading);
    InitPref(mBehavior);
    InitPref(mComposition);
    InitPref(mReceipts);
    InitPref(mPrinting);
    InitPref(mEncodings);
    InitPref(mMappings);
    InitPref(mCategories);
    InitPref(mContactPrinting);
    InitPref(mContactMisc);
    InitPref(mAppSettings);
}

// Memory is updated before saving, and the whole group is written, not just the changed field.
#define KR_SET(T, FIELD)                                                                                  \
    void KrNewPreferences::Set(const T &v)                                                                \
    {                                                                                                     \
        FIELD = v;                                                                                        \
        SetPrefData(FIELD);                                                                               \
    }
KR_SET(SRuntimePrefs, mRuntime)
KR_SET(SSystemClientPrefs, mSystemClient)
KR_SET(SSystemNetworkerPrefs, mSystemNetworker)
KR_SET(SAccountsNetworkerPrefs, mAccounts)
KR_SET(SSendReceiveClientPrefs, mSendReceiveClient)
KR_SET(SSendReceiveNetworkerPrefs, mSendReceiveNetworker)
KR_SET(SPagerFaxClientPrefs, mPagerFax)
KR_SET(SSignatureClientPrefs, mSignatures)
KR_SET(SVCardClientPrefs, mVCards)
KR_SET(SDisplayClientPrefs, mDisplay)
KR_SET(SReadingClientPrefs, mReading)
KR_SET(SBehaviorClientPrefs, mBehavior)
KR_SET(SCompositionClientPrefs, mComposition)
KR_SET(SReturnReceiptsClientPrefs, mReceipts)
KR_SET(SPrintingClientPrefs, mPrinting)
KR_SET(SMailerEncodingClientPrefs, mEncodings)
KR_SET(SXMailerMappingsClientPrefs, mMappings)
KR_SET(SAdvanceAppSettingsClientPrefs, mAppSettings)
KR_SET(SCategoriesClientPrefs, mCategories)
KR_SET(SContactPrintingClientPrefs, mContactPrinting)
KR_SET(SContactMiscClientPrefs, mContactMisc)
#undef KR_SET
