#pragma once
// Apple Mail's index database ("Envelope Index"): the read state and received date of a message by
// its row id. Opened read-only, and only when the file exists: the source is never written.
#include "database/SQLiteWrapper.h"

#include <QString>

#include <memory>
#include <optional>

namespace tbv::importers {

struct AppleMailMessageInfo {
    int read = 0;
    qint64 dateReceived = 0; // seconds since 1970; 64-bit
};

class AppleMailIndex {
public:
    explicit AppleMailIndex(const QString &path);
    ~AppleMailIndex();
    AppleMailIndex(const AppleMailIndex &) = delete;
    AppleMailIndex &operator=(const AppleMailIndex &) = delete;

    bool isOpen() const { return m_statement != nullptr; }
    // The information of the .emlx file of that name (its leading digits are the row id).
    std::optional<AppleMailMessageInfo> messageInformation(const QString &fileName);

private:
    SQLiteWrapper m_db;
    std::unique_ptr<SQLiteStatement> m_statement;
};

} // namespace tbv::importers
