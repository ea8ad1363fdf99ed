#include "database/SQLiteMemory.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tbv {

namespace {

// Every block carries its size in front; 16 bytes keep the block itself 16-aligned.
constexpr size_t kHeader = 16;
// Small blocks (cursors, values, records) in steps of 16 bytes; large ones (a page, a page's
// copy while a tree is rebalanced) in steps of 1 KB; the rest goes straight to malloc.
constexpr size_t kSmallGrain = 16;
constexpr size_t kLargestSmall = 1024;
constexpr size_t kLargeGrain = 1024;
constexpr size_t kLargestKept = 20 * 1024;
constexpr int kSmallClasses = int(kLargestSmall / kSmallGrain);
constexpr int kClasses = kSmallClasses + int((kLargestKept - kLargestSmall) / kLargeGrain);
// Enough for the cursors of the widest insert with its indexes and the pages of one rebalance,
// and few enough that a thread holds at most about two megabytes it does not use.
constexpr uint16_t kKeptSmall = 32;
constexpr uint16_t kKeptLarge = 4;

struct FreeBlock {
    FreeBlock *next;
};

// Plain data, so that it stays usable after the thread's destructors ran (a connection closed by
// one of them frees into it: closed then sends every block back to malloc).
struct ThreadCache {
    FreeBlock *heads[kClasses];
    uint16_t counts[kClasses];
    bool registered;
    bool closed;
};
thread_local ThreadCache t_cache;

void releaseCache()
{
    ThreadCache &cache = t_cache;
    cache.closed = true;
    for (int c = 0; c < kClasses; ++c) {
        while (FreeBlock *block = cache.heads[c]) {
            cache.heads[c] = block->next;
            std::free(reinterpret_cast<char *>(block) - kHeader);
        }
        cache.counts[c] = 0;
    }
}

struct CacheRelease {
    bool armed = false;
    ~CacheRelease() { releaseCache(); }
};
thread_local CacheRelease t_release;

size_t roundUp(int n)
{
    const size_t size = size_t(n > 0 ? n : 1);
    // Beyond the kept sizes, fine steps again: SQLite's largest request must stay below 2 GB.
    const size_t grain = size > kLargestSmall && size <= kLargestKept ? kLargeGrain : kSmallGrain;
    return (size + grain - 1) & ~(grain - 1);
}

// The cache class of a rounded size up to kLargestKept.
size_t classOf(size_t size)
{
    return size <= kLargestSmall ? size / kSmallGrain - 1 : kSmallClasses + (size - kLargestSmall) / kLargeGrain - 1;
}

size_t &sizeOf(void *block)
{
    return *reinterpret_cast<size_t *>(static_cast<char *>(block) - kHeader);
}

void *allocate(int n)
{
    const size_t size = roundUp(n);
    if (size <= kLargestKept) {
        ThreadCache &cache = t_cache;
        const size_t c = classOf(size);
        if (FreeBlock *block = cache.heads[c]) {
            cache.heads[c] = block->next;
            --cache.counts[c];
            return block;
        }
    }
    char *base = static_cast<char *>(std::malloc(size + kHeader));
    if (!base)
        return nullptr;
    *reinterpret_cast<size_t *>(base) = size;
    return base + kHeader;
}

void release(void *block)
{
    if (!block)
        return;
    const size_t size = sizeOf(block);
    if (size <= kLargestKept) {
        ThreadCache &cache = t_cache;
        const size_t c = classOf(size);
        if (!cache.closed && cache.counts[c] < (size <= kLargestSmall ? kKeptSmall : kKeptLarge)) {
            if (!cache.registered) {
                // The thread's release is set up with its first kept block.
                cache.registered = true;
                t_release.armed = true;
            }
            auto *free = static_cast<FreeBlock *>(block);
            free->next = cache.heads[c];
            cache.heads[c] = free;
            ++cache.counts[c];
            return;
        }
    }
    std::free(static_cast<char *>(block) - kHeader);
}

int blockSize(void *block)
{
    return block ? int(sizeOf(block)) : 0;
}

void *reallocate(void *block, int n)
{
    const size_t size = roundUp(n), old = sizeOf(block);
    if (size == old)
        return block;
    if (size > kLargestKept && old > kLargestKept) {
        char *base = static_cast<char *>(std::realloc(static_cast<char *>(block) - kHeader, size + kHeader));
        if (!base)
            return nullptr;
        *reinterpret_cast<size_t *>(base) = size;
        return base + kHeader;
    }
    void *moved = allocate(n);
    if (!moved)
        return nullptr;
    std::memcpy(moved, block, old < size ? old : size);
    release(block);
    return moved;
}

int roundedSize(int n)
{
    return int(roundUp(n));
}

int initMemory(void *)
{
    return SQLITE_OK;
}

void shutdownMemory(void *)
{
}

} // namespace

bool installSQLiteMemory()
{
    static const bool installed = [] {
        static const sqlite3_mem_methods methods = {allocate,   release,    reallocate,     blockSize,
                                                    roundedSize, initMemory, shutdownMemory, nullptr};
        // Both fail (and change nothing) once SQLite was initialised elsewhere in the process.
        // The statistics would take a global mutex on every allocation; nothing reads them.
        if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK)
            return false;
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    return installed;
}

} // namespace tbv
