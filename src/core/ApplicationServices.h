#pragma once
// What the lower layers need of the application shell. The shell installs its own implementation at
// start-up; until then (tools, tests) a default one serves.
#include <QString>

namespace tbv {

class ApplicationServices {
public:
    virtual ~ApplicationServices() = default;
    // Full path of the application-support folder; created when missing, the same string on every
    // call for the life of the process.
    virtual QString applicationSupportFolder() = 0;

    // The installed services (the default ones when none was installed).
    static ApplicationServices &instance();
    // Not owned; nullptr restores the default.
    static void setInstance(ApplicationServices *services);
};

// The XDG data folder of the application ("Tamblevor Mail" under $XDG_DATA_HOME), or a folder of
// that name in the temporary folder when there is no data folder.
class DefaultApplicationServices : public ApplicationServices {
public:
    QString applicationSupportFolder() override;
    // The same folder's path, without making it (what only reads, such as tbvtool info, names it).
    static QString applicationSupportFolderPath();
};

// A given folder (tools with --data, tests, benchmarks).
class FolderApplicationServices : public ApplicationServices {
public:
    explicit FolderApplicationServices(QString folder) : m_folder(std::move(folder)) {}
    QString applicationSupportFolder() override { return m_folder; }

private:
    QString m_folder;
};

} // namespace tbv
