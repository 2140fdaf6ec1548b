// The registry of the simulated machine: a tree of keys with typed values, the advapi32 calls on it with
// Windows' results, and .reg text in the format regedit writes.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "platform/sim/sim_internal.h"
#include "profiles/reg_text.h"

namespace sim {

namespace {

// Find returns this when a handle is still open but its path no longer leads to a key in the tree.
constexpr os::DWORD ERROR_KEY_DELETED = 1018;
constexpr os::REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr os::REGSAM KEY_SET_VALUE = 0x0002;
constexpr os::REGSAM KEY_CREATE_SUB_KEY = 0x0004;
// Kept in an open handle's access, this bit makes Find skip the test for the single right. It
// shares no bit with kWriteRights (0x02000000 & 0x000D0026 is 0), so asking for it alone is not
// refused under HKEY_LOCAL_MACHINE.
constexpr os::REGSAM MAXIMUM_ALLOWED = 0x02000000;
// Every right that changes a key: KEY_SET_VALUE, KEY_CREATE_SUB_KEY, KEY_CREATE_LINK, DELETE, WRITE_DAC,
// WRITE_OWNER. A standard user holds none of them under HKEY_LOCAL_MACHINE.
constexpr os::REGSAM kWriteRights = 0x000D0026;
// Values of 1 MB and more are refused (the standard registry format's limit for one value).
constexpr std::size_t kValueSizeLimit = 1024 * 1024;

// The data is held as raw bytes whatever the type says; nothing here adds or checks a string
// terminator.
struct Value {
    std::u16string name;
    os::DWORD type = os::REG_NONE;
    std::vector<std::uint8_t> data;
};

// A node owns its subtree through the unique_ptrs, so erasing a child frees everything below it.
// The map key is the lower-case name used for lookup, while name keeps the case in which the key
// was created.
struct Key {
    std::u16string name;
    std::map<std::u16string, std::unique_ptr<Key>> children; // by lower-case name, so sorted as regedit
    std::vector<Value> values;                               // in the order first written

