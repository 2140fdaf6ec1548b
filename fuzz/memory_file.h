// A C-runtime file port that serves one file from memory: the fuzz input, at any path.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/os.h"

namespace tovik_fuzz {

// All calls work on the one object, so every stream it hands out shares a single read position.
class MemoryFile : public os::FilePort {
public:
    // Keeps the pointer, not a copy, so the bytes must outlive all reads. The open count starts
    // again at 0.
    void Set(const std::uint8_t* data, std::size_t size) {
        data_ = data;
        size_ = size;
        position_ = 0;
        open_ = 0;
    }
    int OpenCount() const { return open_; }

    // Each open rewinds to the start and succeeds whatever the path or mode.
    os::CrtFile* _wfopen(const char16_t*, const char16_t*) override {
        ++open_;
        position_ = 0;
        return reinterpret_cast<os::CrtFile*>(this);
    }
    int fseek(os::CrtFile*, long offset, int origin) override {
        const long base = origin == os::SEEK_END_   ? static_cast<long>(size_)
                          : origin == os::SEEK_SET_ ? 0
                                                    : static_cast<long>(position_);
        // A target beyond the end is accepted; fread then returns 0.
        const long target = base + offset;
        if (target < 0) {
            return -1;
        }
        position_ = static_cast<std::size_t>(target);
        return 0;
    }
    long ftell(os::CrtFile*) override { return static_cast<long>(position_); }
    std::size_t fread(void* buffer, std::size_t size, std::size_t count, os::CrtFile*) override {
        // Guards the division by size and keeps the unsigned subtraction below from wrapping.
        if (size == 0 || position_ >= size_) {
            return 0;
        }
        // Whole items only: with 5 bytes left, size 2 and count 10, two items are copied and the
        // last byte stays unread.
        const std::size_t items = std::min(count, (size_ - position_) / size);
        std::memcpy(buffer, data_ + position_, items * size);
        position_ += items * size;
        return items;
    }
    int fclose(os::CrtFile*) override { return 0; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
    int open_ = 0;
};

} // namespace tovik_fuzz
