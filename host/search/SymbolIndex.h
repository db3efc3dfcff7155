#pragma once
// The search index over a workspace's symbol catalogue: the document the
// panel hands out as SymbolLibraryList, whether the server read it from a
// stored file or built it from the symbol files on disk.
//
// The catalogue's document element holds one "Symbol" element per symbol
// file, with Path (relative to the symbol root, "\" separated), Name,
// BehaviourKind and, where the server gives one, a Description (attribute or
// child element). Every symbol is found by its file name without extension,
// its Name, the name the panel's list shows for it (instrument names
// included), its Description and its folder path. Texts are compared folded
// (TextFolding.h): without regard to case or accents.
//
// A query is words in any order; every word must be found in one of those
// texts. Matches are ranked, best first:
//   5  a name (file name, Name or list name) is the whole query
//   4  a name starts with the query
//   3  every word starts a word of the names
//   2  every word lies inside the names
//   1  some word is found only in the description or the folder path
// A query also forgives (WordVocabulary.h): a word of five letters or more
// that no name holds matches a name word one edit away (two from nine
// letters on), and a word that the names write as two adjacent words
// ("pushbutton" for "push button" or "push-button") matches them as if it
// were written so. A match that needed an edit comes after every match that
// did not. Ties go by how much of the symbol's name (its Name, else the
// list's name) the query's letters fill (most first),
// then alphabetically by list name, then path, in the order of
// FileSystem::CompareNames (the order of the panel's listings). The index
// keeps its own copy of what it shows; it does not hold the document.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/search/WordTable.h"
#include "host/search/WordVocabulary.h"

class XmlDocument;

namespace symlib::search {

// One symbol as the index shows it; the views stay valid as long as the index.
struct SymbolView {
    std::string_view path;         // relative to the symbol root, as the catalogue gives it
    std::string_view file;         // the file name, extension included
    std::string_view name;         // the Name attribute ("" without one)
    std::string_view display;      // the name the panel's list shows
    std::string_view folder;       // the folder's path relative to the root, "" for the root
    std::string_view description;  // folded (the index keeps no other form); "" without one
    int32_t kind = 0;              // BehaviourKind; 0 when the catalogue gives none
    uint32_t folderId = 0;         // the folder's number in this index
};

class SymbolIndex {
  public:
    // Score levels, see above.
    enum Score : int {
        ScoreNone = 0,
        ScoreOther = 1,
        ScoreSubstring = 2,
        ScoreWordPrefix = 3,
        ScoreNamePrefix = 4,
        ScoreExact = 5
    };

    struct Hit {
        uint32_t symbol;   // the symbol's number, for Symbol()
        int score;         // the level above; a forgiven word counts as found in the names
        int edits = 0;     // the edits the forgiven words needed, 0 for an exact match
        int coverage = 0;  // per mille of the symbol's name the query's letters fill
    };

    SymbolIndex() = default;
    // Indexes the catalogue document. symbolRoot is the workspace's symbol
    // root folder, as the panel composes paths with it: a folder whose full
    // path (root, "\" and relative path) contains "\PPID\Instruments" gives
    // its Loop- symbols their instrument names, as the panel's list does.
    // Elements that are not "Symbol" or have no Path are passed over; a
    // second Symbol with a path already seen is left out. A document without
    // a document element gives an empty index.
    static SymbolIndex Build(const XmlDocument& catalogue, const std::string& symbolRoot);
    // The same, a catalogue of splitFrom elements or more read in ranges
    // on a few threads and put together in document order: the index is
    // the one a single pass gives. Build splits from kSplitFrom.
    static SymbolIndex Build(const XmlDocument& catalogue, const std::string& symbolRoot,
                             size_t splitFrom);
    static constexpr size_t kSplitFrom = 32768;

    size_t Size() const { return m_entries.size(); }
    SymbolView Symbol(uint32_t symbol) const;
    // The symbol with that relative path ("\" or "/" separated), or none.
    std::optional<uint32_t> Find(std::string_view path) const;

    size_t FolderCount() const { return m_folders.size(); }
    std::string_view Folder(uint32_t folderId) const;
    // The number of a folder (relative path, "" for the root), or none.
    std::optional<uint32_t> FindFolder(std::string_view folder) const;

    // The folders a query is limited to, one flag per folder number, with
    // the symbols of those folders marked once for every query over them.
    class FolderLimit {
      public:
        FolderLimit() = default;
        const std::vector<char>& Folders() const { return m_folders; }

      private:
        friend class SymbolIndex;
        std::vector<char> m_folders;
        std::vector<uint64_t> m_symbols;  // one bit per symbol of this index
    };
    // The limit to the folders flagged in folders (a folder beyond its end
    // is not flagged). Takes a pass over the flagged folders' symbols.
    FolderLimit Limit(std::vector<char> folders) const;
    // Flags one more folder in a limit made by this index.
    void Widen(FolderLimit& limit, uint32_t folderId) const;

    // The best matches of query, at most limit, ranked as above. allowed,
    // when given, holds one flag per folder number: only symbols of folders
    // flagged are looked at. A query without a letter or digit matches
    // nothing. total, when given, receives the number of all matches.
    // The symbols are found through the index's word table: only the
    // symbols holding a word of the query are looked at.
    std::vector<Hit> Query(std::string_view query, const std::vector<char>* allowed = nullptr,
                           size_t limit = 50, size_t* total = nullptr) const;
    // The same answer limited to the folders of a limit made by this index:
    // the symbols of the folders are not looked at again.
    std::vector<Hit> Query(std::string_view query, const FolderLimit& folders, size_t limit = 50,
                           size_t* total = nullptr) const;
    // The same answer found by ranking every symbol in turn: the plain
    // form of the rules above, which the word table must agree with.
    std::vector<Hit> QueryByScan(std::string_view query, const std::vector<char>* allowed = nullptr,
                                 size_t limit = 50, size_t* total = nullptr) const;