    // The pointer goes stale as soon as a value is added to or erased from this key, because both
    // may move the vector's elements.
    Value* FindValue(const std::u16string& valueName) {
        for (Value& value : values) {
            if (EqualsNoCase(value.name, valueName)) {
                return &value;
            }
        }
        return nullptr;
    }
};

// A handle remembers a path and not a Key pointer. Deleting a key therefore leaves no dangling
// pointer behind in open handles, and a handle works again if its key is created anew.
struct OpenKey {
    std::vector<std::u16string> path; // root name first, lower case
    std::u16string display;           // as written, for effects
    os::REGSAM access = 0;
    Origin origin;
};

// Empty parts are dropped, so leading, trailing and doubled backslashes do no harm:
// "\HKCU\\Software\" gives "HKCU" and "Software". An empty path gives an empty list.
std::vector<std::u16string> SplitPath(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

// The canonical root name of a root as regedit or reg.exe may write it; empty when unknown.
std::u16string RootName(const std::u16string& name) {
    const std::u16string lower = Lower(name);
    if (lower == u"hkey_current_user" || lower == u"hkcu") {
        return u"HKEY_CURRENT_USER";
    }
    if (lower == u"hkey_local_machine" || lower == u"hklm") {
        return u"HKEY_LOCAL_MACHINE";
    }
    if (lower == u"hkey_classes_root" || lower == u"hkcr") {
        return u"HKEY_CLASSES_ROOT";
    }
    if (lower == u"hkey_current_config" || lower == u"hkcc") {
        return u"HKEY_CURRENT_CONFIG";
    }
    if (lower == u"hkey_users" || lower == u"hku") {
        return u"HKEY_USERS";
    }
    return {};
}

// An empty result tells callers that the handle is not one of these roots and has to be looked up
// among the opened ones.
std::u16string PredefinedRootName(os::HKEY key) {
    if (key == os::HKEY_CURRENT_USER) {
        return u"HKEY_CURRENT_USER";
    }
    if (key == os::HKEY_LOCAL_MACHINE) {
        return u"HKEY_LOCAL_MACHINE";
    }
    if (key == os::HKEY_CLASSES_ROOT) {
        return u"HKEY_CLASSES_ROOT";
    }
    if (key == os::HKEY_CURRENT_CONFIG) {
        return u"HKEY_CURRENT_CONFIG";
    }
    return {};
}

std::u16string Join(const std::vector<std::u16string>& parts) {
    std::u16string text;
    for (const auto& part : parts) {
        if (!text.empty()) {
            text += u'\\';
        }
        text += part;
    }
    return text;
}

// Two faces on one tree. The SimRegistry methods address keys by full path, literally: no access
// check, no 32-bit redirection. The RegistryPort methods go from a handle to a path (Resolve),
// then through the view and rights checks, and then to the node (Walk). The public methods take
// lock_ themselves or forward to one that does, and the private helpers expect it to be held. The
// mutex is not recursive, and record_ and site_ run while it is held, so neither callback may call
// back into this object.
class RegistryModel : public SimRegistry, public os::RegistryPort {
public:
    RegistryModel(std::function<void(Effect)> record, std::function<std::string()> site)
        : record_(std::move(record)), site_(std::move(site)) {
        for (const char16_t* root : {u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE", u"HKEY_CLASSES_ROOT",
                                     u"HKEY_CURRENT_CONFIG", u"HKEY_USERS"}) {
            auto key = std::make_unique<Key>();
            key->name = root;
            // Filed under the lower-case full name. Walk relies on this: whatever root name
            // Canonical lets through is found by roots_.at without throwing.
            roots_[Lower(root)] = std::move(key);
        }
        // Keys every Windows installation has.
        for (const auto& [root, name] :
             {std::pair{u"hkey_current_user", u"Software"}, {u"hkey_local_machine", u"SOFTWARE"}}) {
            // Put into the tree directly and not through Walk, so no "reg-key" effect is recorded
            // for these starting keys.
            auto key = std::make_unique<Key>();
            key->name = name;
            roots_.at(root)->children[Lower(name)] = std::move(key);
        }
    }

    // ---- SimRegistry ----
    void SetValue(const std::u16string& keyPath, const std::u16string& name, os::DWORD type,
                  const std::vector<std::uint8_t>& data) override {
        std::lock_guard guard(lock_);
        // Missing levels are created on the way, each with its own effect. Null comes back only
        // for an empty path or an unknown root, and the call then does nothing.
        Key* key = Walk(SplitPath(keyPath), true, nullptr);
        if (key == nullptr) {
            return;
        }
        Store(*key, name, type, data);
    }

    bool GetValue(const std::u16string& keyPath, const std::u16string& name, os::DWORD* type,
                  std::vector<std::uint8_t>* data) const override {
        std::lock_guard guard(lock_);
        // Walk is not const because it can create keys. With create false it changes nothing and
        // records nothing, which is what makes the cast acceptable here and in the other const
        // methods.
        Key* key = const_cast<RegistryModel*>(this)->Walk(SplitPath(keyPath), false, nullptr);
        Value* value = key == nullptr ? nullptr : key->FindValue(name);
        if (value == nullptr) {
            return false;
        }
        if (type != nullptr) {
            *type = value->type;
        }
        if (data != nullptr) {
            *data = value->data;
        }
        return true;
    }

    bool KeyExists(const std::u16string& keyPath) const override {
        std::lock_guard guard(lock_);
        return const_cast<RegistryModel*>(this)->Walk(SplitPath(keyPath), false, nullptr) != nullptr;
    }

    void DeleteKey(const std::u16string& keyPath) override {
        std::lock_guard guard(lock_);
        // Handles to the key or to keys below it stay in open_; using one to read or write a value
        // then gives ERROR_KEY_DELETED.
        DeleteLocked(SplitPath(keyPath));
    }

    void MakeUnopenable(const std::u16string& keyPath) override {
        std::lock_guard guard(lock_);
        // Short and long root names must end up as the same text, since Denied compares whole
        // strings: "HKCU\App" is stored as "hkey_current_user\app". The key need not exist.
        // Handles that are already open keep working, because Find does not consult this set.
        auto parts = Canonical(SplitPath(keyPath));
        if (!parts.empty()) {
            unopenable_.insert(LowerPath(parts));
        }
    }

    bool ImportRegText(const std::u16string& text, std::string* error) override;
    std::u16string ExportRegText(const std::u16string& keyPath) const override;

    // The path of subKey below key, in the view that access asks for; the error Windows gives for a bad
    // handle or a contradictory view otherwise.
    os::LSTATUS ResolveInView(os::HKEY key, const char16_t* subKey, os::REGSAM access,
                              std::vector<std::u16string>* path) const {
        // The handle has to be resolved first: InView looks at the complete path, and the handle
        // may already supply the part that decides on redirection.
        if (!Resolve(key, subKey, path)) {
            return os::ERROR_INVALID_HANDLE;
        }
        if (!InView(access, path)) {
            return os::ERROR_INVALID_PARAMETER;
        }
        return os::ERROR_SUCCESS;
    }

    // ---- RegistryPort ----
    os::LSTATUS RegOpenKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD, os::REGSAM access,
                              os::HKEY* result) override {
        std::lock_guard guard(lock_);
        if (result == nullptr) {
            return os::ERROR_INVALID_PARAMETER;
        }
        *result = nullptr;
        // The result was cleared just above, so a caller that ignores one of the errors below
        // holds a null handle and not a stale one.
        std::vector<std::u16string> path;
        if (const os::LSTATUS status = ResolveInView(key, subKey, access, &path);
            status != os::ERROR_SUCCESS) {
            return status;
        }
        // Rights are checked before existence, so a blocked path gives ERROR_ACCESS_DENIED whether
        // or not there is a key at its end.
        if (Denied(path) || RefusedToUser(path, access, "open")) {
            return os::ERROR_ACCESS_DENIED;
        }
        if (Walk(path, false, nullptr) == nullptr) {
            return os::ERROR_FILE_NOT_FOUND;
        }
        *result = NewHandle(path, Granted(path, access), "RegOpenKeyExW");
        return os::ERROR_SUCCESS;
    }

    os::LSTATUS RegOpenKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) override {
        // With MAXIMUM_ALLOWED the open succeeds under HKEY_LOCAL_MACHINE too, but Granted cuts
        // that handle down to reading.
        return RegOpenKeyExW(key, subKey, 0, MAXIMUM_ALLOWED, result);
    }

