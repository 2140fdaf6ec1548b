// A registry port in memory, for the fuzz targets that save the whole table on every input (3,379
// values): only what the monitor uses, with Windows' results. Missing keys and values give
// ERROR_FILE_NOT_FOUND, a short buffer ERROR_MORE_DATA with the size needed, a closed or unknown handle
// ERROR_INVALID_HANDLE; key and value names compare without regard to ASCII case.
//
// Built for speed under the sanitizers: every key keeps an open-addressing table of its values by
// name (hashed and compared with the case folded in place, so a lookup allocates nothing), and Clear
// only marks keys and the values the system writes gone, so that the next input reuses their names and
// byte buffers; values of names only an input made up are freed. An input then allocates about as much
// here as the previous one freed, which keeps libFuzzer's per-input leak check (it scans the heap when
// an input leaves more allocations than it found) from running on most inputs. Compiled without coverage
// instrumentation (fuzz/CMakeLists.txt): its branches are the harness's, not the system's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os.h"

namespace tovik_fuzz {

class MemoryRegistry : public os::RegistryPort {
public:
    MemoryRegistry();

    // Every key and value gone and no key denied (storage kept for reuse).
    void Clear();
    // A sub-key path (any case) that can be neither opened nor created until Clear: ERROR_ACCESS_DENIED
    // for any parent key, as tests/reliability/faulty_registry.h refuses it. Kept here rather than in a
    // port in front of this one so that the check runs without coverage instrumentation as well.
    void Deny(const std::u16string& subKey);
    // A value of a key below HKEY_CURRENT_USER; the key is created when missing.
    void Set(const std::u16string& subKey, const std::u16string& name, os::DWORD type,
             const std::uint8_t* data, std::size_t size);
    // Keys that exist, values that exist (for checks).
    std::size_t KeyCount() const;
    std::size_t ValueCount() const;

    os::LSTATUS RegOpenKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD options, os::REGSAM access,
                              os::HKEY* result) override;
    os::LSTATUS RegOpenKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) override;
    os::LSTATUS RegCreateKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD reserved, char16_t* keyClass,
                                os::DWORD options, os::REGSAM access, const void* security, os::HKEY* result,
                                os::DWORD* disposition) override;
    os::LSTATUS RegCreateKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) override;
    os::LSTATUS RegQueryValueExW(os::HKEY key, const char16_t* valueName, os::DWORD* reserved,
                                 os::DWORD* type, os::BYTE* data, os::DWORD* dataSize) override;
    os::LSTATUS RegSetValueExW(os::HKEY key, const char16_t* valueName, os::DWORD reserved, os::DWORD type,
                               const os::BYTE* data, os::DWORD dataSize) override;
    os::LSTATUS RegCloseKey(os::HKEY key) override;

private:
    struct Value {
        std::u16string name; // case folded
        std::uint64_t hash = 0;
        bool present = false;
        // Written by the system at least once: its name is one the monitor uses, worth keeping.
        bool written = false;
        os::DWORD type = 0;
        std::vector<std::uint8_t> data;
    };
    struct Key {
        std::u16string path; // "<root>\\sub\\key", case folded
        bool present = false;
        std::vector<Value> values;
        std::vector<std::int32_t> slots; // indices into values, -1 free; a power of two in size
    };
    struct OpenHandle {
        os::HKEY handle = nullptr;
        std::int32_t key = -1;
    };

    // The full folded path of subKey below key into path_; false for an unknown handle.
    bool BuildPath(os::HKEY key, const char16_t* subKey);
    std::int32_t FindKey() const;
    std::int32_t FindOrAddKey();
    std::int32_t KeyOf(os::HKEY handle) const;
    os::HKEY Open(std::int32_t key);
    Value* FindValue(Key& key, const char16_t* name, std::size_t length, std::uint64_t hash);
    Value& FindOrAddValue(Key& key, const char16_t* name, std::size_t length, std::uint64_t hash);
    static void Rehash(Key& key, std::size_t slotCount);

    bool IsDenied(const char16_t* subKey) const;

    std::vector<Key> keys_;
    std::vector<std::u16string> denied_; // case folded
    std::vector<OpenHandle> open_;
    std::u16string path_;
    std::uint64_t serial_ = 0;
};

} // namespace tovik_fuzz
