#pragma once
// One write (or read) transaction of a connection as a scope: begun on construction, rolled back on
// leaving the scope unless commit() ran, so an early return can never leave a transaction open.
// Nests like Begin/Commit: an inner guard that rolls back dooms the outermost transaction.
#include "database/SQLiteWrapper.h"

#include <utility>

namespace tbv {

class Transaction
{
public:
    explicit Transaction(SQLiteWrapper *db, bool writer = true) : m_db(db), m_writer(writer)
    {
        if (m_db)
            m_began = m_db->Begin(writer);
    }
    ~Transaction() { rollback(); }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // False when the begin failed (the transaction is doomed and will roll back).
    bool began() const { return m_began; }
    // True until commit() or rollback() ended it.
    bool active() const { return m_db != nullptr; }
    // Ends the transaction; false when it was (or, nested, will be) rolled back instead.
    [[nodiscard]] bool commit()
    {
        if (!m_db)
            return false;
        SQLiteWrapper *db = std::exchange(m_db, nullptr);
        return db->Commit();
    }
    void rollback()
    {
        if (SQLiteWrapper *db = std::exchange(m_db, nullptr))
            db->Rollback();
    }
    // Commits what was done so far and begins again on the same connection (a long run makes its
    // rows visible as it goes); false when that part was rolled back instead.
    [[nodiscard]] bool commitAndContinue()
    {
        if (!m_db)
            return false;
        const bool ok = m_db->Commit();
        m_began = m_db->Begin(m_writer);
        return ok;
    }
    // Drops what was done so far and begins again.
    void rollbackAndContinue()
    {
        if (!m_db)
            return;
        m_db->Rollback();
        m_began = m_db->Begin(m_writer);
    }

private:
    SQLiteWrapper *m_db;
    bool m_writer;
    bool m_began = false;
};

} // namespace tbv
