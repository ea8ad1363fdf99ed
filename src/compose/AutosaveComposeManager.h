#pragma once
// The folder of autosaved compose windows ("AutosaveCompose" in the application-support folder):
// it makes a new file for each window that autosaves, removes a window's file when the window is
// closed, and at start-up hands every file left behind (by a crash, or windows open at quit) to
// the opener that brings its window back.
//
// Files are "autosaveCompose-XXXXXX.dat" (six unique characters), 0600, in a folder that is 0700
// and ours; they are found again by that beginning and the extension "dat", both ignoring case.
// Only regular files count; links, folders and other names are left alone.
//
// Threads: any; file creation and the reopening pass are serialised on the manager's lock, and the
// opener is called without it held. Ownership: the composition root makes the process's manager
// and registers it (setShared); compose windows take it with shared(). Errors: a folder that
// cannot be made or is not ours makes the manager unavailable (directory() empty): windows then
// work without autosave.
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

namespace tbv::compose {

class AutosaveComposeManager {
public:
    static constexpr const char *kFolderName = "AutosaveCompose";
    static constexpr const char *kFileNameTemplate = "autosaveCompose-XXXXXX.dat";
    static constexpr const char *kFileNamePrefix = "autosaveCompose-";
    static constexpr const char *kFileExtension = "dat";
    // The key of the dictionary handed to the opener: the file's path.
    static constexpr const char *kAutosaveDataFileKey = "autosaveDataFile";
    // Seconds between two autosaves of a window.
    static constexpr int kAutosaveInterval = 10;

    // Makes (0700) or takes the folder "AutosaveCompose" of applicationSupportFolder.
    explicit AutosaveComposeManager(const QString &applicationSupportFolder);

    // The process's manager (null before the root registered one, and after it stopped).
    static std::shared_ptr<AutosaveComposeManager> shared();
    static void setShared(std::shared_ptr<AutosaveComposeManager> manager);

    // The folder's path; empty when it is not available.
    QString directory() const { return m_directory; }
    bool isAvailable() const { return !m_directory.isEmpty(); }

    // A new, empty, unique file in the folder; empty when the folder is unavailable or the file
    // cannot be made (the window tries again at its next autosave).
    QString createNewAutosaveComposeFile();
    // Whether a name is one of the autosave files' ("autosaveCompose-*.dat", ignoring case).
    static bool isAutosaveComposeFileName(const QString &fileName);
    // Whether a path names an autosave file directly inside this manager's folder.
    bool holdsFile(const QString &path) const;
    // Removes a window's file (only a file of this folder; a missing one is no error).
    bool removeAutosaveComposeFile(const QString &path);

    // What brings one window back: gets {"autosaveDataFile": path}. An empty opener (no viewer
    // window to open from) reopens nothing and the files stay for the next start.
    using Opener = std::function<void(const QVariantMap &request)>;
    // Hands each autosave file of the folder to the opener, in name order; the number handed.
    int processAutosaveComposeFiles(const Opener &opener);

private:
    QString m_directory;
    std::mutex m_lock;
};

} // namespace tbv::compose