    os::LSTATUS RegCreateKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD, char16_t*, os::DWORD,
                                os::REGSAM access, const void*, os::HKEY* result,
                                os::DWORD* disposition) override {
        std::lock_guard guard(lock_);
        if (result == nullptr) {
            return os::ERROR_INVALID_PARAMETER;
        }
        *result = nullptr;
        std::vector<std::u16string> path;
        if (const os::LSTATUS status = ResolveInView(key, subKey, access, &path);
            status != os::ERROR_SUCCESS) {
            return status;
        }
        // Creating a key needs KEY_CREATE_SUB_KEY on its parent, which the user lacks machine-wide.
        if (Denied(path) || RefusedToUser(path, access, "open") ||
            (MachineWide(path) && Walk(path, false, nullptr) == nullptr &&
             RefusedToUser(path, KEY_CREATE_SUB_KEY, "create"))) {
            // The order of the tests above matters because RefusedToUser records an effect
            // whenever it refuses. The "create" refusal is reached only if the "open" one did not
            // apply and the key is really missing, so one call records at most one refusal.
            return os::ERROR_ACCESS_DENIED;
        }
        // Walk sets this when it makes any level. That is enough to tell whether the last key is
        // new, since a key below a missing parent cannot have existed.
        bool created = false;
        if (Walk(path, true, &created) == nullptr) {
            return os::ERROR_FILE_NOT_FOUND;
        }
        if (disposition != nullptr) {
            *disposition = created ? os::REG_CREATED_NEW_KEY : os::REG_OPENED_EXISTING_KEY;
        }
        *result = NewHandle(path, Granted(path, access), "RegCreateKeyExW");
        return os::ERROR_SUCCESS;
    }