    // The bytes the index holds, its tables included.
    size_t MemoryBytes() const;

  private:
    class Builder;
    // One bit per symbol.
    using Bitmap = std::vector<uint64_t>;
    // The sets of symbols a query's words mark out, see the .cpp.
    struct Matches;
    // A query split into its folded whole and words.
    struct Words {
        std::string whole;
        std::vector<std::string_view> words;
    };

    struct Entry {
        uint32_t path = 0;     // offset of the relative path in m_text
        uint32_t name = 0;     // offset of Name
        uint32_t display = 0;  // offset of the list name (may point into the path)
        uint32_t folded =
            0;  // offset of the folded names, then the folded description, in m_folded
        uint16_t pathLength = 0, fileLength = 0, nameLength = 0, displayLength = 0;
        uint16_t foldedNamesLength = 0, foldedDescriptionLength = 0;
        uint32_t folder = 0;
        int32_t kind = 0;
    };
    struct FolderEntry {
        uint32_t path = 0, pathLength = 0;      // relative path in m_text
        uint32_t folded = 0, foldedLength = 0;  // folded path in m_text
    };

    std::string_view Text(uint32_t offset, size_t length) const {
        return std::string_view(m_text).substr(offset, length);
    }
    std::string_view Names(const Entry& entry) const {
        return std::string_view(m_folded).substr(entry.folded, entry.foldedNamesLength);
    }
    std::string_view Description(const Entry& entry) const {
        return std::string_view(m_folded).substr(entry.folded + entry.foldedNamesLength,
                                                 entry.foldedDescriptionLength);
    }
    int Rank(const Entry& entry, std::string_view whole, const std::vector<std::string_view>& words,
             uint64_t folderWords) const;
    // Whether word lies in the entry's description or its folder's path.
    bool FoundOutsideNames(const Entry& entry, std::string_view word, bool inFolder) const;
    // Adds the matches that need the forgiving search and are not in
    // matched (one flag per symbol).
    void AddForgiven(const std::vector<std::string_view>& words,
                     const std::vector<uint64_t>& folderWords, const std::vector<char>* allowed,
                     const Bitmap& matched, std::vector<Hit>& hits) const;
    // Which words each allowed folder's path holds (bit i: word i).
    std::vector<uint64_t> FolderWords(const std::vector<std::string_view>& words,
                                      const std::vector<char>* allowed) const;
    // Marks where word i is found: its symbols' names, their word starts,
    // their descriptions and folders; for the query's first word also the
    // names that are or begin the whole query.
    void MarkWord(const Words& query, size_t i, const std::vector<uint64_t>& folderWords,
                  Matches& matches) const;
    // symbols: the symbols of the allowed folders; every symbol without.
    Matches Match(const Words& query, const std::vector<uint64_t>& folderWords,
                  const Bitmap* symbols) const;
    // Query over the allowed folders, whose symbols are marked in symbols.
    std::vector<Hit> QueryWithin(std::string_view query, const std::vector<char>* allowed,
                                 const Bitmap* symbols, size_t limit, size_t* total) const;
    // The best exact matches, at most limit, in order.
    std::vector<Hit> Best(const Matches& matches, const Words& query, size_t limit) const;
    // Adds to hits the best symbols of level (all of score), as many as
    // fit below limit, in order.
    void KeepBest(const Bitmap& level, int score, const Words& query, size_t limit,
                  std::vector<Hit>& hits) const;
    // Whether a ranks before b.
    bool Better(const Hit& a, const Hit& b) const;
    // The forgiven matches added to hits, the total set, hits ranked and cut to limit.
    void Finish(const Words& query, const std::vector<uint64_t>& folderWords,
                const std::vector<char>* allowed, const Bitmap& matched, size_t limit,
                std::vector<Hit>& hits, size_t exact, size_t* total) const;
    // Lists the symbols of each folder and gathers the forgiving search's words.
    void IndexFolders();
    // Per mille of the symbol's name (Name, else the list's name) the query's letters fill.
    int Coverage(const Entry& entry, const std::vector<std::string_view>& words) const;
    std::string_view FoldedNames(uint32_t symbol) const;
    std::optional<uint32_t> Lookup(const std::vector<uint32_t>& slots, std::string_view key,
                                   bool folders) const;
    // Gives back the room the texts and tables reserved beyond their use.
    void ReleaseSpareRoom();

    std::string m_text;    // every text the index shows and the folded folder paths
    std::string m_folded;  // the symbols' folded names and descriptions, in symbol order
    std::vector<Entry> m_entries;
    std::vector<FolderEntry> m_folders;
    // Open-addressed tables of symbol and folder numbers + 1 by path hash.
    std::vector<uint32_t> m_pathSlots;
    std::vector<uint32_t> m_folderSlots;
    // The words of the names and descriptions with their symbols.
    WordTable m_words;
    // The symbols of each folder: m_folderSymbols[m_folderFirst[f] ...
    // m_folderFirst[f + 1]).
    std::vector<uint32_t> m_folderFirst, m_folderSymbols;
    // The name words of m_words, for the forgiving search.
    WordVocabulary m_vocabulary;
};

}  // namespace symlib::search
