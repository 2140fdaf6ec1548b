// A registry in memory with the contents of a .reg file, behind the same port the settings store uses,
// so that the store reads and writes a file exactly as it reads and writes the registry. Keys below
// HKEY_CURRENT_USER are reached by the store's paths; every written value is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/os.h"

namespace profiletext {

class RegFileRegistry : public os::RegistryPort {
public:
    // Applies the file's keys and values (deletions too). False with the reason in error.
    bool Load(const std::u16string& text, std::string* error);
    // The .reg text of a key and every key below it ("HKEY_CURRENT_USER\\Software\\..."), as the registry
    // editor exports it: keys in the editor's order, values in the order first written.
    std::u16string Export(const std::u16string& keyPath) const;
    std::size_t ValuesWritten() const { return written_; }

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
        std::u16string name;
        os::DWORD type = os::REG_NONE;
        std::vector<std::uint8_t> data;
    };
    struct Key {
        std::u16string path; // as first written, root name in full
        std::vector<Value> values;
    };

    // The full path of subKey below key; empty for an unknown handle or root.
    std::u16string PathOf(os::HKEY key, const char16_t* subKey) const;
    Key* Find(const std::u16string& path);
    Key& FindOrCreate(const std::u16string& path);
    os::HKEY NewHandle(const std::u16string& path);
    void Store(Key& key, const std::u16string& name, os::DWORD type, std::vector<std::uint8_t> data);

    // By the path in lower case with each level's separator sorting before any letter, so that a key
    // comes before its sub-keys and those come in the editor's order.
    std::map<std::u16string, Key> keys_;
    std::map<std::uintptr_t, std::u16string> open_;
    std::uintptr_t nextHandle_ = 0x1000;
    std::size_t written_ = 0;
};

} // namespace profiletext