    os::LSTATUS RegCreateKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) override {
        // An existing key under HKEY_LOCAL_MACHINE is opened for reading this way, while a missing
        // one is refused.
        return RegCreateKeyExW(key, subKey, 0, nullptr, os::REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, nullptr,
                               result, nullptr);
    }

    os::LSTATUS RegQueryValueExW(os::HKEY key, const char16_t* valueName, os::DWORD* reserved,
                                 os::DWORD* type, os::BYTE* data, os::DWORD* dataSize) override {
        std::lock_guard guard(lock_);
        // A buffer without a size cannot be checked for room, so that pair is refused before the
        // handle is looked at.
        if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) {
            return os::ERROR_INVALID_PARAMETER;
        }
        const OpenKey* open = nullptr;
        Key* node = nullptr;
        const os::LSTATUS status = Find(key, KEY_QUERY_VALUE, &open, &node);
        if (status != os::ERROR_SUCCESS) {
            return status;
        }
        Value* value = node->FindValue(NullToEmpty(valueName));
        if (value == nullptr) {
            return os::ERROR_FILE_NOT_FOUND;
        }
        if (type != nullptr) {
            *type = value->type;
        }
        const auto size = static_cast<os::DWORD>(value->data.size());
        // Without a buffer this is a query for the size, or for the type alone when dataSize is
        // null too.
        if (data == nullptr) {
            if (dataSize != nullptr) {
                *dataSize = size;
            }
            return os::ERROR_SUCCESS;
        }
        // For a 10-byte value and a 4-byte buffer, dataSize becomes 10 and ERROR_MORE_DATA is
        // returned; the type has already been written by then. A buffer of exactly 10 bytes is
        // enough.
        if (*dataSize < size) {
            // The buffer is left as it was; the caller learns the size it needs.
            *dataSize = size;
            return os::ERROR_MORE_DATA;
        }
        // The bytes are copied as stored. A string saved without a terminator comes back without
        // one, so the caller must go by dataSize.
        std::copy(value->data.begin(), value->data.end(), data);
        *dataSize = size;
        return os::ERROR_SUCCESS;
    }

    os::LSTATUS RegSetValueExW(os::HKEY key, const char16_t* valueName, os::DWORD, os::DWORD type,
                               const os::BYTE* data, os::DWORD dataSize) override {
        std::lock_guard guard(lock_);
        // Null data with size 0 is allowed and stores an empty value.
        if (data == nullptr && dataSize != 0) {
            return os::ERROR_INVALID_PARAMETER;
        }
        // 1,048,575 bytes pass and 1,048,576 are refused. The test comes before the handle lookup
        // and before any byte is copied.
        if (dataSize >= kValueSizeLimit) {
            return os::ERROR_INVALID_PARAMETER;
        }
        const OpenKey* open = nullptr;
        Key* node = nullptr;
        const os::LSTATUS status = Find(key, KEY_SET_VALUE, &open, &node);
        if (status != os::ERROR_SUCCESS) {
            return status;
        }
        std::vector<std::uint8_t> bytes(data, data + dataSize);
        Store(*node, NullToEmpty(valueName), type, bytes);
        return os::ERROR_SUCCESS;
    }

    os::LSTATUS RegCloseKey(os::HKEY key) override {
        std::lock_guard guard(lock_);
        // Predefined roots are not in open_, so without this test closing one would report an
        // invalid handle.
        if (!PredefinedRootName(key).empty()) {
            return os::ERROR_SUCCESS;
        }
        // Closing the same handle twice gives ERROR_INVALID_HANDLE the second time. Handle numbers
        // are not reused, so a late second close cannot hit a newer key.
        return open_.erase(reinterpret_cast<std::uintptr_t>(key)) > 0 ? os::ERROR_SUCCESS
                                                                      : os::ERROR_INVALID_HANDLE;
    }

