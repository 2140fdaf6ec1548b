/*
 * Holds a registry as a flat list of keys, each identified by its full case-folded path, with a
 * hash table of values per key. Opening or creating a key composes its path in the shared buffer
 * path_, searches the list for it and hands out a numeric handle; queries and writes turn that
 * handle back into an index into keys_. Because path_ is shared, BuildPath has to succeed right
 * before FindKey or FindOrAddKey. Keys are only appended between two calls of Clear, so the
 * indices behind open handles stay valid until Clear drops the handles as well.
 */
#include "memory_registry.h"

#include <algorithm>
#include <cstring>

namespace tovik_fuzz {
namespace {

// Keys and values seen over a run are kept for reuse; a run that keeps inventing names starts afresh
// beyond these counts, so that memory stays bounded.
constexpr std::size_t kMaxKeys = 64;
constexpr std::size_t kMaxValuesPerKey = 8192;

// Folds A to Z only; other letters, accented ones included, compare exactly.
constexpr char16_t Fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Fold for the functions without ASan below: clang inlines no function across that difference.
__attribute__((no_sanitize("address"))) constexpr char16_t FoldUnchecked(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// HashFolded and EqualFolded read name[0, length) only after Length has read it, with ASan's checks, to
// find its terminator; they run thousands of times per load and save, without checking it again.
__attribute__((no_sanitize("address"))) std::uint64_t HashFolded(const char16_t* name, std::size_t length) {
    // Xor then multiply in the manner of FNV-1a, but one UTF-16 unit per step instead of a byte.
    // Overflow wraps modulo 2^64, and names that differ only in ASCII case get the same hash.
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < length; ++i) {
        hash = (hash ^ FoldUnchecked(name[i])) * 1099511628211ull;
    }
    return hash;
}

// The first argument must be folded already; only name is folded here, unit by unit.
__attribute__((no_sanitize("address"))) bool EqualFolded(const std::u16string& folded, const char16_t* name,
                                                          std::size_t length) {
    if (folded.size() != length) {
        return false;
    }
    const char16_t* own = folded.data();
    for (std::size_t i = 0; i < length; ++i) {
        if (own[i] != FoldUnchecked(name[i])) {
            return false;
        }
    }
    return true;
}

// A null name has length 0, so it addresses the same value as an empty one.
std::size_t Length(const char16_t* text) {
    return text == nullptr ? 0 : std::char_traits<char16_t>::length(text);
}

// The bytes into a value's buffer with memcpy: under ASan, vector::assign of bytes becomes
// __asan_memmove, whose copy is a loop of single bytes; __asan_memcpy checks both ranges the same way
// and copies with the C library.
void CopyInto(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
    out.resize(size);
    // An empty value may come with a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (size != 0) {
        std::memcpy(out.data(), data, size);
    }
}

os::LSTATUS Status(os::DWORD code) {
    return static_cast<os::LSTATUS>(code);
}

} // namespace

MemoryRegistry::MemoryRegistry() {
    // Room for the usual load is taken once here, so that inputs seldom make these vectors grow.
    keys_.reserve(kMaxKeys);
    open_.reserve(64);
    path_.reserve(512);
    denied_.reserve(16);
}

void MemoryRegistry::Clear() {
    // Dropping the keys makes the indices in open_ meaningless; they are cleared further down,
    // before anyone can use them.
    if (keys_.size() >= kMaxKeys) {
        keys_.clear();
    }
    for (Key& key : keys_) {
        key.present = false;
        // Values and slots must go together, since slots holds indices into values. An empty slot
        // table is a legal state: FindValue finds nothing in it and FindOrAddValue builds a new
        // one.
        if (key.values.size() > kMaxValuesPerKey) {
            key.values.clear();
            key.slots.clear();
        }
        const auto madeUp = std::remove_if(key.values.begin(), key.values.end(),
                                           [](const Value& value) { return !value.written; });
        if (madeUp != key.values.end()) {
            // Removing values shifts the ones behind them, so every index in slots has to be
            // rebuilt. The table keeps its size, which is still a power of two and large enough
            // for fewer values.
            key.values.erase(madeUp, key.values.end());
            Rehash(key, key.slots.size());
        }
        for (Value& value : key.values) {
            // Name, hash and old bytes remain, so readers must check present before they use a
            // found value.
            value.present = false;
        }
    }
    // A handle kept from before Clear now gives ERROR_INVALID_HANDLE.
    open_.clear();
    denied_.clear();
}

