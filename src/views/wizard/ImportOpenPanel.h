#pragma once
// The generic importer's choice of files: an open panel on the main thread, asked from the import
// worker, which waits for the answer (and gets "cancelled" when the application quits meanwhile).
#include "importers/framework/MailImporter.h"

#include <functional>

class QWidget;

namespace tbv::views {

class ImportOpenPanel : public importers::ImportPanel
{
public:
    std::optional<QStringList> choosePaths(const QString &startFolder) override;
    // Tests answer the panel through this (called on the main thread in its place).
    static void setAnswererForTesting(std::function<std::optional<QStringList>(const QString &startFolder)> answerer);
};

} // namespace tbv::views