private:
    // Root name canonicalised; empty when the root is unknown.
    static std::vector<std::u16string> Canonical(std::vector<std::u16string> parts) {
        if (parts.empty()) {
            return parts;
        }
        // Full names map to themselves, so a path may pass through here more than once, as it does
        // when a caller canonicalises and then calls Walk.
        parts[0] = RootName(parts[0]);
        if (parts[0].empty()) {
            return {};
        }
        return parts;
    }

    // The form in which unopenable_ is both filled and searched; the two sides must go on using
    // the same one.
    static std::u16string LowerPath(const std::vector<std::u16string>& parts) { return Lower(Join(parts)); }

    static bool MachineWide(const std::vector<std::u16string>& path) {
        return !path.empty() && RootName(path[0]) == u"HKEY_LOCAL_MACHINE";
    }

    // A write right asked for under HKEY_LOCAL_MACHINE: refused to the user, and recorded.
    bool RefusedToUser(const std::vector<std::u16string>& path, os::REGSAM access, const char* op) {
        // Any single write bit is enough to refuse the whole request, even when reading was asked
        // for with it. Because a refusal is also recorded, call this only where the caller will
        // then return the error.
        if (!MachineWide(path) || (access & kWriteRights) == 0) {
            return false;
        }
        Effect effect;
        effect.kind = "reg-denied";
        effect.fields = {{"op", op}, {"key", Utf16ToUtf8(Join(path))}, {"access", Hex(access)}};
        record_(std::move(effect));
        return true;
    }

    // MAXIMUM_ALLOWED grants the user only reading under HKEY_LOCAL_MACHINE.
    static os::REGSAM Granted(const std::vector<std::u16string>& path, os::REGSAM access) {
        // The other bits asked for are dropped together with MAXIMUM_ALLOWED. A handle below
        // HKEY_LOCAL_MACHINE thus never carries that bit, and a later write through it fails on
        // the plain rights test in Find.
        if (MachineWide(path) && (access & MAXIMUM_ALLOWED) != 0) {
            return os::KEY_READ;
        }
        // The view flags have already done their work in choosing the path and are not rights.
        // MAXIMUM_ALLOWED stays set here for the other roots, and Find reads it as full access.
        return access & ~(os::KEY_WOW64_32KEY | os::KEY_WOW64_64KEY);
    }

    // The 32-bit view (KEY_WOW64_32KEY) of HKEY_LOCAL_MACHINE\SOFTWARE is its Wow6432Node subkey, apart
    // from SOFTWARE\Classes, which both views share. False when both views are asked for.
    static bool InView(os::REGSAM access, std::vector<std::u16string>* path) {
        const bool view32 = (access & os::KEY_WOW64_32KEY) != 0;
        if (view32 && (access & os::KEY_WOW64_64KEY) != 0) {
            return false;
        }
        // The size test keeps index 2 in range. The test for "wow6432node" prevents a second
        // insertion when the path comes from a handle that is already redirected. For example,
        // HKEY_LOCAL_MACHINE\SOFTWARE\App becomes HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\App, and
        // a subkey opened from there with the same flag stays below that node.
        if (view32 && MachineWide(*path) && path->size() > 2 && Lower((*path)[1]) == u"software" &&
            Lower((*path)[2]) != u"classes" && Lower((*path)[2]) != u"wow6432node") {
            path->insert(path->begin() + 2, u"Wow6432Node");
        }
        return true;
    }

    bool Denied(const std::vector<std::u16string>& path) const {
        // A key that cannot be opened cannot be passed through either.
        for (std::size_t length = 1; length <= path.size(); ++length) {
            std::vector<std::u16string> prefix(path.begin(),
                                               path.begin() + static_cast<std::ptrdiff_t>(length));
            // For HKEY_CURRENT_USER\A\B the root, then the root with A, then the full path are
            // looked up, so blocking A blocks B as well.
            if (unopenable_.count(LowerPath(prefix)) > 0) {
                return true;
            }
        }
        return false;
    }

    // Walks to a key; with create, makes the missing levels (recording each).
    Key* Walk(std::vector<std::u16string> parts, bool create, bool* created) {
        parts = Canonical(std::move(parts));
        if (parts.empty()) {
            return nullptr;
        }
        // Cannot throw: Canonical leaves only names for which the constructor made a root.
        Key* key = roots_.at(Lower(parts[0])).get();
        std::u16string display = parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i) {
            display += u"\\" + parts[i];
            auto found = key->children.find(Lower(parts[i]));
            if (found == key->children.end()) {
                if (!create) {
                    return nullptr;
                }
                auto child = std::make_unique<Key>();
                child->name = parts[i];
                found = key->children.emplace(Lower(parts[i]), std::move(child)).first;
                // Set to true but never to false, so the caller has to start it at false.
                if (created != nullptr) {
                    *created = true;
                }
                Effect effect;
                effect.kind = "reg-key";
                effect.fields = {{"key", Utf16ToUtf8(display)}, {"op", "create"}};
                record_(std::move(effect));
            } else {
                // Swaps the part as the caller wrote it for the stored name. Walking
                // "software\New" below HKEY_LOCAL_MACHINE therefore records the new key under
                // "SOFTWARE\New".
                display.resize(display.size() - parts[i].size());
                display += found->second->name;
            }
            key = found->second.get();
        }
        return key;
    }

    void DeleteLocked(std::vector<std::u16string> parts) {
        parts = Canonical(std::move(parts));
        // A root alone, an unknown root and an empty path are all ignored, so the roots cannot be
        // removed and roots_.at stays valid.
        if (parts.size() < 2) {
            return;
        }
        const std::u16string last = Lower(parts.back());
        parts.pop_back();
        Key* parent = Walk(parts, false, nullptr);
        if (parent != nullptr) {
            // Frees the whole subtree, so a Key pointer into it must not be used afterwards. A
            // name that is not there is no error, and no effect is recorded either way.
            parent->children.erase(last);
        }
    }

    void Store(Key& key, const std::u16string& name, os::DWORD type, const std::vector<std::uint8_t>& data) {
        // An existing value is overwritten where it stands and keeps its place and the case of its
        // first name. The effect carries the name as given in this call, and it is recorded even
        // when the data is unchanged.
        Value* value = key.FindValue(name);
        if (value == nullptr) {
            key.values.push_back({name, type, data});
        } else {
            value->type = type;
            value->data = data;
        }
        Effect effect;
        effect.kind = "reg-set";
        effect.fields = {{"key", Utf16ToUtf8(DisplayOf(key))},
                         {"name", Utf16ToUtf8(name)},
                         {"type", std::to_string(type)}};
        effect.bytes = data;
        record_(std::move(effect));
    }

    // The full path of a key as written, found by searching the tree (values are set rarely enough).
    std::u16string DisplayOf(const Key& target) const {
        std::u16string found;
        // A std::function and not a plain auto lambda, because the search has to call itself by
        // name.
        std::function<bool(const Key&, const std::u16string&)> search = [&](const Key& key,
                                                                            const std::u16string& path) {
            // Compared by address, so the target must be a node of this tree; for any other Key
            // the result is an empty string.
            if (&key == &target) {
                found = path;
                return true;
            }
            for (const auto& [name, child] : key.children) {
                if (search(*child, path + u"\\" + child->name)) {
                    return true;
                }
            }
            return false;
        };
        for (const auto& [name, root] : roots_) {
            if (search(*root, root->name)) {
                break;
            }
        }
        return found;
    }

    bool Resolve(os::HKEY key, const char16_t* subKey, std::vector<std::u16string>* path) const {
        // Only the handle is checked here. Whether the resulting path leads to a key is left to
        // Walk.
        const std::u16string root = PredefinedRootName(key);
        if (!root.empty()) {
            *path = {root};
        } else {
            auto found = open_.find(reinterpret_cast<std::uintptr_t>(key));
            if (found == open_.end()) {
                return false;
            }
            *path = found->second.path;
        }
        for (auto& part : SplitPath(NullToEmpty(subKey))) {
            path->push_back(part);
        }
        return true;
    }

    os::HKEY NewHandle(const std::vector<std::u16string>& path, os::REGSAM access, const char* call) {
        const std::uintptr_t value = nextHandle_;
        // Handles come out as 0x3010, 0x3014, 0x3018 and so on, and a number is not given out
        // again after it is closed.
        nextHandle_ += 4;
        open_[value] = OpenKey{path, Join(path), access, Origin{call, Utf16ToUtf8(Join(path)), site_()}};
        return reinterpret_cast<os::HKEY>(value);
    }

