/*
 * Keeps a tree of registry keys in one sorted map and answers the registry calls of the port from
 * it. Load parses .reg text and applies its entries to the map, and Export writes a branch of the
 * map back as text. In between, callers open or create a key, get a handle, and query or set
 * values through it. A handle stands for a path, not for a key object, so each use looks the key
 * up again. Paths go through Normalized and then SortKey before they reach the map, which makes
 * lookups independent of case and of extra separators.
 */
#include "reg_file_registry.h"

#include <algorithm>

#include "profiles/reg_text.h"

namespace profiletext {

namespace {

// Folds the ASCII letters alone; other letters must match exactly, in key paths as well as in
// value names.
char16_t Fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameName(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char16_t x, char16_t y) { return Fold(x) == Fold(y); });
}

// The map key of a path: case folded, the separator below every other character.
std::u16string SortKey(const std::u16string& path) {
    // The backslash is 0x5C and would sort after a blank or a digit, so "a b" would land between
    // "a" and "a\c". As 0x01 it sorts first and keeps a branch in one unbroken run.
    std::u16string key;
    for (char16_t c : path) {
        key += c == u'\\' ? u'\x01' : Fold(c);
    }
    return key;
}

// "HKCU\..." and "HKEY_CURRENT_USER\..." alike; redundant separators dropped.
std::u16string Normalized(const std::u16string& path) {
    std::u16string out;
    std::size_t at = 0;
    // The bound includes path.size() so that the last part is handled too; there find gives npos,
    // min turns it into the size, and the next start lies past the end. "HKCU\Software\\X\"
    // becomes "HKEY_CURRENT_USER\Software\X".
    while (at <= path.size()) {
        std::size_t end = std::min(path.find(u'\\', at), path.size());
        std::u16string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty()) {
            continue;
        }
        // The short root name counts in first place only; a deeper key called HKCU keeps its name.
        if (out.empty() && (SameName(part, u"HKCU") || SameName(part, u"HKEY_CURRENT_USER"))) {
            part = u"HKEY_CURRENT_USER";
        }
        out += (out.empty() ? u"" : u"\\") + part;
    }
    return out;
}

} // namespace

bool RegFileRegistry::Load(const std::u16string& text, std::string* error) {
    std::vector<profiles::RegEntry> entries;
    // The whole text is parsed before the map is touched, so a text with an error changes nothing.
    // A good text is applied on top of the keys already held.
    if (!profiles::ParseRegText(text, &entries, error)) {
        return false;
    }
    // The key that the following value entries belong to. The pointer stays good while other keys
    // are added, because a std::map does not move its elements.
    Key* key = nullptr;
    for (const profiles::RegEntry& entry : entries) {
        switch (entry.kind) {
        case profiles::RegEntry::Kind::Key:
            key = &FindOrCreate(Normalized(entry.key));
            break;
        case profiles::RegEntry::Kind::DeleteKey: {
            // The separator after the prefix keeps siblings out: deleting "Software\Foo" takes
            // "Software\Foo\Bar" along but leaves "Software\Foo2".
            const std::u16string prefix = SortKey(Normalized(entry.key));
            std::erase_if(keys_, [&](const auto& item) {
                return item.first == prefix || item.first.starts_with(prefix + u'\x01');
            });
            // The current key may just have been erased. Values that follow are skipped until the
            // next key entry.
            key = nullptr;
            break;
        }
        case profiles::RegEntry::Kind::Value:
            if (key != nullptr) {
                Store(*key, entry.name, entry.type, entry.data);
            }
            break;
        case profiles::RegEntry::Kind::DeleteValue:
            if (key != nullptr) {
                std::erase_if(key->values,
                              [&](const Value& value) { return SameName(value.name, entry.name); });
            }
            break;
        }
    }
    // Load stores its values without counting them; the reset also drops the count of earlier
    // writes, so ValuesWritten speaks of the time since the last load.
    written_ = 0;
    return true;
}

std::u16string RegFileRegistry::Export(const std::u16string& keyPath) const {
    std::u16string out = std::u16string(profiles::kRegFileHeader) + u"\r\n";
    // Selects the key itself and whatever lies below it, by the same prefix test as the deletion
    // in Load. If nothing matches, the result is the header line alone.
    const std::u16string prefix = SortKey(Normalized(keyPath));
    for (const auto& [sortKey, key] : keys_) {
        if (sortKey != prefix && !sortKey.starts_with(prefix + u'\x01')) {
            continue;
        }
        out += u"[" + key.path + u"]\r\n";
        for (const Value& value : key.values) {
            out += profiles::RegValueLine(value.name, value.type, value.data) + u"\r\n";
        }
        out += u"\r\n";
    }
    return out;
}

// Starts from the current user's root or from an open handle. A null or empty subKey gives the key
// itself, since Normalized drops the separator left at the end.
std::u16string RegFileRegistry::PathOf(os::HKEY key, const char16_t* subKey) const {
    std::u16string base;
    if (key == os::HKEY_CURRENT_USER) {
        base = u"HKEY_CURRENT_USER";
    } else if (auto found = open_.find(reinterpret_cast<std::uintptr_t>(key)); found != open_.end()) {
        base = found->second;
    } else {
        return {};
    }
    return Normalized(subKey == nullptr ? base : base + u"\\" + subKey);
}

