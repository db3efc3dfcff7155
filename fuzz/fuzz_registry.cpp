// The registry store against an in-memory model: key paths that fold letter
// case and may hold empty levels, values of any type and size, sub-tree
// deletes, counts, buffer-size answers, access rights, and handles that
// outlive their key (deleted, and perhaps made again in other letter case).
// Every status and every byte read must be what the model says.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "RegistryStore.h"

namespace RS = RegistryStore;

namespace {

// The status the model expects from calls through an open handle whose key has since been deleted.
// DeleteKey is the exception: the model has it answer StatusNotFound there.
constexpr int32_t KeyDeleted = 1018;

// Only ASCII letters fold; other bytes stay as they are. Folded text is what the model's maps are
// keyed by, so two spellings of one path or name meet in one entry.
std::string Fold(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

struct Value {
    uint32_t type;
    std::string bytes;
};

// What the store should hold: keys by folded path (the root "" always
// exists), each with its path as first created and its values by folded name.
struct Model {
    // The root is never an entry here. Every other key has its parents present too, because Create
    // adds each missing level and DeleteKey erases whole sub-trees.
    std::map<std::string, std::string> keys;                     // folded -> as stored
    // An entry appears with the first value set on a key, so a missing entry means no values.
    // DeleteKey must clear this map along with keys, or a key made again would bring its old
    // values back.
    std::map<std::string, std::map<std::string, Value>> values;  // folded path -> folded name

    // Gives the spelling the key was first created with, whatever case is asked for. The root
    // gives an empty string, which is a hit and differs from nullopt.
    std::optional<std::string> Find(const std::string& path) const {
        if (path.empty()) return std::string();
        auto it = keys.find(Fold(path));
        if (it == keys.end()) return std::nullopt;
        return it->second;
    }
    // True for the folder itself as well as for what lies under it. The backslash test keeps "ab"
    // from counting as below "a". An empty folder matches only itself, so callers treat the root
    // separately.
    static bool Below(const std::string& folded, const std::string& folderFolded) {
        return folded == folderFolded ||
               (folded.size() > folderFolded.size() &&
                folded.compare(0, folderFolded.size(), folderFolded) == 0 &&
                folded[folderFolded.size()] == '\\');
    }
};

struct Slot {
    RS::Handle handle;
    // Not updated when the key is deleted or made again; Live looks it up anew for each operation.
    std::string path;  // the key's stored path when the handle was opened
    uint32_t access;
};

// Reads the input a byte at a time; zeros once it runs out.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Done() const { return at >= size; }
    // Returning zeros past the end lets a step that began near the end of the input still read all
    // its arguments.
    uint8_t Byte() { return at < size ? data[at++] : 0; }
};

// Key paths from a small alphabet, so that levels meet again in other case
// and empty levels (a doubled or leading backslash) occur.
std::optional<std::string> KeyPath(Reader& in) {
    // One byte gives both the null case and the length, 0 to 6. The bytes 3, 0, 4, 2 give "a\b":
    // three characters, taken from alphabet places 0, 4 and 2.
    const uint8_t b = in.Byte();
    if (b == 0xFF) return std::nullopt;  // a null path
    static const char alphabet[] = {'a', 'A', 'b', 'B', '\\', 'a', 'b', '\\'};
    std::string path;
    for (int n = b % 7; n > 0; --n) path += alphabet[in.Byte() % sizeof alphabet];
    return path;
}

// Names have at most two characters from x, X and y, so that different steps often hit the same
// value. Null and empty names stay distinct for the store call, but the model treats both as the
// unnamed value.
std::optional<std::string> ValueName(Reader& in) {
    const uint8_t b = in.Byte();
    if (b == 0xFF) return std::nullopt;
    static const char alphabet[] = {'x', 'X', 'y'};
    std::string name;
    for (int n = b % 3; n > 0; --n) name += alphabet[in.Byte() % sizeof alphabet];
    return name;
}

// The levels of a key path as the store splits them: one trailing
// backslash is allowed, any other empty level is a bad path.
bool Levels(const std::optional<std::string>& subKey, std::vector<std::string>& levels) {
    // A null or empty sub-key succeeds with no levels, which means the handle's own key.
    if (!subKey || subKey->empty()) return true;
    std::string text = *subKey;
    if (text.back() == '\\') text.pop_back();
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\\', start);
        std::string level =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // "a\" gives the one level "a", while "\" alone, "\a" and "a\\b" end here. Levels found
        // before the empty one stay in the vector, so it is of use only when the answer is true.
        if (level.empty()) return false;
        levels.push_back(level);
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::string Join(std::string base, const std::vector<std::string>& levels) {
    for (const auto& level : levels) {
        // No separator goes after an empty base, so a key directly under the root is "a" and not
        // "\a", the form the model's maps use.
        if (!base.empty()) base += '\\';
        base += level;
    }
    return base;
}

// The pointer borrows from the optional, which must outlive the store call it is passed to.
const char* CStr(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

void Expect(bool ok, const std::string& what) {
    if (!ok) fuzzing::Fail(what);
}

void ExpectStatus(int32_t got, int32_t want, const char* op) {
    if (got != want)
        fuzzing::Fail(std::string(op) + " answered " + std::to_string(got) + ", the model says " +
                      std::to_string(want));
}

// Plays the input as a series of operations on the store and on the model. Each operation reads
// its arguments, calls the store, works out the expected status from the model as it stood before
// the call, applies the change to the model if it should succeed, and then compares. The order of
// the tests in each if-chain matters: it fixes which status wins when several errors apply at
// once.
class Run {
  public:
    explicit Run(Reader& in) : m_in(in) {}

    void Step() {
        switch (m_in.Byte() % 9) {
            case 0:
                Create();
                break;
            case 1:
                Open();
                break;
            case 2:
                Set();
                break;
            case 3:
                Query();
                break;
            case 4:
                Get();
                break;
            case 5:
                DeleteKey();
                break;
            case 6:
                DeleteValue();
                break;
            case 7:
                Info();
                break;
            case 8:
                Close();
                break;
        }
    }
    // Leaves the slots filled with closed handles, so no step may follow it.
    void CloseAll() {
        for (auto& slot : m_slots)
            if (slot) RS::CloseKey(slot->handle);
    }

  private:
    // A handle to act through: the root, an open handle, or a closed one.
    struct Target {
        RS::Handle handle;
        std::optional<Slot> slot;  // none: the root or a closed handle
        bool root;
    };
    Target Pick() {
        const uint8_t b = m_in.Byte();
        // Remainder 0 picks the root, 5 the last closed handle, and the rest one of the four
        // slots: byte 7 leaves 1 and picks slot 3. The root gets every access bit, so the access
        // tests never refuse it.
        if (b % 6 == 0)
            return {RS::RootCurrentUser, Slot{RS::RootCurrentUser, "", 0xFFFFFFFFu}, true};
        if (b % 6 == 5) return {m_closed ? *m_closed : RS::InvalidHandle, std::nullopt, false};
        auto& slot = m_slots[b % 4];
        if (!slot) return {RS::InvalidHandle, std::nullopt, false};
        return {slot->handle, slot, false};
    }
    uint32_t Access() {
        // The first mask is listed twice and so is chosen for two remainders out of five. The mask
        // is kept in the slot, where later operations test it.
        static const uint32_t choices[] = {0x3F, 0x3F, 0x20019, 0x2, 0x1};
        return choices[m_in.Byte() % 5];
    }
    // Takes over a newly opened handle. A handle already in the chosen slot is closed and
    // remembered, so that later steps can try it as a stale one. The slot byte is read only after
    // a successful call, so how the following input is read depends on that outcome.
    void Keep(RS::Handle handle, std::string path, uint32_t access) {
        auto& slot = m_slots[m_in.Byte() % 4];
        if (slot) {
            RS::CloseKey(slot->handle);
            m_closed = slot->handle;
        }
        slot = Slot{handle, std::move(path), access};
    }
    // The key of an open handle as it is now, or none once it was deleted.
    std::optional<std::string> Live(const Slot& slot) const { return m_model.Find(slot.path); }

    void Create() {
        Target t = Pick();
        const auto subKey = KeyPath(m_in);
        const uint32_t access = Access();
        RS::Handle h = RS::InvalidHandle;
        uint32_t disposition = 0;
        const int32_t got =
            RS::CreateKey(t.handle, CStr(subKey), 0, nullptr, 0, access, nullptr, &h, &disposition);
        int32_t want;
        std::vector<std::string> levels;
        std::string stored;
        bool created = false;
        if (!t.slot) {
            want = RS::StatusInvalidHandle;
        } else if (!(t.slot->access & RS::AccessCreateSubKey)) {
            want = RS::StatusAccessDenied;
        } else if (!Levels(subKey, levels)) {
            want = RS::StatusBadPathname;
        } else if (auto base = Live(*t.slot); !base) {
            want = KeyDeleted;
        } else {
            // Starts from the spelling stored now, not the slot's, since the key may have been
            // made again in other case.
            std::string current = *base;
            // Existing levels keep their stored spelling and missing ones take the spelling asked
            // for. With "A" present, creating "a\b" from the root finds "A", then adds "A\b" under
            // the folded key "a\b". With no levels the loop is skipped and the base key itself is
            // opened.
            for (const auto& level : levels) {
                const std::string candidate = Join(current, {level});
                if (auto found = m_model.Find(candidate)) {
                    current = *found;
                } else {
                    m_model.keys[Fold(candidate)] = candidate;
                    current = candidate;
                    created = true;
                }
            }
            stored = current;
            want = RS::StatusSuccess;
        }
        ExpectStatus(got, want, "CreateKey");
        // The statuses agree at this point, so a failure here was expected and left the model's
        // keys unchanged.
        if (got != RS::StatusSuccess) return;
        Expect(disposition == (created ? RS::CreatedNewKey : RS::OpenedExistingKey),
               "CreateKey disposition");
        Keep(h, stored, access);
    }

    // Unlike Create, the model asks no access right of the handle opened through, and a bad path
    // is reported ahead of a deleted key.
    void Open() {
        Target t = Pick();
        const auto subKey = KeyPath(m_in);
        const uint32_t access = Access();
        RS::Handle h = RS::InvalidHandle;
        const int32_t got = RS::OpenKey(t.handle, CStr(subKey), 0, access, &h);
        int32_t want;
        std::vector<std::string> levels;
        std::optional<std::string> found;
        if (!t.slot) {
            want = RS::StatusInvalidHandle;
        } else if (!Levels(subKey, levels)) {
            want = RS::StatusBadPathname;
        } else if (!Live(*t.slot)) {
            want = KeyDeleted;
        } else {
            found = m_model.Find(Join(t.slot->path, levels));
            want = found ? RS::StatusSuccess : RS::StatusNotFound;
        }
        ExpectStatus(got, want, "OpenKey");
        // Keeps the stored spelling from the model rather than the one the input asked for.
        if (got == RS::StatusSuccess) Keep(h, *found, access);
    }

    void Set() {
        Target t = Pick();
        const auto name = ValueName(m_in);
        const uint32_t type = m_in.Byte() % 5;
        std::string bytes;
        // Up to eight bytes, zero included, so empty values are tested too.
        for (int n = m_in.Byte() % 9; n > 0; --n) bytes += static_cast<char>(m_in.Byte());
        const int32_t got = RS::SetValue(t.handle, CStr(name), 0, type,
                                         reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<uint32_t>(bytes.size()));
        int32_t want;
        if (!t.slot) {
            want = RS::StatusInvalidHandle;
        } else if (!(t.slot->access & RS::AccessSetValue)) {
            want = RS::StatusAccessDenied;
        } else if (!Live(*t.slot)) {
            want = KeyDeleted;
        } else {
            // Replaces both type and bytes of a value whose name differs only in case. The outer
            // entry is created here on first use.
            m_model.values[Fold(t.slot->path)][Fold(name.value_or(""))] = Value{type, bytes};
            want = RS::StatusSuccess;
        }
        ExpectStatus(got, want, "SetValue");
    }

    // What a read of the value of the key at path (folded lookup) answers.
    int32_t Read(const std::string& path, const std::string& name, uint32_t capacity,
                 bool withBuffer, uint32_t gotType, const unsigned char* got, uint32_t gotSize) {
        auto key = m_model.values.find(Fold(path));
        if (key == m_model.values.end()) return RS::StatusNotFound;
        auto value = key->second.find(Fold(name));
        if (value == key->second.end()) return RS::StatusNotFound;
        const Value& v = value->second;
        // Type and full size are checked before the capacity, so they must be right even when the
        // bytes do not fit. A five-byte value read with capacity 3 must report size 5 and
        // StatusMoreData; without a buffer the same read must succeed.
        Expect(gotType == v.type, "the type read");
        Expect(gotSize == v.bytes.size(), "the size read");
        if (!withBuffer) return RS::StatusSuccess;
        if (v.bytes.size() > capacity) return RS::StatusMoreData;
        Expect(std::memcmp(got, v.bytes.data(), v.bytes.size()) == 0, "the bytes read");
        return RS::StatusSuccess;
    }

    void Query() {
        Target t = Pick();
        const auto name = ValueName(m_in);
        // Capacities run from 0 to 9 against values of 0 to 8 bytes, giving short, exact and roomy
        // reads, all within the 16-byte buffer.
        const uint32_t capacity = m_in.Byte() % 10;
        const bool withBuffer = m_in.Byte() % 4 != 0;
        unsigned char buffer[16];
        // Set uses types 0 to 4 only, so 99 shows up as a mismatch if the store leaves the type
        // unwritten. The size carries the capacity in and the value's size out.
        uint32_t size = capacity, type = 99;
        const int32_t got = RS::QueryValue(t.handle, CStr(name), nullptr, &type,
                                           withBuffer ? buffer : nullptr, &size);
        int32_t want;
        if (!t.slot) {
            want = RS::StatusInvalidHandle;
        } else if (!(t.slot->access & RS::AccessQueryValue)) {
            want = RS::StatusAccessDenied;
        } else if (!Live(*t.slot)) {
            want = KeyDeleted;
        } else {
            want = Read(t.slot->path, name.value_or(""), capacity, withBuffer, type, buffer, size);
        }
        ExpectStatus(got, want, "QueryValue");
    }

    // Reads a value of a sub-key in one call. The model asks no query right here, unlike in Query,
    // and a buffer is always passed.
    void Get() {
        Target t = Pick();
        const auto subKey = KeyPath(m_in);
        const auto name = ValueName(m_in);
        const uint32_t capacity = m_in.Byte() % 10;
        unsigned char buffer[16];
        uint32_t size = capacity, type = 99;
        const int32_t got = RS::GetValue(t.handle, CStr(subKey), CStr(name), &type, buffer, &size);
        int32_t want;
        std::vector<std::string> levels;
        if (!t.slot) {
            want = RS::StatusInvalidHandle;
        } else if (!Levels(subKey, levels)) {
            want = RS::StatusBadPathname;
        } else if (!Live(*t.slot)) {
            want = KeyDeleted;
        } else {
            const std::string path = Join(t.slot->path, levels);
            // A missing sub-key and a missing value give the same status.
            want = m_model.Find(path)
                       ? Read(path, name.value_or(""), capacity, true, type, buffer, size)
                       : RS::StatusNotFound;
        }
        ExpectStatus(got, want, "GetValue");
    }

    // The model tests neither the handle's access nor whether its key still exists: a path through
    // a deleted key is simply not found.
    void DeleteKey() {
        Target t = Pick();
        const auto subKey = KeyPath(m_in);
        const int32_t got = RS::DeleteKey(t.handle, CStr(subKey));
        int32_t want;
        std::vector<std::string> levels;
        if (!t.slot) {
            want = RS::StatusInvalidHandle;
        } else if (!Levels(subKey, levels)) {
            // The joined path is empty only for the root with no sub-key. That must be refused
            // before the lookup, because Find would report the root as present.
            want = RS::StatusBadPathname;
        } else if (const std::string path = Join(t.slot->path, levels); path.empty()) {
            want = RS::StatusAccessDenied;
        } else if (!m_model.Find(path)) {
            want = RS::StatusNotFound;
        } else {
            const std::string folded = Fold(path);
            // Erasing returns the next iterator, which keeps the walk valid. Open slots under the
            // path are left alone, so later steps use handles whose key is gone.
            for (auto it = m_model.keys.begin(); it != m_model.keys.end();)
                it = Model::Below(it->first, folded) ? m_model.keys.erase(it) : std::next(it);
            for (auto it = m_model.values.begin(); it != m_model.values.end();)
                it = Model::Below(it->first, folded) ? m_model.values.erase(it) : std::next(it);
            want = RS::StatusSuccess;
        }
        ExpectStatus(got, want, "DeleteKey");
    }

    void DeleteValue() {
        Target t = Pick();
        const auto name = ValueName(m_in);
        const int32_t got = RS::DeleteValue(t.handle, CStr(name));
        int32_t want;
        if (!t.slot) {
            want = RS::StatusInvalidHandle;
        } else if (!(t.slot->access & RS::AccessSetValue)) {
            want = RS::StatusAccessDenied;
        } else if (!Live(*t.slot)) {
            want = KeyDeleted;
        } else {
            auto key = m_model.values.find(Fold(t.slot->path));
            // Erase answers 1 or 0, which decides the status. Removing the last value leaves an
            // empty inner map, which Info counts as zero just like a missing one.
            want = key != m_model.values.end() && key->second.erase(Fold(name.value_or("")))
                       ? RS::StatusSuccess
                       : RS::StatusNotFound;
        }
        ExpectStatus(got, want, "DeleteValue");
    }

    void Info() {
        Target t = Pick();
        // Start values that no real count in so short a run reaches, so a count left unwritten is
        // noticed.
        uint32_t subKeys = 12345, count = 12345;
        const int32_t got = RS::QueryInfoKey(t.handle, &subKeys, &count);
        int32_t want;
        if (!t.slot) {
            want = RS::StatusInvalidHandle;
        } else if (!(t.slot->access & RS::AccessQueryValue)) {
            want = RS::StatusAccessDenied;
        } else if (!Live(*t.slot)) {
            want = KeyDeleted;
        } else {
            want = RS::StatusSuccess;
            const std::string folded = Fold(t.slot->path);
            uint32_t children = 0;
            for (const auto& [key, stored] : m_model.keys) {
                // A direct child has no further backslash after the separator. For "a", the key
                // "a\b" counts, but "a\b\a" and "ab" do not. Under the root, any key without a
                // backslash counts.
                const bool direct =
                    folded.empty() ? key.find('\\') == std::string::npos
                                   : Model::Below(key, folded) && key != folded &&
                                         key.find('\\', folded.size() + 1) == std::string::npos;
                children += direct;
            }
            auto values = m_model.values.find(folded);
            const uint32_t valueCount = values == m_model.values.end() ? 0 : values->second.size();
            // Counts are compared only when the status is as expected; otherwise the status check
            // below reports the difference.
            if (got == want) {
                Expect(subKeys == children, "QueryInfoKey sub-keys: " + std::to_string(subKeys) +
                                                ", the model says " + std::to_string(children));
                Expect(count == valueCount, "QueryInfoKey values");
            }
        }
        ExpectStatus(got, want, "QueryInfoKey");
    }

    void Close() {
        auto& slot = m_slots[m_in.Byte() % 4];
        if (!slot) {
            // An empty slot becomes a second close of the last closed handle, which must be
            // refused. This relies on the store not giving that handle value out again in the
            // meantime.
            if (m_closed)
                ExpectStatus(RS::CloseKey(*m_closed), RS::StatusInvalidHandle, "CloseKey");
            return;
        }
        ExpectStatus(RS::CloseKey(slot->handle), RS::StatusSuccess, "CloseKey");
        m_closed = slot->handle;
        slot.reset();
    }

    Reader& m_in;
    Model m_model;
    std::optional<Slot> m_slots[4];
    // Only the most recently closed handle is kept; it feeds Pick and the double close.
    std::optional<RS::Handle> m_closed;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 400) return 0;
    static int runs = 0;
    // Each input gets a folder of its own, because the model starts empty and keys left from an
    // earlier input would contradict it.
    const auto folder = fuzzing::ScratchFolder() / ("store-" + std::to_string(runs++));
    RS::SetLocation(folder.string());
    Reader in{data, size};
    Run run(in);
    // Stops at 40 steps or when the input is used up, whichever comes first.
    for (int step = 0; step < 40 && !in.Done(); ++step) run.Step();
    // Handles are closed before their folder is removed, so none carries over into the next input.
    run.CloseAll();
    std::error_code ec;
    // The error_code form does not throw when removal fails; the next input uses another folder
    // name anyway.
    std::filesystem::remove_all(folder, ec);
    return 0;
}