public:
    // Returns copies, so the list can be used after the lock is released. The map sorts by handle
    // value, which is also the order in which the keys were opened.
    std::vector<std::pair<std::uintptr_t, Origin>> OpenKeys() const {
        std::lock_guard guard(lock_);
        std::vector<std::pair<std::uintptr_t, Origin>> keys;
        for (const auto& [value, open] : open_) {
            keys.emplace_back(value, open.origin);
        }
        return keys;
    }

private:
    os::LSTATUS Find(os::HKEY key, os::REGSAM needed, const OpenKey** open, Key** node) {
        // Stands in for an entry in open_ when the handle is a predefined root, which was never
        // opened. It allows everything, and the HKEY_LOCAL_MACHINE rule is left to the
        // RefusedToUser call below.
        static const OpenKey kRootAccess{{}, {}, MAXIMUM_ALLOWED, {}};
        std::vector<std::u16string> path;
        if (!Resolve(key, nullptr, &path)) {
            return os::ERROR_INVALID_HANDLE;
        }
        auto found = open_.find(reinterpret_cast<std::uintptr_t>(key));
        *open = found == open_.end() ? &kRootAccess : &found->second;
        const os::REGSAM access = (*open)->access;
        // This refusal is not recorded as an effect. The handle was simply opened without the
        // right, for example with KEY_QUERY_VALUE and then used to set a value.
        if ((access & MAXIMUM_ALLOWED) == 0 && (access & needed) == 0) {
            return os::ERROR_ACCESS_DENIED;
        }
        // Granted removes MAXIMUM_ALLOWED from opened machine keys, so in practice this refuses
        // and records writes made directly on the HKEY_LOCAL_MACHINE root.
        if ((access & MAXIMUM_ALLOWED) != 0 && RefusedToUser(path, needed, "write")) {
            return os::ERROR_ACCESS_DENIED;
        }
        *node = Walk(path, false, nullptr);
        // The node is looked up afresh on each call, which is how a key deleted after it was
        // opened is noticed.
        return *node == nullptr ? ERROR_KEY_DELETED : os::ERROR_SUCCESS;
    }

    void ExportKey(const Key& key, const std::u16string& path, std::u16string* out) const;

    // Mutable so that the const methods can lock it too.
    mutable std::mutex lock_;
    std::function<void(Effect)> record_;
    std::function<std::string()> site_;
    // Filled in the constructor and not added to or removed from later.
    std::map<std::u16string, std::unique_ptr<Key>> roots_;
    std::set<std::u16string> unopenable_;
    // Keyed by the handle's numeric value. Entries leave through RegCloseKey and not when their
    // key is deleted.
    std::map<std::uintptr_t, OpenKey> open_;
    std::uintptr_t nextHandle_ = 0x3010;
};

