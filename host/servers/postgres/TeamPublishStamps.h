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

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/servers/postgres/TeamContent.h"
#include "host/workspace/SvgSanitizer.h"

namespace symlib::team {

class PublishStamps {
  public:
    // The stamps saved at path (none when path is "" or the file cannot be
    // read whole, or was made under other sanitizer rules than
    // rulesVersion); the time the current read of the folder begins is
    // taken now.
    explicit PublishStamps(std::string path, int rulesVersion = svg::kRulesVersion);

    // The SHA-256 (32 raw bytes) recorded for the file below the symbol
    // root ("\" separated) when st, its status now, matches every stamp;
    // nullptr otherwise.
    const std::string* Match(const std::string& relative, const struct stat& st) const;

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
        const std::map<std::string, ContentSymbol>* symbols = nullptr;
        // The files of this read not taken by Match: the only ones that can
        // be stored without being stamped.
        const std::vector<std::string>* readNow = nullptr;
    };

    // The SHA-256 of every symbol stored (path -> 32 raw bytes) when the
    // record says the server's workspace workspaceId held them at revision;
    // none when it does not say so.
    std::optional<std::unordered_map<std::string, std::string>> StoredSymbols(
        int64_t workspaceId, int64_t revision) const;

    // Writes the files recorded by Match and Add, leaving out those changed
    // less than a second before this read began (a change in the same clock
    // tick as the read could keep every stamp), and with published, what
    // the server holds now. Nothing is written when the record would be the
    // one read. Failing to write is not an error: the next publish then
    // reads every file.
    void Save(const std::optional<Published>& published = std::nullopt) const;

    // What is recorded of one file.
    struct Entry {
        std::string relative;
        uint64_t device = 0, inode = 0;
        int64_t size = 0;
        int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
        std::string sha256;
        bool noted = false;  // a check found something in it when it was read
    };

  private:
    static Entry Of(const std::string& relative, const struct stat& st, const std::string& sha256);
    void Load();
    bool LoadStored(std::string_view stamps, std::string_view rest);
    void LoadNoted();
    bool Unchanged(const std::optional<Published>& published) const;
    std::string Text(const std::optional<Published>& published) const;
    void SaveNoted() const;
    // The saved entry of relative, none when there is none.
    const Entry* Find(const std::string& relative) const;

    std::string Header() const;

    std::string m_path;
    int m_rulesVersion = 0;
    int64_t m_readStart = 0;  // seconds since the epoch
    // In the order the last read met the files; a read of an unchanged
    // folder meets them in the same order, so each is found at the cursor
    // and the index is made only when a file is not where it was.
    std::vector<Entry> m_saved;
    mutable size_t m_cursor = 0;
    mutable std::unordered_map<std::string_view, size_t> m_index;
    // What the record said the server held: (workspace, revision) and the
    // stored symbols not among m_saved (path -> SHA-256).
    std::optional<std::pair<int64_t, int64_t>> m_stored;
    std::vector<std::pair<std::string, std::string>> m_storedOthers;
    bool m_anyNoted = false;
    std::vector<Entry> m_added;
    // The files of this read in the order met: an index into m_saved, or
    // (negative, -1 - i) into m_added.
    mutable std::vector<int64_t> m_order;
};

}  // namespace symlib::team
