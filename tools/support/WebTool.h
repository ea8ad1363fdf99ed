#pragma once
// What the commands that show messages in the browser engine share (render, attachments): their
// application object (schemes registered first), the data folder (temporary without --data) and the
// storing of a message file as a message of the local folders.
#include "app/CompositionRoot.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tbvtool {

std::unique_ptr<QCoreApplication> makeWebApplication(int &argc, char **argv);

struct WebToolData {
    std::unique_ptr<QTemporaryDir> temporary;
    QString folder;
    std::unique_ptr<tbv::UserDefaults> defaults; // FOLDER/defaults.plist, outliving the root
    std::unique_ptr<tbv::app::CompositionRoot> root;
};
// Starts the stack over DIR with its account records (see DataPlace). Without DIR: over a temporary
// folder when a message file is to be shown (showing one never writes the application's store or
// preferences), else over the application's own places.
bool openWebToolData(const QString &dir, bool showsFile, WebToolData &data, QString *error);
// Stores a message file in the local-folders mailbox "tbvtool" of the data folder (its row and its
// file); the new row's id, or 0 with error set. In a data folder the user named (not a temporary
// one) the id is told on standard output, "stored as message ID in DIR", for a later --message ID.
qint64 storeMessageFile(const WebToolData &data, const QString &file, QString *error);

} // namespace tbvtool
