/*
 * Hands out pieces of large malloc blocks by moving a pointer forward inside them. Blocks form a
 * list with the newest first, and a new one is added when none has room. Single pieces cannot be
 * given back: Reset empties the blocks for reuse and the destructor frees them.
 */
#include "bayesian/MemoryArenaPool.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace tbv {

MemoryArenaPool::~MemoryArenaPool()
{
    for (Block *b = m_blocks; b;) {
        Block *older = b->older;
        std::free(b->start);
        delete b;
        b = older;
    }
}

void *MemoryArenaPool::Allocate(uint32_t len)
{
    if (len == 0)
        return nullptr;
    // Records hold pointers: keep every piece aligned for them.
    const size_t need = (size_t(len) + 7) & ~size_t(7);
    // Older blocks are searched too, so their leftover space and blocks emptied by Reset are used
    // before more memory is requested.
    for (Block *b = m_blocks; b; b = b->older) {
        if (size_t(b->end - b->next) >= need) {
            char *p = b->next;
            b->next += need;
            return p;
        }
    }
    // A request above the block size gets a block of exactly its rounded size.
    const size_t size = need > m_blockSize ? need : m_blockSize;
    Block *b = new (std::nothrow) Block;
    if (!b)
        return nullptr;
    b->start = static_cast<char *>(std::malloc(size));
    if (!b->start) {
        delete b;
        return nullptr;
    }
    b->next = b->start + need;
    b->end = b->start + size;
    b->older = m_blocks;
    m_blocks = b;
    return b->start;
}

void *MemoryArenaPool::Duplicate(const void *src, uint32_t len)
{
    void *p = Allocate(len);
    if (p)
        std::memcpy(p, src, len);
    return p;
}

void MemoryArenaPool::Reset()
{
    // Pieces handed out earlier will be overwritten by later allocations, so their pointers must
    // be dropped first.
    for (Block *b = m_blocks; b; b = b->older)
        b->next = b->start;
}

size_t MemoryArenaPool::UsedSize() const
{
    size_t n = 0;
    for (Block *b = m_blocks; b; b = b->older)
        n += size_t(b->next - b->start);
    return n;
}

size_t MemoryArenaPool::AllocattedSize() const
{
    size_t n = 0;
    for (Block *b = m_blocks; b; b = b->older)
        n += size_t(b->end - b->start);
    return n;
}

size_t MemoryArenaPool::BlockCount() const
{
    size_t n = 0;
    for (Block *b = m_blocks; b; b = b->older)
        ++n;
    return n;
}

void MemoryArenaPool::swap(MemoryArenaPool &other) noexcept
{
    std::swap(m_blockSize, other.m_blockSize);
    std::swap(m_blocks, other.m_blocks);
}

} // namespace tbv
