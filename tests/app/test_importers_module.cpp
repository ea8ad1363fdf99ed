// The application takes the importers as a module on the first import: this program links the
// application's loader and the importers' framework, not the importers. The module is found where it
// was built, registers the standard importers in their order once, and the importers it makes are
// its own.
#include "app/Importers.h"

#include "importers/framework/MailImportController.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tbv;

TEST(ImportersModule, RegistersTheStandardImportersOnceAndMakesThem)
{
    ASSERT_TRUE(importers::registeredImporters().isEmpty()) << "this program must not link the importers";
    ASSERT_TRUE(app::loadImporters());
    const QStringList names = {QStringLiteral("Kerrowpost"), QStringLiteral("Apple Mail"), QStringLiteral("Thunderbird"),
                               QStringLiteral("Eudora 6.2"), QStringLiteral("Generic Importer")};
    EXPECT_EQ(importers::registeredImporters(), names);
    ASSERT_TRUE(app::loadImporters());
    EXPECT_EQ(importers::registeredImporters(), names);

    QTemporaryDir home;
    importers::MailImportController controller(importers::ImportEnvironment{home.path(), nullptr, nullptr});
    QStringList made;
    for (const auto &importer : controller.importers())
        made << importer->clientName();
    EXPECT_EQ(made, names);
}