void MemoryRegistry::Deny(const std::u16string& subKey) {
    std::u16string folded(subKey);
    for (char16_t& c : folded) {
        c = Fold(c);
    }
    // A path denied twice is stored once; folding the already folded copy again changes nothing.
    if (!IsDenied(folded.c_str())) {
        denied_.push_back(std::move(folded));
    }
}

bool MemoryRegistry::IsDenied(const char16_t* subKey) const {
    if (subKey == nullptr || denied_.empty()) {
        return false;
    }
    // Only the sub-key text as passed is compared, without the parent's path.
    const std::size_t length = Length(subKey);
    for (const std::u16string& denied : denied_) {
        if (EqualFolded(denied, subKey, length)) {
            return true;
        }
    }
    return false;
}

std::size_t MemoryRegistry::KeyCount() const {
    return static_cast<std::size_t>(
        std::count_if(keys_.begin(), keys_.end(), [](const Key& key) { return key.present; }));
}

std::size_t MemoryRegistry::ValueCount() const {
    std::size_t count = 0;
    for (const Key& key : keys_) {
        if (key.present) {
            count += static_cast<std::size_t>(std::count_if(key.values.begin(), key.values.end(),
                                                            [](const Value& v) { return v.present; }));
        }
    }
    return count;
}

bool MemoryRegistry::BuildPath(os::HKEY key, const char16_t* subKey) {
    // Open handles are tried first; a value that is none of them must be a predefined key.
    const std::int32_t parent = KeyOf(key);
    if (parent >= 0) {
        path_ = keys_[static_cast<std::size_t>(parent)].path;
    } else {
        // Predefined keys are 0x80000000 + n sign-extended, as on 64-bit Windows.
        const auto root = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key));
        // Sign extension turns 0x80000001 into 0xFFFFFFFF80000001 on 64-bit; the low half extended
        // again must give the same value. Anything else, null included, is refused.
        if (reinterpret_cast<std::intptr_t>(key) != static_cast<std::int32_t>(root) || root < 0x80000000u ||
            root > 0x800000FFu) {
            return false;
        }
        path_.assign(u"root");
        // One character per root keeps the roots apart: 0x80000001 with the sub-key
        // "Software\\App" becomes "root1\\software\\app".
        path_.push_back(static_cast<char16_t>(u'0' + (root & 0xFF)));
    }
    // A null or empty sub-key leaves the parent's path as it is, so the call addresses the parent
    // itself. The separator is added once, before the first character.
    for (const char16_t* c = subKey; c != nullptr && *c != u'\0'; ++c) {
        if (c == subKey) {
            path_.push_back(u'\\');
        }
        path_.push_back(Fold(*c));
    }
    return true;
}

// Also finds keys that Clear has marked gone; callers that need an existing key must check
// present.
std::int32_t MemoryRegistry::FindKey() const {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i].path == path_) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::int32_t MemoryRegistry::FindOrAddKey() {
    std::int32_t found = FindKey();
    if (found < 0) {
        // Appending may move the whole vector, so references to keys taken earlier are no longer
        // valid. That is why keys are passed around as indices.
        keys_.emplace_back();
        keys_.back().path = path_;
        found = static_cast<std::int32_t>(keys_.size() - 1);
    }
    // Revives a key that Clear marked gone. Its old values stay absent until each is written
    // again.
    keys_[static_cast<std::size_t>(found)].present = true;
    return found;
}

std::int32_t MemoryRegistry::KeyOf(os::HKEY handle) const {
    for (const OpenHandle& open : open_) {
        if (open.handle == handle) {
            return open.key;
        }
    }
    // Predefined keys also end here, as they are never entered in open_.
    return -1;
}

os::HKEY MemoryRegistry::Open(std::int32_t key) {
    // The first handle is 0x7F0008, and the highest stays below 0x1000000, so none is null or
    // mistaken for a predefined key. The counter runs on across Clear, so a stale handle does not
    // match a new one until 0x100000 further opens.
    const auto handle =
        reinterpret_cast<os::HKEY>(static_cast<std::uintptr_t>(0x7F0000 + 8 * (++serial_ % 0x100000)));
    open_.push_back(OpenHandle{handle, key});
    return handle;
}

