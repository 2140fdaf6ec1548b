// A registry port in front of the simulated one that can refuse: keys that can be neither opened nor
// created (chosen per case and forgotten again), and value writes that stop succeeding after a number of
// them, as when the monitor is killed in the middle of a save and the rest never reaches the registry.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/os.h"

namespace tovik_test {

class FaultyRegistry : public os::RegistryPort {
public:
    // Installs itself in front of the installed registry port; the destructor puts that one back.
    FaultyRegistry() : inner_(os::InstalledPorts().registry) {
        os::Ports ports = os::InstalledPorts();
        ports.registry = this;
        os::InstallPorts(ports);
    }
    ~FaultyRegistry() override {
        os::Ports ports = os::InstalledPorts();
        if (ports.registry == this) {
            ports.registry = inner_;
            os::InstallPorts(ports);
        }
    }
    FaultyRegistry(const FaultyRegistry&) = delete;
    FaultyRegistry& operator=(const FaultyRegistry&) = delete;

    // A sub-key path of HKEY_CURRENT_USER ("Software\\Norvane\\PresselM7Q\\Profile3"), any case.
    void Deny(std::u16string_view subKey) { denied_.insert(Lower(subKey)); }
    // Value writes after the first count succeed no more; -1: every write succeeds.
    void FailWritesAfter(std::int64_t count) {
        writeLimit_ = count;
        writes_ = 0;
    }
    void Reset() {
        denied_.clear();
        FailWritesAfter(-1);
    }
    std::int64_t Writes() const { return writes_; }

    os::LSTATUS RegOpenKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD options, os::REGSAM access,
                              os::HKEY* result) override {
        if (IsDenied(subKey)) {
            *result = nullptr;
            return os::ERROR_ACCESS_DENIED;
        }
        return inner_->RegOpenKeyExW(key, subKey, options, access, result);
    }
    os::LSTATUS RegOpenKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) override {
        if (IsDenied(subKey)) {
            *result = nullptr;
            return os::ERROR_ACCESS_DENIED;
        }
        return inner_->RegOpenKeyW(key, subKey, result);
    }
    os::LSTATUS RegCreateKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD reserved, char16_t* keyClass,
                                os::DWORD options, os::REGSAM access, const void* security, os::HKEY* result,
                                os::DWORD* disposition) override {
        if (IsDenied(subKey)) {
            *result = nullptr;
            return os::ERROR_ACCESS_DENIED;
        }
        return inner_->RegCreateKeyExW(key, subKey, reserved, keyClass, options, access, security, result,
                                       disposition);
    }
    os::LSTATUS RegCreateKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) override {
        if (IsDenied(subKey)) {
            *result = nullptr;
            return os::ERROR_ACCESS_DENIED;
        }
        return inner_->RegCreateKeyW(key, subKey, result);
    }
    os::LSTATUS RegQueryValueExW(os::HKEY key, const char16_t* valueName, os::DWORD* reserved,
                                 os::DWORD* type, os::BYTE* data, os::DWORD* dataSize) override {
        return inner_->RegQueryValueExW(key, valueName, reserved, type, data, dataSize);
    }
    os::LSTATUS RegSetValueExW(os::HKEY key, const char16_t* valueName, os::DWORD reserved, os::DWORD type,
                               const os::BYTE* data, os::DWORD dataSize) override {
        if (writeLimit_ >= 0 && writes_ >= writeLimit_) {
            return os::ERROR_ACCESS_DENIED;
        }
        ++writes_;
        return inner_->RegSetValueExW(key, valueName, reserved, type, data, dataSize);
    }
    os::LSTATUS RegCloseKey(os::HKEY key) override { return inner_->RegCloseKey(key); }

private:
    static std::u16string Lower(std::u16string_view text) {
        std::u16string lower(text);
        for (char16_t& c : lower) {
            if (c >= u'A' && c <= u'Z') {
                c = static_cast<char16_t>(c + 32);
            }
        }
        return lower;
    }
    bool IsDenied(const char16_t* subKey) const {
        return subKey != nullptr && !denied_.empty() && denied_.count(Lower(subKey)) > 0;
    }

    os::RegistryPort* inner_;
    std::set<std::u16string> denied_;
    std::int64_t writeLimit_ = -1;
    std::int64_t writes_ = 0;
};

} // namespace tovik_test
