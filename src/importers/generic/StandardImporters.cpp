/*
 * Fills the importer list with the importers of this build, each under its client name and a fixed
 * place.
 */
#include "importers/applemail/AppleMailAccountImporter.h"
#include "importers/eudora/EudoraAccountImporter.h"
#include "importers/generic/GenericImporter.h"
#include "importers/krclient/KRCAccountImporter.h"
#include "importers/thunderbird/ThunderbirdAccountImporter.h"

namespace tbv::importers {

// The factory holds no state and builds a new importer at each call. T must derive from
// MailImporter and be constructible from an ImportEnvironment.
template <class T> ImporterFactory factoryOf()
{
    return [](const ImportEnvironment &environment) { return std::make_unique<T>(environment); };
}

void registerStandardImporters()
{
    // The numbers set the order in the tree, with the generic importer last.
    registerImporter(0, QString::fromLatin1(KRCAccountImporter::kClientName), factoryOf<KRCAccountImporter>());
    registerImporter(1, QString::fromLatin1(AppleMailAccountImporter::kClientName), factoryOf<AppleMailAccountImporter>());
    registerImporter(2, QString::fromLatin1(ThunderbirdAccountImporter::kClientName), factoryOf<ThunderbirdAccountImporter>());
    registerImporter(3, QString::fromLatin1(EudoraAccountImporter::kClientName), factoryOf<EudoraAccountImporter>());
    registerImporter(4, QString::fromLatin1(GenericImporter::kClientName), factoryOf<GenericImporter>());
}

} // namespace tbv::importers