// The slot count must be a power of two, for the mask, and larger than the number of values:
// probing ends only at a free slot.
void MemoryRegistry::Rehash(Key& key, std::size_t slotCount) {
    key.slots.assign(slotCount, -1);
    const std::size_t mask = slotCount - 1;
    for (std::size_t i = 0; i < key.values.size(); ++i) {
        // With 64 slots the mask is 63: a hash of 130 starts at slot 2, moves to 3 if that is
        // taken, and wraps from 63 to 0.
        std::size_t slot = key.values[i].hash & mask;
        while (key.slots[slot] >= 0) {
            slot = (slot + 1) & mask;
        }
        key.slots[slot] = static_cast<std::int32_t>(i);
    }
}

MemoryRegistry::Value* MemoryRegistry::FindValue(Key& key, const char16_t* name, std::size_t length,
                                                 std::uint64_t hash) {
    if (key.slots.empty()) {
        return nullptr;
    }
    const std::size_t mask = key.slots.size() - 1;
    // The first free slot ends the search, so a single slot must never be freed in place: values
    // placed beyond it would no longer be found. The result may be a value marked absent.
    for (std::size_t slot = hash & mask; key.slots[slot] >= 0; slot = (slot + 1) & mask) {
        Value& value = key.values[static_cast<std::size_t>(key.slots[slot])];
        // Comparing the full hash first spares nearly all name comparisons between values that
        // merely share a probe path.
        if (value.hash == hash && EqualFolded(value.name, name, length)) {
            return &value;
        }
    }
    return nullptr;
}

// A new value is returned with present still false; the caller sets it. The reference holds only
// until another value is added to the key.
MemoryRegistry::Value& MemoryRegistry::FindOrAddValue(Key& key, const char16_t* name, std::size_t length,
                                                      std::uint64_t hash) {
    if (Value* found = FindValue(key, name, length, hash)) {
        return *found;
    }
    Value value;
    value.name.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        value.name[i] = Fold(name[i]);
    }
    value.hash = hash;
    key.values.push_back(std::move(value));
    // At most half the slots in use.
    if (key.values.size() * 2 > key.slots.size()) {
        // The new value is already in the list, so Rehash places it too. The first value creates
        // 64 slots; the 33rd makes 66 > 64 and doubles them to 128.
        Rehash(key, std::max<std::size_t>(64, key.slots.size() * 2));
    } else {
        const std::size_t mask = key.slots.size() - 1;
        std::size_t slot = hash & mask;
        while (key.slots[slot] >= 0) {
            slot = (slot + 1) & mask;
        }
        key.slots[slot] = static_cast<std::int32_t>(key.values.size() - 1);
    }
    return key.values.back();
}

void MemoryRegistry::Set(const std::u16string& subKey, const std::u16string& name, os::DWORD type,
                         const std::uint8_t* data, std::size_t size) {
    BuildPath(os::HKEY_CURRENT_USER, subKey.c_str());
    Key& key = keys_[static_cast<std::size_t>(FindOrAddKey())];
    // This path leaves written alone, so a value that only Set has supplied is freed by the next
    // Clear.
    Value& value = FindOrAddValue(key, name.data(), name.size(), HashFolded(name.data(), name.size()));
    value.present = true;
    value.type = type;
    CopyInto(value.data, data, size);
}

os::LSTATUS MemoryRegistry::RegOpenKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD, os::REGSAM,
                                          os::HKEY* result) {
    *result = nullptr;
    // Denial is checked before the handle, so a denied path gives ERROR_ACCESS_DENIED even below
    // an unknown handle.
    if (IsDenied(subKey)) {
        return Status(os::ERROR_ACCESS_DENIED);
    }
    if (!BuildPath(key, subKey)) {
        return Status(os::ERROR_INVALID_HANDLE);
    }
    const std::int32_t found = FindKey();
    // A key left over from an earlier input is known but not present, and counts as missing.
    if (found < 0 || !keys_[static_cast<std::size_t>(found)].present) {
        return Status(os::ERROR_FILE_NOT_FOUND);
    }
    *result = Open(found);
    return Status(os::ERROR_SUCCESS);
}

