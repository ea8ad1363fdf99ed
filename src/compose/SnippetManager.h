#pragma once
// The one store of the user's templates, over templates.plist in the data folder. A template is a
// record {"version": 1, "id", "name", "matchFont", "template": HTML as UTF-8 data with its tokens
// as "{{NAME}}" text}; the list order is the order of every templates menu and list.
//
// Lifetime: every user (an editor, a sheet, a menu, a rule answer) holds the handle that
// snippetManager() returns; once none is left the store goes, and the next user reads the file
// again. Changes live in memory until saveToDisk().
// Threads: any. The list is guarded by the store's mutex and handed out as copies, so the rules
// thread reads a copy while the windows edit. Additions and removals are announced on the calling
// thread ("TBVTemplateManagerDidAddNewTemplate", "TBVTemplateManagerDidRemoveTemplate", object =
// the store, user info "snippetDictionary").
// Errors: an unreadable file is set aside and the store starts empty; a link is neither read nor
// written (saves fail); a failed save keeps the file as it was and says why.
#include "core/ModelNotifications.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tbv::compose {

// The tags of a templates pull-down's own items.
inline constexpr int kTemplatesTitleTag = -2;
inline constexpr int kNoTemplatesTag = -1;

// One item of a templates pull-down, in order: the title, then the templates (or the disabled
// "(No templates available)"). position: a template's place in the list from 1 (its key
// equivalent follows from it), 0 for the pull-down's own items.
struct SnippetMenuEntry {
    QString title;
    int tag = 0;
    bool enabled = true;
    int position = 0;
};

class TBVSnippetManager {
public:
    // The shared store; made (reading the file) when no handle is left.
    static std::shared_ptr<TBVSnippetManager> snippetManager();
    // A store over another file (tools, tests); not the shared one.
    explicit TBVSnippetManager(QString path);
    ~TBVSnippetManager();
    TBVSnippetManager(const TBVSnippetManager &) = delete;
    TBVSnippetManager &operator=(const TBVSnippetManager &) = delete;

    static QString defaultPath(); // templates.plist in the data folder
    QString path() const { return m_path; }

    // Reads the file again, dropping changes not saved.
    void readFromDisk();
    [[nodiscard]] bool saveToDisk(QString *error = nullptr);
    // Why the last read came out empty (a set-aside or linked file); empty when it did not.
    QString readError() const;

    QVariantList snippets() const;
    void setSnippets(const QVariantList &list);
    int count() const;

    QString snippetNameAtIndex(int index) const;
    void setSnippetName(const QString &name, int index);
    QByteArray snippetAtIndex(int index) const;
    void setSnippet(const QByteArray &data, int index);
    bool snippetMatchFontAtIndex(int index) const;
    void setSnippetMatchFont(bool matchFont, int index);

    std::optional<QVariantMap> snippetDictionaryForID(int id) const;
    QString snippetNameForID(int id) const;
    QByteArray snippetForID(int id) const;
    bool snippetMatchFontForID(int id) const;
    void setSnippetNameForID(const QString &name, int id);
    void setSnippetForID(const QByteArray &data, int id);
    void setSnippetMatchFontForID(bool matchFont, int id);
    void setSnippetDictionary(QVariantMap record, int id);

    // A new id: the time in seconds, above the last one handed out and every id in the list.
    int nextUniqueID();
    int addNewSnippet(const QByteArray &html, const QString &name, bool matchMessageFont);
    int addNewSnippetWithString(const QString &text, const QString &name);
    int addNewEmptySnippet();
    void removeSnippetAtIndex(int index);
    // Moves the record at `from` to stand before the record now at `to` (to = count: the end).
    void moveSnippet(int from, int to);

    // The template as HTML for a message: sanitised, in the message font or with its own fonts by
    // its match-font flag. None for a negative or unknown id.
    std::optional<QString> htmlSnippetWithTag(int id) const;
    // The stored data as it is. None for a negative or unknown id.
    std::optional<QByteArray> rtfdSnippetWithTag(int id) const;

    // A rule's answer with the template of that id: its HTML with the tokens filled from the
    // messages.db row (the clipboard tokens empty: nobody is present). Reads the shared store.
    static std::optional<QString> filledSnippetForRow(int id, qint64 row);

    // The items of a templates pull-down, with their key equivalents.
    std::vector<SnippetMenuEntry> snippetMenuEntries() const;

    // Tests: the clock ids are taken from (seconds since 1970).
    static void useClockForTesting(std::function<qint64()> clock);

private:
    QVariantMap recordAt(int index) const;
    void changeAt(int index, const QString &key, const QVariant &value);
    void changeForID(int id, const QString &key, const QVariant &value);
    void post(const char *name, const QVariantMap &record);

    const QString m_path;
    mutable std::mutex m_lock;
    QVariantList m_snippets;
    bool m_writable = true;
    QString m_readError;
};

} // namespace tbv::compose