// ---------------------------------------------------------------- .reg text

void RegistryModel::ExportKey(const Key& key, const std::u16string& path, std::u16string* out) const {
    *out += u"[" + path + u"]\r\n";
    // A key's values must come before its subkeys, because in .reg text a value line belongs to
    // the nearest key header above it.
    for (const Value& value : key.values) {
        *out += profiles::RegValueLine(value.name, value.type, value.data) + u"\r\n";
    }
    *out += u"\r\n";
    // Each child writes its own section with its full path, depth first and sorted by lower-case
    // name. A key without values still gets its header line, so importing the text creates it
    // again.
    for (const auto& [name, child] : key.children) {
        ExportKey(*child, path + u"\\" + child->name, out);
    }
}

std::u16string RegistryModel::ExportRegText(const std::u16string& keyPath) const {
    std::lock_guard guard(lock_);
    std::u16string out = std::u16string(profiles::kRegFileHeader) + u"\r\n";
    auto parts = Canonical(SplitPath(keyPath));
    Key* key = parts.empty() ? nullptr : const_cast<RegistryModel*>(this)->Walk(parts, false, nullptr);
    // An unknown root or a missing key gives a text with just the header.
    if (key == nullptr) {
        return out;
    }
    // The path as stored (the case of the names as they were created).
    std::u16string path = parts[0];
    // Walk returned just the last node, so the path is followed once more to collect the stored
    // names. The at() calls cannot throw, since Walk has just found every level and the lock is
    // still held.
    const Key* walk = roots_.at(Lower(parts[0])).get();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        walk = walk->children.at(Lower(parts[i])).get();
        path += u"\\" + walk->name;
    }
    ExportKey(*key, path, &out);
    return out;
}

