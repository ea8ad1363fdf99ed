#pragma once
// The fixed binary preference records: the 1160-byte pro record, its default copy from the
// application's "KRPp" 128 resource, and the conversions from and to the four classic records.
// Fields are copied byte for byte, without any change of byte order.
#include <cstddef>
#include <cstdint>

namespace tbv::macfiles {
class ResourceChain;
}

struct KRProPreferences {
    unsigned char bytes[1160];
};
struct PrefsRec {
    unsigned char bytes[374]; // the 128 option bits lie at offset 358
};
struct PrefsProRec {
    unsigned char bytes[1076];
};
struct PrefsPro15Rec {
    unsigned char bytes[34];
};
struct PrefsPro152Rec {
    unsigned char bytes[2];
};

extern KRProPreferences gDefaultKRProPreferences;

class KRProDefaultPreferences {
public:
    // Fills gDefaultKRProPreferences from "KRPp" 128 along the chain; the application carries no
    // resources of its own, so without a chain (or a resource of exactly 1160 bytes) it stays as it is.
    explicit KRProDefaultPreferences(const tbv::macfiles::ResourceChain *chain = nullptr);
};

void KRClassicToKRProPrefs(const PrefsRec *classic, const PrefsProRec *pro, PrefsPro15Rec *pro15,
                           PrefsPro152Rec *pro152, KRProPreferences *out);
void KRProToKRClassicPrefs(const KRProPreferences *in, PrefsRec *classic, PrefsProRec *pro, PrefsPro15Rec *pro15,
                           PrefsPro152Rec *pro152);