RegFileRegistry::Key* RegFileRegistry::Find(const std::u16string& path) {
    auto found = keys_.find(SortKey(path));
    return found == keys_.end() ? nullptr : &found->second;
}

RegFileRegistry::Key& RegFileRegistry::FindOrCreate(const std::u16string& path) {
    // An existing key keeps the spelling it was created with, even if path differs from it in
    // case.
    auto [found, created] = keys_.try_emplace(SortKey(path));
    if (created) {
        found->second.path = path;
    }
    return found->second;
}

os::HKEY RegFileRegistry::NewHandle(const std::u16string& path) {
    // Numbers are not used again after a close, so a stale handle cannot reach a key opened later.
    const std::uintptr_t handle = nextHandle_;
    nextHandle_ += 4;
    open_[handle] = path;
    return reinterpret_cast<os::HKEY>(handle);
}

void RegFileRegistry::Store(Key& key, const std::u16string& name, os::DWORD type,
                            std::vector<std::uint8_t> data) {
    // A value that exists is replaced in place and keeps its position and the first spelling of
    // its name, so rewriting it does not reorder the export.
    auto found = std::find_if(key.values.begin(), key.values.end(),
                              [&](const Value& value) { return SameName(value.name, name); });
    if (found == key.values.end()) {
        key.values.push_back(Value{name, type, std::move(data)});
    } else {
        found->type = type;
        found->data = std::move(data);
    }
}

os::LSTATUS RegFileRegistry::RegOpenKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD, os::REGSAM,
                                           os::HKEY* result) {
    *result = nullptr;
    const std::u16string path = PathOf(key, subKey);
    if (path.empty()) {
        return os::ERROR_INVALID_HANDLE;
    }
    if (Find(path) == nullptr) {
        return os::ERROR_FILE_NOT_FOUND;
    }
    *result = NewHandle(path);
    return os::ERROR_SUCCESS;
}

os::LSTATUS RegFileRegistry::RegOpenKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) {
    return RegOpenKeyExW(key, subKey, 0, os::KEY_READ, result);
}

os::LSTATUS RegFileRegistry::RegCreateKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD, char16_t*,
                                             os::DWORD, os::REGSAM, const void*, os::HKEY* result,
                                             os::DWORD* disposition) {
    *result = nullptr;
    const std::u16string path = PathOf(key, subKey);
    if (path.empty()) {
        return os::ERROR_INVALID_HANDLE;
    }
    // Must be asked before FindOrCreate, after which the key exists in either case.
    const bool existed = Find(path) != nullptr;
    FindOrCreate(path);
    if (disposition != nullptr) {
        *disposition = existed ? os::REG_OPENED_EXISTING_KEY : os::REG_CREATED_NEW_KEY;
    }
    *result = NewHandle(path);
    return os::ERROR_SUCCESS;
}

os::LSTATUS RegFileRegistry::RegCreateKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) {
    return RegCreateKeyExW(key, subKey, 0, nullptr, 0, os::KEY_ALL_ACCESS, nullptr, result, nullptr);
}

os::LSTATUS RegFileRegistry::RegQueryValueExW(os::HKEY key, const char16_t* valueName, os::DWORD*,
                                              os::DWORD* type, os::BYTE* data, os::DWORD* dataSize) {
    // A closed handle fails here, and so does an open one whose key a later Load has deleted.
    Key* node = Find(PathOf(key, nullptr));
    if (node == nullptr) {
        return os::ERROR_INVALID_HANDLE;
    }
    const std::u16string name = valueName == nullptr ? u"" : valueName;
    auto found = std::find_if(node->values.begin(), node->values.end(),
                              [&](const Value& value) { return SameName(value.name, name); });
    if (found == node->values.end()) {
        return os::ERROR_FILE_NOT_FOUND;
    }
    if (type != nullptr) {
        *type = found->type;
    }
    const auto size = static_cast<os::DWORD>(found->data.size());
    // With a buffer, dataSize must be given and hold its room in bytes. For 8 bytes of data and
    // room for 4, nothing is copied, dataSize becomes 8 and the caller can try again. Without a
    // buffer the call just reports type and size.
    if (data != nullptr && *dataSize < size) {
        *dataSize = size;
        return os::ERROR_MORE_DATA;
    }
    if (data != nullptr) {
        std::copy(found->data.begin(), found->data.end(), data);
    }
    if (dataSize != nullptr) {
        *dataSize = size;
    }
    return os::ERROR_SUCCESS;
}

os::LSTATUS RegFileRegistry::RegSetValueExW(os::HKEY key, const char16_t* valueName, os::DWORD,
                                            os::DWORD type, const os::BYTE* data, os::DWORD dataSize) {
    Key* node = Find(PathOf(key, nullptr));
    if (node == nullptr) {
        return os::ERROR_INVALID_HANDLE;
    }
    Store(*node, valueName == nullptr ? u"" : valueName, type,
          std::vector<std::uint8_t>(data, data + dataSize));
    // Counted here and not in Store, which Load uses as well. Writing the same data again counts
    // too.
    ++written_;
    return os::ERROR_SUCCESS;
}

os::LSTATUS RegFileRegistry::RegCloseKey(os::HKEY key) {
    return open_.erase(reinterpret_cast<std::uintptr_t>(key)) > 0 ? os::ERROR_SUCCESS
                                                                  : os::ERROR_INVALID_HANDLE;
}

} // namespace profiletext