os::LSTATUS MemoryRegistry::RegOpenKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) {
    return RegOpenKeyExW(key, subKey, 0, 0, result);
}

os::LSTATUS MemoryRegistry::RegCreateKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD, char16_t*,
                                            os::DWORD, os::REGSAM, const void*, os::HKEY* result,
                                            os::DWORD* disposition) {
    *result = nullptr;
    if (IsDenied(subKey)) {
        return Status(os::ERROR_ACCESS_DENIED);
    }
    if (!BuildPath(key, subKey)) {
        return Status(os::ERROR_INVALID_HANDLE);
    }
    // The state must be read before FindOrAddKey, which marks the key present and would make every
    // key look as if it had existed.
    const std::int32_t existing = FindKey();
    const bool existed = existing >= 0 && keys_[static_cast<std::size_t>(existing)].present;
    if (disposition != nullptr) {
        *disposition = existed ? 2u : 1u; // REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY
    }
    *result = Open(FindOrAddKey());
    return Status(os::ERROR_SUCCESS);
}

os::LSTATUS MemoryRegistry::RegCreateKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) {
    return RegCreateKeyExW(key, subKey, 0, nullptr, 0, 0, nullptr, result, nullptr);
}

os::LSTATUS MemoryRegistry::RegQueryValueExW(os::HKEY handle, const char16_t* valueName, os::DWORD*,
                                             os::DWORD* type, os::BYTE* data, os::DWORD* dataSize) {
    const std::int32_t index = KeyOf(handle);
    if (index < 0) {
        return Status(os::ERROR_INVALID_HANDLE);
    }
    const std::size_t length = Length(valueName);
    Value* value =
        FindValue(keys_[static_cast<std::size_t>(index)], valueName, length, HashFolded(valueName, length));
    if (value == nullptr || !value->present) {
        return Status(os::ERROR_FILE_NOT_FOUND);
    }
    // The type is filled in before the size checks, so the caller gets it with ERROR_MORE_DATA as
    // well.
    if (type != nullptr) {
        *type = value->type;
    }
    const auto size = static_cast<os::DWORD>(value->data.size());
    // Without a buffer the call only reports the size, and succeeds.
    if (data == nullptr) {
        if (dataSize != nullptr) {
            *dataSize = size;
        }
        return Status(os::ERROR_SUCCESS);
    }
    if (dataSize == nullptr) {
        return Status(os::ERROR_INVALID_PARAMETER);
    }
    // A short buffer receives no bytes at all, only the size needed: 4 offered for a value of 10
    // sets 10.
    if (*dataSize < size) {
        *dataSize = size;
        return Status(os::ERROR_MORE_DATA);
    }
    if (size != 0) {
        std::memcpy(data, value->data.data(), size);
    }
    *dataSize = size;
    return Status(os::ERROR_SUCCESS);
}

os::LSTATUS MemoryRegistry::RegSetValueExW(os::HKEY handle, const char16_t* valueName, os::DWORD,
                                           os::DWORD type, const os::BYTE* data, os::DWORD dataSize) {
    const std::int32_t index = KeyOf(handle);
    if (index < 0) {
        return Status(os::ERROR_INVALID_HANDLE);
    }
    const std::size_t length = Length(valueName);
    Value& value = FindOrAddValue(keys_[static_cast<std::size_t>(index)], valueName, length,
                                  HashFolded(valueName, length));
    value.present = true;
    // Nothing resets this flag, so the name survives each Clear until the key's values are dropped
    // as a whole.
    value.written = true;
    value.type = type;
    CopyInto(value.data, data, dataSize);
    return Status(os::ERROR_SUCCESS);
}

os::LSTATUS MemoryRegistry::RegCloseKey(os::HKEY handle) {
    for (std::size_t i = 0; i < open_.size(); ++i) {
        if (open_[i].handle == handle) {
            // The last entry fills the gap; the order of open_ carries no meaning because handles
            // are found by value. The key and its values stay.
            open_[i] = open_.back();
            open_.pop_back();
            return Status(os::ERROR_SUCCESS);
        }
    }
    return Status(os::ERROR_INVALID_HANDLE);
}

} // namespace tovik_fuzz
