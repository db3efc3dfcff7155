#pragma once
// What a publisher's folder held when it was last read for a publish: for
// each symbol file that read well as a symbol and whose drawing the SVG
// sanitizer found clean, its device, inode, size, modification and change
// times and its SHA-256. A file whose stamps are all unchanged since is not
// read, hashed or inspected again (the catalogue cache trusts the same
// stamps): a change of the file's bytes moves its change time, which no
// user can set back. The record names the sanitizer's rules version it was
// made under; under other rules it is not used, so every file is inspected
// again. The stamps are kept beside the folder's publish record, in the
// user's state folder (0700), never inside the workspace folder.
//
// After a publish that left the server holding what the folder held (it
// committed, or found nothing to write), the record also names the
// workspace (by its number) and revision and the SHA-256 of every symbol
// stored then; while the server's workspace is that one at that revision,
// nobody has published since, and the stored hashes need not be fetched.
// The symbol files a check found something in when they were read are
// listed beside the stamps (".noted"), so that a later publish that does
// not read them can say there were such findings.
//
// The record is binary: a fixed header (the form's name, its version and
// the sanitizer's rules version), then each file as its path (length
// first), its SHA-256 and its stamps as variable-length numbers, what the
// server held, and a SHA-256 of all that. It is read in one read, every
// length checked against what is left; a record that does not read whole,
// or whose digest differs, is not used at all.
//
// A publish that changed a few files does not write the whole record
// again (a dry run or a refused publish does): a journal beside it (".journal") holds what differs
// from it (the files no longer stamped, the files stamped anew or again, and what the server holds
// now), with the record's own digest, so that it is used with that record only, and a digest of its
// own. Each save writes the journal whole, in one write renamed over the last; once it grows past a
// share of the record, the whole record is written again and the journal
// removed. A journal that does not read whole leaves no stamps at all;
// one that belongs to another record (left beside a record written since)
// is not used.

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/servers/postgres/PathIndex.h"
#include "host/servers/postgres/TeamContent.h"
#include "host/workspace/SvgSanitizer.h"

namespace symlib::team {

struct StoredHashes;

class PublishStamps {
  public:
    // The stamps saved at path (none when path is "" or the file cannot be
    // read whole, is damaged, or was made under other sanitizer rules than
    // rulesVersion); the time the current read of the folder begins is
    // taken now. Stamps saved in the text form of earlier versions are read
    // once and replaced by the next Save.
    explicit PublishStamps(std::string path, int rulesVersion = svg::kRulesVersion);

    // The SHA-256 (32 raw bytes) recorded for the file below the symbol
    // root ("\" separated) when st, its status now, matches every stamp;
    // empty otherwise. It stays valid as long as this object.
    std::string_view Match(const std::string& relative, const struct stat& st) const;

    // Records a file read now, with its status before it was read, that
    // reads as a symbol and whose drawing the sanitizer found clean, for the
    // next read of the folder.
    void Add(const std::string& relative, const struct stat& st, const std::string& sha256);

    // Marks files recorded by Add as ones a check found something in.
    void Note(const std::set<std::string>& relatives);

    // How many files taken by Match were marked by Note when they were read.
    size_t NotedUnchanged() const;

    // The workspace and revision the server held after the publish the
    // record was made by, and the stored symbols then.
    struct Published {
        int64_t workspaceId = 0, revision = 0;
        const ContentSymbols* symbols = nullptr;
        // The files of this read not taken by Match: the only ones that can
        // be stored without being stamped.
        const std::vector<std::string>* readNow = nullptr;
    };

    // Fills stored's rows with the SHA-256 of every symbol stored (path and
    // 32 raw bytes, both viewing this object's memory) and returns true when the
    // record says the server's workspace workspaceId held them at revision;
    // false, leaving stored as it is, when it does not say so.
    bool StoredSymbols(int64_t workspaceId, int64_t revision, StoredHashes& stored) const;

    // Writes the files recorded by Match and Add, leaving out those changed
    // less than a second before this read began (a change in the same clock
    // tick as the read could keep every stamp), and with published, what
    // the server holds now: as a journal beside the record when published
    // is given and the changes are few, else as the whole record; either in
    // one write to a temporary file renamed over the last. Nothing is
    // written when the stamps would be the ones read. Failing to write is
    // not an error: the next publish then reads every file.
    void Save(const std::optional<Published>& published = std::nullopt) const;

    // What is recorded of one file; relative and sha256 view the bytes read
    // or this object's own copies.
    struct Entry {
        std::string_view relative;
        uint64_t device = 0, inode = 0;
        int64_t size = 0;
        int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
        std::string_view sha256;
        bool noted = false;  // a check found something in it when it was read
        // The record holds the path; and the stamps and SHA-256 it holds
        // for it are these (the journal does not change them).
        bool inBase = false, fromBase = false;
    };

  private:
    static Entry Of(const struct stat& st);
    void Load();
    bool LoadBinary(std::string_view bytes);
    bool LoadJournal();
    bool ApplyJournal(const std::vector<std::string_view>& removed,
                      const std::vector<Entry>& stamped);
    std::string JournalBytes(const std::optional<Published>& published, bool& worth) const;
    void PutServerState(std::string& out, const std::optional<Published>& published) const;
    void SaveWhole(const std::optional<Published>& published) const;
    bool LoadText(std::string_view text);
    bool LoadStoredText(std::string_view stamps, std::string_view rest);
    void LoadNoted();
    bool Unchanged(const std::optional<Published>& published) const;
    bool Recent(const Entry& e) const;
    const Entry& InOrder(int64_t at) const;
    std::string Bytes(const std::optional<Published>& published) const;
    void SaveNoted() const;
    // The saved entry of relative, none when there is none.
    const Entry* Find(const std::string& relative) const;
    std::string_view Own(std::string_view bytes);

    std::string m_path;
    int m_rulesVersion = 0;
    int64_t m_readStart = 0;  // seconds since the epoch
    bool m_fromText = false;  // the record read was of the text form
    // The record's bytes as read: the saved entries view them.
    std::string m_bytes;
    // The journal's bytes as read ("": none); the entries it gave view them.
    std::string m_journal;
    // The record read whole in the binary form, so that a journal may
    // extend it: its digest and the bytes of what it says the server held.
    bool m_baseBinary = false;
    std::string_view m_baseDigest, m_baseServerState;
    // The record's paths the journal read left out.
    std::vector<std::string_view> m_baseRemoved;
    std::deque<std::string> m_owned;  // what the other entries view
    // In the order the last read met the files; a read of an unchanged
    // folder meets them in the same order, so each is found at the cursor
    // and the index is made only when a file is not where it was.
    std::vector<Entry> m_saved;
    mutable size_t m_cursor = 0;
    mutable PathIndex m_index;
    // What the record said the server held: (workspace, revision) and the
    // stored symbols not among m_saved (path -> SHA-256).
    std::optional<std::pair<int64_t, int64_t>> m_stored;
    std::vector<std::pair<std::string_view, std::string_view>> m_storedOthers;
    bool m_anyNoted = false;
    std::vector<Entry> m_added;
    // The files of this read in the order met: an index into m_saved, or
    // (negative, -1 - i) into m_added.
    mutable std::vector<int64_t> m_order;
};

}  // namespace symlib::team
