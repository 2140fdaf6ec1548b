// A registry port on a plain map, for the fuzz targets that save the whole table on every input: the
// simulated registry records every write with its bytes and compares names one by one, which would cost
// seconds per input. Only what the monitor uses, with Windows' results: missing keys and values give
// ERROR_FILE_NOT_FOUND, a short buffer ERROR_MORE_DATA with the size needed, names without regard to case.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/os.h"

namespace tovik_fuzz {

class MemoryRegistry : public os::RegistryPort {
public:
    struct Value {
        os::DWORD type = 0;
        std::vector<std::uint8_t> data;
    };

    void Clear() {
        keys_.clear();
        open_.clear();
    }
    // subKey below HKEY_CURRENT_USER.
    void Set(const std::u16string& subKey, const std::u16string& name, os::DWORD type,
             std::vector<std::uint8_t> data) {
        keys_[Path(os::HKEY_CURRENT_USER, subKey.c_str())][Lower(name)] = Value{type, std::move(data)};
    }

    os::LSTATUS RegOpenKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD, os::REGSAM,
                              os::HKEY* result) override {
        *result = nullptr;
        const std::u16string path = Path(key, subKey);
        if (keys_.count(path) == 0) {
            return static_cast<os::LSTATUS>(os::ERROR_FILE_NOT_FOUND);
        }
        *result = Handle(path);
        return static_cast<os::LSTATUS>(os::ERROR_SUCCESS);
    }
    os::LSTATUS RegOpenKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) override {
        return RegOpenKeyExW(key, subKey, 0, 0, result);
    }
    os::LSTATUS RegCreateKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD, char16_t*, os::DWORD,
                                os::REGSAM, const void*, os::HKEY* result, os::DWORD* disposition) override {
        const std::u16string path = Path(key, subKey);
        if (disposition != nullptr) {
            *disposition = keys_.count(path) != 0 ? 2u : 1u;
        }
        keys_[path];
        *result = Handle(path);
        return static_cast<os::LSTATUS>(os::ERROR_SUCCESS);
    }
    os::LSTATUS RegCreateKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) override {
        return RegCreateKeyExW(key, subKey, 0, nullptr, 0, 0, nullptr, result, nullptr);
    }
    os::LSTATUS RegQueryValueExW(os::HKEY key, const char16_t* valueName, os::DWORD*, os::DWORD* type,
                                 os::BYTE* data, os::DWORD* dataSize) override {
        const auto handle = open_.find(key);
        if (handle == open_.end()) {
            return static_cast<os::LSTATUS>(os::ERROR_INVALID_HANDLE);
        }
        auto& values = keys_[handle->second];
        const auto found = values.find(Lower(valueName != nullptr ? valueName : u""));
        if (found == values.end()) {
            return static_cast<os::LSTATUS>(os::ERROR_FILE_NOT_FOUND);
        }
        if (type != nullptr) {
            *type = found->second.type;
        }
        const auto size = static_cast<os::DWORD>(found->second.data.size());
        if (data == nullptr) {
            if (dataSize != nullptr) {
                *dataSize = size;
            }
            return static_cast<os::LSTATUS>(os::ERROR_SUCCESS);
        }
        if (dataSize == nullptr) {
            return static_cast<os::LSTATUS>(os::ERROR_INVALID_PARAMETER);
        }
        if (*dataSize < size) {
            *dataSize = size;
            return static_cast<os::LSTATUS>(os::ERROR_MORE_DATA);
        }
        if (size != 0) {
            std::memcpy(data, found->second.data.data(), size);
        }
        *dataSize = size;
        return static_cast<os::LSTATUS>(os::ERROR_SUCCESS);
    }
    os::LSTATUS RegSetValueExW(os::HKEY key, const char16_t* valueName, os::DWORD, os::DWORD type,
                               const os::BYTE* data, os::DWORD dataSize) override {
        const auto handle = open_.find(key);
        if (handle == open_.end()) {
            return static_cast<os::LSTATUS>(os::ERROR_INVALID_HANDLE);
        }
        keys_[handle->second][Lower(valueName != nullptr ? valueName : u"")] =
            Value{type, std::vector<std::uint8_t>(data, data + dataSize)};
        return static_cast<os::LSTATUS>(os::ERROR_SUCCESS);
    }
    os::LSTATUS RegCloseKey(os::HKEY key) override {
        return open_.erase(key) != 0 ? static_cast<os::LSTATUS>(os::ERROR_SUCCESS)
                                     : static_cast<os::LSTATUS>(os::ERROR_INVALID_HANDLE);
    }

private:
    static std::u16string Lower(std::u16string text) {
        for (char16_t& c : text) {
            if (c >= u'A' && c <= u'Z') {
                c = static_cast<char16_t>(c + 32);
            }
        }
        return text;
    }
    std::u16string Path(os::HKEY key, const char16_t* subKey) const {
        std::u16string path;
        const auto handle = open_.find(key);
        if (handle != open_.end()) {
            path = handle->second;
        } else {
            path = u"root" +
                   std::u16string(1, static_cast<char16_t>(reinterpret_cast<std::uintptr_t>(key) & 0xFF));
        }
        if (subKey != nullptr && *subKey != u'\0') {
            path += u'\\';
            path += Lower(subKey);
        }
        return path;
    }
    os::HKEY Handle(const std::u16string& path) {
        const auto handle = reinterpret_cast<os::HKEY>(static_cast<std::uintptr_t>(0x7F0000 + 8 * ++serial_));
        open_[handle] = path;
        return handle;
    }

    std::map<std::u16string, std::map<std::u16string, Value>> keys_;
    std::map<os::HKEY, std::u16string> open_;
    std::uint64_t serial_ = 0;
};

} // namespace tovik_fuzz
