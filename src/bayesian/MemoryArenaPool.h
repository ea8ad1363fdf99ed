#pragma once
// Grow-only arena from which token records and their per-corpus arrays are carved, so that a store
// with many thousands of tokens is filled with few allocations and released at once.
#include <cstddef>
#include <cstdint>

namespace tbv {

class MemoryArenaPool {
public:
    MemoryArenaPool() = default;
    explicit MemoryArenaPool(uint32_t blockSize) : m_blockSize(blockSize) {}
    virtual ~MemoryArenaPool();
    MemoryArenaPool(const MemoryArenaPool &) = delete;
    MemoryArenaPool &operator=(const MemoryArenaPool &) = delete;

    void Init(uint32_t blockSize) { m_blockSize = blockSize; }
    // `len` fresh bytes (8-byte aligned), or null for 0 bytes or when memory is exhausted.
    void *Allocate(uint32_t len);
    void *Duplicate(const void *src, uint32_t len);
    // Every block becomes empty again; no memory is released.
    void Reset();
    size_t UsedSize() const;
    size_t AllocattedSize() const;
    size_t BlockCount() const;

    void swap(MemoryArenaPool &other) noexcept;

private:
    struct Block {
        char *start;
        char *next;
        char *end;
        Block *older;
    };
    uint32_t m_blockSize = 0;
    Block *m_blocks = nullptr;
};

} // namespace tbv
