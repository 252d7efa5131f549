// FileScratchArea: a short-lived work area for file operations, taken from the main thread's
// scratch arena when enough of it is free and unlocked, else from the heap.
// Invariant: the arena is locked for exactly the life of the area and unlocked on every path.
#pragma once

#include <cstddef>
#include <cstdint>

class FileScratchArea {
public:
    explicit FileScratchArea(size_t bytes);
    ~FileScratchArea();
    FileScratchArea(const FileScratchArea &) = delete;
    FileScratchArea &operator=(const FileScratchArea &) = delete;

    // Null only when neither the arena nor the heap had the bytes.
    uint8_t *Data() const { return mpData; }

private:
    uint8_t *mpData = nullptr;
    bool mbFromScratch = false;
};