bool RegistryModel::ImportRegText(const std::u16string& text, std::string* error) {
    std::vector<profiles::RegEntry> entries;
    // The whole text is parsed before the tree is touched, so text that fails to parse changes
    // nothing.
    if (!profiles::ParseRegText(text, &entries, error)) {
        return false;
    }
    std::lock_guard guard(lock_);
    Key* key = nullptr;
    for (const profiles::RegEntry& entry : entries) {
        switch (entry.kind) {
        case profiles::RegEntry::Kind::DeleteKey:
            DeleteLocked(SplitPath(entry.key));
            // Must be reset, as the current key may have been inside the subtree just freed.
            // Values that follow are skipped until the next key header.
            key = nullptr;
            break;
        case profiles::RegEntry::Kind::Key: {
            auto parts = Canonical(SplitPath(entry.key));
            if (parts.empty()) {
                if (error != nullptr) {
                    *error = "line " + std::to_string(entry.line) + ": unknown root in [" +
                             Utf16ToUtf8(entry.key) + "]";
                }
                // The import stops here without undoing anything: entries before this line have
                // already been applied.
                return false;
            }
            // Creates the key even if no value follows, and records each level that was missing.
            key = Walk(parts, true, nullptr);
            break;
        }
        case profiles::RegEntry::Kind::DeleteValue:
            // Values under a deleted key are skipped, as the editor does.
            if (key != nullptr) {
                // Matches without regard to case, and a name that is not there is no error. Unlike
                // Store, this records no effect.
                std::erase_if(key->values,
                              [&](const Value& value) { return EqualsNoCase(value.name, entry.name); });
            }
            break;
        case profiles::RegEntry::Kind::Value:
            if (key != nullptr) {
                Store(*key, entry.name, entry.type, entry.data);
            }
            break;
        }
    }
    return true;
}

} // namespace

std::unique_ptr<SimRegistry> MakeRegistry(std::function<void(Effect)> record,
                                          std::function<std::string()> site) {
    // The two functions below cast back to RegistryModel without a check, so they may be given
    // only a registry made here.
    return std::make_unique<RegistryModel>(std::move(record), std::move(site));
}

std::vector<std::pair<std::uintptr_t, Origin>> OpenKeysOf(const SimRegistry& registry) {
    return static_cast<const RegistryModel&>(registry).OpenKeys();
}

os::RegistryPort& RegistryPortOf(SimRegistry& registry) {
    // The port is the same object seen through its other base, so the reference is valid only as
    // long as the registry lives.
    return static_cast<RegistryModel&>(registry);
}

// Low byte first, then two zero bytes as the terminator: "Hi" gives 48 00 69 00 00 00, six bytes.
// Empty text gives just the two zero bytes.
std::vector<std::uint8_t> RegSzBytes(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

} // namespace sim
