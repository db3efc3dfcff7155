#include "host/search/SymbolIndex.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "FileSystem.h"
#include "XmlDocument.h"
#include "ctlSymbolLibrary.h"
#include "host/search/SymbolFolding.h"
#include "host/search/TextFolding.h"
#include "host/search/TextHash.h"
#include "host/search/WordTableFeed.h"
#include "host/search/WordVocabulary.h"

namespace symlib::search {
namespace {

// Longer texts are cut (at a character boundary): a catalogue is not a
// place for essays, and the index keeps its lengths in 16 bits.
constexpr size_t kMaxField = 4096;
// A query of more words than this is searched for its first ones.
constexpr size_t kMaxWords = 64;

std::string_view Cut(std::string_view text, size_t max = kMaxField) {
    if (text.size() <= max) return text;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The characters of name before the first ".sym", found without regard to
// case, as the panel's list names its items; none when there is no ".sym".
std::optional<std::string_view> Stem(std::string_view name) {
    for (size_t i = 0; i + 4 <= name.size(); ++i) {
        if (name[i] == '.' && Upper(name[i + 1]) == 'S' && Upper(name[i + 2]) == 'Y' &&
            Upper(name[i + 3]) == 'M')
            return name.substr(0, i);
    }
    return std::nullopt;
}

// Whether a file name matches "*.sym" without regard to case.
bool IsSymbolFile(std::string_view name) {
    if (name.size() < 4) return false;
    std::string_view tail = name.substr(name.size() - 4);
    return tail[0] == '.' && Upper(tail[1]) == 'S' && Upper(tail[2]) == 'Y' &&
           Upper(tail[3]) == 'M';
}

size_t TableSize(size_t count) {
    size_t size = 16;
    while (size < count * 2) size *= 2;
    return size;
}

// The word boundaries of folded text: words are separated by ' ', fields by '\n'.
bool StartsWord(std::string_view text, size_t pos) {
    return pos == 0 || text[pos - 1] == ' ' || text[pos - 1] == '\n';
}

using Bitmap = std::vector<uint64_t>;

Bitmap Bits(size_t count, bool ones) {
    Bitmap bits((count + 63) / 64, ones ? ~uint64_t{0} : 0);
    if (ones && count % 64) bits.back() = (uint64_t{1} << (count % 64)) - 1;
    return bits;
}
void SetBit(Bitmap& bits, uint32_t i) { bits[i >> 6] |= uint64_t{1} << (i & 63); }
bool TestBit(const Bitmap& bits, uint32_t i) { return bits[i >> 6] >> (i & 63) & 1; }
size_t CountBits(const Bitmap& bits) {
    size_t count = 0;
    for (const uint64_t word : bits) count += static_cast<size_t>(__builtin_popcountll(word));
    return count;
}
// Calls each(i) for every bit set, in order.
template <typename Each>
void EachBit(const Bitmap& bits, Each each) {
    for (size_t w = 0; w < bits.size(); ++w)
        for (uint64_t word = bits[w]; word; word &= word - 1)
            each(static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(word))));
}

}  // namespace

// The sets of symbols a query marks out, one bit per symbol. A query word
// lies inside a symbol's folded texts exactly when it lies inside one of
// their words, so every set is a union of word postings.
struct SymbolIndex::Matches {
    Bitmap all;      // every word is in the names, the description or the folder path
    Bitmap inNames;  // every word is in the names
    Bitmap starts;   // every word begins a word of the names
    Bitmap exact;    // a name is the whole query
    Bitmap prefix;   // a name begins with the whole query (and is longer)
    // The symbols of this word being marked: in the names, at a word start,
    // anywhere.
    Bitmap wordNames, wordStarts, wordAny;
};

// Builds an index from a catalogue's Symbol elements in one pass: each
// element's texts are stored and folded, its path is looked for among those
// seen, and its words go to the word table while they are at hand.
class SymbolIndex::Builder {
  public:
    // The element children of a catalogue's document element: how many
    // (an upper bound of its symbols; counted without reading their
    // attributes) and the last one.
    struct Extent {
        size_t elements = 0;
        XmlNode last;
    };
    static Extent Measure(const XmlNode::ChildElementMarks& marks) {
        return {marks.count, marks.last};
    }

    // extent sizes the tables; split tells that the elements are read in
    // ranges (AddRanges), else in one pass (AddSymbols).
    Builder(SymbolIndex& index, const std::string& symbolRoot, const Extent& extent, bool split)
        : m_index(index),
          // Whether the root itself is an instrument folder, as the panel
          // tests the full folder path (root, "\" and the relative path).
          m_rootInstrument(symbolRoot.find(kInstruments) != std::string::npos),
          m_rootTail(RootTail(symbolRoot)),
          m_elements(extent.elements),
          m_lastOffset(extent.last ? extent.last.SourceOffset() : -1),
          m_pathSlots(TableSize(extent.elements), 0) {
        if (!split) m_words.emplace(extent.elements);
        m_folderTable.resize(16);
        m_index.m_entries.reserve(extent.elements);
        m_index.m_text.reserve(std::min<size_t>(extent.elements, kSample) * 256);
    }

    // The elements are taken kAhead behind the walk: each one's path is
    // read and its slot in the path table asked for when the walk meets
    // it, and the slot is there by the time the element is taken.
    void AddSymbols(const XmlNode& root) {
        size_t seen = 0;
        root.VisitChildElementAttributeTexts(
            "Symbol", [&](const XmlAttributeText* attributes, size_t count, const XmlNode& child) {
                Ahead& ahead = m_ahead[seen++ % kAhead];
                if (seen > kAhead) Take(ahead);
                if (seen > kAhead / 2) Approach(m_ahead[(seen - kAhead / 2 - 1) % kAhead]);
                Pick(attributes, count, ahead.picked);
                ahead.child = child;
                Prepare(ahead);
                return true;
            });
        for (size_t i = seen > kAhead ? seen - kAhead : 0; i < seen; ++i) Take(m_ahead[i % kAhead]);
    }

    // The path table Find uses and the word table, once every element is in.
    void Finish() {
        FinishPaths();
        FinishFolders();
        m_index.ReleaseSpareRoom();
        WordTableFeed::Result fed = m_words->Finish();
        m_index.m_folded = std::move(fed.folded);
        m_index.m_words = std::move(fed.words);
        uint32_t at = 0;
        for (size_t i = 0; i < m_index.m_entries.size(); ++i) {
            Entry& entry = m_index.m_entries[i];
            entry.folded = at;
            entry.foldedNamesLength = fed.lengths[i].names;
            entry.foldedDescriptionLength = fed.lengths[i].description;
            at += uint32_t{entry.foldedNamesLength} + entry.foldedDescriptionLength;
        }
    }

    // The step between the elements marked as range starts.
    static size_t MarkStep(size_t splitFrom) { return std::clamp<size_t>(splitFrom / 16, 1, 1024); }

    // The elements read in ranges from the marked ones, each on a thread of
    // its own (the first on the caller's), and merged here in document
    // order; each range's words are interned on its thread once it is
    // merged, while the next ones are, and the ranges' tables joined at the end.
    void AddRanges(const XmlNode& root, const std::vector<XmlNode>& marks) {
        std::vector<Range> ranges = SplitRanges(marks);
        Handover handover(ranges.size());
        std::vector<std::future<void>> threads(ranges.size());
        // Stops the threads' waiting where a failure leaves before the end;
        // the futures wait for their threads as they go.
        struct StopOnExit {
            Handover& handover;
            ~StopOnExit() { handover.Stop(); }
        } stopOnExit{handover};
        threads[0] = Start("index-words", [&] {
            if (handover.WaitPast(0)) InternRange(ranges[0]);
        });
        for (size_t r = 1; r < ranges.size(); ++r)
            threads[r] =
                Start("index-range", [&, r] { ReadAndIntern(root, ranges[r], r, handover); });
        // The ranges are read at once and end at about the same time: the
        // merge waits for all, so that the text's room is known.
        for (size_t r = 0; r < ranges.size(); ++r) {
            if (r == 0 || !threads[r].valid())
                ReadRange(root, ranges[r]);
            else if (handover.WaitRead(r) && ranges[r].failure)
                std::rethrow_exception(ranges[r].failure);
        }
        ReserveRangesText(ranges);
        for (size_t r = 0; r < ranges.size(); ++r) {
            MergeRange(ranges[r]);
            handover.Publish(r + 1);
        }
        std::vector<WordTable> parts(ranges.size());
        for (size_t r = 0; r < ranges.size(); ++r) {
            if (threads[r].valid())
                threads[r].get();
            else
                InternRange(ranges[r]);
            parts[r] = std::move(ranges[r].words);
        }
        m_index.m_words = WordTable::Join(parts, m_elements);
        JoinFolded(ranges);
    }

    // The tables once the ranges are in.
    void FinishRanges() {
        FinishPaths();
        FinishFolders();
        m_index.ReleaseSpareRoom();
    }

  private:
    static constexpr std::string_view kInstruments = "\\PPID\\Instruments";
    // The symbols after which the text's room is reckoned for all of them.
    static constexpr size_t kSample = 1024;

    // The end of the root that may begin the instrument text with a relative path.
    static std::string RootTail(const std::string& symbolRoot) {
        std::string tail = symbolRoot.size() > kInstruments.size()
                               ? symbolRoot.substr(symbolRoot.size() - kInstruments.size())
                               : symbolRoot;
        return tail + "\\";
    }

    // Whether the terminated name is word; read no further than it differs.
    static bool Named(const char* name, std::string_view word) {
        for (const char c : word)
            if (*name++ != c) return false;
        return *name == '\0';
    }

    // The first Path, Name, Description and BehaviourKind among an
    // element's attributes, in that order; told apart by their first
    // letters first, and only those values measured.
    static void Pick(const XmlAttributeText* attributes, size_t count,
                     std::optional<std::string_view>* picked) {
        for (size_t i = 0; i < 4; ++i) picked[i].reset();
        for (size_t a = 0; a < count; ++a) {
            const char* name = attributes[a].name;
            size_t slot = 4;
            switch (name[0]) {
                case 'P':
                    slot = Named(name, "Path") ? 0 : 4;
                    break;
                case 'N':
                    slot = Named(name, "Name") ? 1 : 4;
                    break;
                case 'D':
                    slot = Named(name, "Description") ? 2 : 4;
                    break;
                case 'B':
                    slot = Named(name, "BehaviourKind") ? 3 : 4;
                    break;
                default:
                    break;
            }
            if (slot < 4 && !picked[slot]) picked[slot] = std::string_view(attributes[a].value);
        }
    }

    // A Symbol element met by the walk and not yet taken.
    struct Ahead {
        // Its Path, Name, Description and BehaviourKind attributes.
        std::optional<std::string_view> picked[4];
        XmlNode child;
        std::string path;  // the path, "\" separated
        size_t slash = 0;  // where the file name begins in path
        uint32_t hash = 0, folderHash = 0;
        bool usable = false;  // a usable Path to a symbol file
    };
    static constexpr size_t kAhead = 16;

    // The element's path read, hashed and its slot asked for.
    void Prepare(Ahead& ahead) {
        ahead.usable = TakePath(ahead.picked[0], ahead.path);
        if (!ahead.usable) return;
        const size_t slash = ahead.path.rfind('\\');
        ahead.slash = slash == std::string::npos ? 0 : slash + 1;
        ahead.usable = IsSymbolFile(std::string_view(ahead.path).substr(ahead.slash));
        if (!ahead.usable) return;
        ahead.hash = HashText(ahead.path);
        __builtin_prefetch(&m_pathSlots[ahead.hash & (m_pathSlots.size() - 1)]);
        ahead.folderHash = HashText(Folder(ahead));
        __builtin_prefetch(&m_folderTable[ahead.folderHash & (m_folderTable.size() - 1)]);
    }

    // Halfway to being taken: the text of the folder its slot holds asked for.
    void Approach(const Ahead& ahead) const {
        if (!ahead.usable) return;
        const FolderSlot& slot = m_folderTable[ahead.folderHash & (m_folderTable.size() - 1)];
        if (slot.number) __builtin_prefetch(m_index.m_text.data() + slot.text);
    }

    static std::string_view Folder(const Ahead& ahead) {
        return std::string_view(ahead.path).substr(0, ahead.slash ? ahead.slash - 1 : 0);
    }

    void Take(const Ahead& ahead) {
        if (m_index.m_entries.empty()) m_firstOffset = ahead.child.SourceOffset();
        if (ahead.usable) AddSymbol(ahead);
        if (m_index.m_entries.size() == kSample && !m_reserved) ReserveText(ahead.child);
    }

    // One Symbol element with a usable path; passed over with the path of
    // a symbol before it.
    void AddSymbol(const Ahead& ahead) {
        const std::optional<std::string_view>* attributes = ahead.picked;
        const std::string_view path = ahead.path;
        const uint32_t hash = ahead.hash;
        const std::string_view file = path.substr(ahead.slash);
        Entry entry;
        entry.folder = FolderOf(Folder(ahead), ahead.folderHash);
        const size_t mark = m_index.m_text.size();
        SymbolTexts texts = StoreTexts(entry, path, file, attributes);
        const size_t pathSlot = PathSlot(path, hash);
        if (m_pathSlots[pathSlot]) {
            m_index.m_text.resize(mark);  // a path seen before: its texts go again
            return;
        }
        const auto number = static_cast<uint32_t>(m_index.m_entries.size());
        m_pathSlots[pathSlot] = uint64_t{hash} << 32 | (number + 1);
        m_index.m_entries.push_back(entry);
        // The stem (the file name lies at the end of the attribute as in
        // the path), Name and a Description attribute lie in the document,
        // which outlives the build; the instrument name and a Description
        // child's text are the builder's own and copied.
        texts.stem = attributes[0]->substr(attributes[0]->size() - file.size(), texts.stem.size());
        unsigned copy = WordTableFeed::CopyDisplay;
        texts.description = DescriptionOf(attributes[2], ahead.child);
        if (texts.description.data() == m_description.data())
            copy |= WordTableFeed::CopyDescription;
        m_words->Add(number, texts, copy);
    }

    // The symbol's texts as the index shows them (path, Name, the list's
    // name); entry.folder is set. Gives the texts to fold but the
    // description.
    SymbolTexts StoreTexts(Entry& entry, std::string_view path, std::string_view file,
                           const std::optional<std::string_view>* attributes) {
        const std::string_view stem = *Stem(file);
        const bool instrument = m_instrumentFolder[entry.folder] != 0;
        entry.path = Store(path);
        entry.pathLength = static_cast<uint16_t>(path.size());
        entry.fileLength = static_cast<uint16_t>(file.size());

        const std::string_view nameText = Cut(attributes[1].value_or(std::string_view()), 1024);
        entry.name = Store(nameText);
        entry.nameLength = static_cast<uint16_t>(nameText.size());

        // The list's name: the stem, or in an instrument folder the
        // instrument name built from it.
        if (instrument) {
            m_display = ctlSymbolLibrary::InstrumentDisplayName(std::string(stem));
            entry.display = Store(m_display);
            entry.displayLength = static_cast<uint16_t>(m_display.size());
        } else {
            entry.display = entry.path + static_cast<uint32_t>(path.size() - file.size());
            entry.displayLength = static_cast<uint16_t>(stem.size());
        }
        entry.kind = KindOf(attributes[3]);
        return {stem, nameText, instrument ? std::string_view(m_display) : std::string_view(), {}};
    }

    static constexpr size_t kRanges = 8;  // ranges at most

    // A range of the catalogue's elements read on its own: every usable
    // Symbol element's texts stored (path, Name, an instrument name) and
    // folded in buffers of the range's own, with what the merge needs.
    struct Range {
        struct Symbol {
            uint32_t path = 0, name = 0, display = 0;  // in text; display may lie in the path
            uint32_t folded = 0;                       // in folded
            uint32_t hash = 0, folderHash = 0;
            uint16_t pathLength = 0, fileLength = 0, nameLength = 0, displayLength = 0;
            FoldedLengths lengths;
            int32_t kind = 0;
        };
        XmlNode first, end;  // its elements: from first up to end (null: to the last)
        std::string text, folded;
        std::vector<Symbol> symbols;
        // Of symbols, those the merge kept; numbered from firstNumber on.
        std::vector<uint32_t> kept;
        uint32_t firstNumber = 0;
        // About the bytes of its folders' texts (path and folded path, each
        // folder once; those shared with other ranges counted in each).
        size_t folderBytes = 0;
        WordTable words;             // the kept symbols' words
        std::exception_ptr failure;  // what reading it on its thread failed with
    };

    // Which ranges are read, and how many the merge has put together,
    // between the threads.
    class Handover {
      public:
        explicit Handover(size_t ranges) : m_read(ranges, 0) {}
        void MarkRead(size_t range) {
            {
                std::lock_guard lock(m_mutex);
                m_read[range] = 1;
            }
            m_changed.notify_all();
        }
        void Publish(size_t merged) {
            {
                std::lock_guard lock(m_mutex);
                m_merged = merged;
            }
            m_changed.notify_all();
        }
        void Stop() {
            {
                std::lock_guard lock(m_mutex);
                m_stop = true;
            }
            m_changed.notify_all();
        }
        // Waits until the range is read; false on a stop.
        bool WaitRead(size_t range) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || m_read[range]; });
            return m_read[range] != 0;
        }
        // Waits until more than range ranges are merged; false on a stop.
        bool WaitPast(size_t range) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || m_merged > range; });
            return m_merged > range;
        }

      private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::vector<char> m_read;
        size_t m_merged = 0;
        bool m_stop = false;
    };

    // work on a thread named name; an invalid future where no thread is to
    // be had, the work then left to the caller.
    template <typename Work>
    static std::future<void> Start(const char* name, Work work) {
        try {
            return std::async(std::launch::async, [name, work] {
                pthread_setname_np(pthread_self(), name);
                work();
            });
        } catch (const std::system_error&) {
            return {};
        }
    }

    std::vector<Range> SplitRanges(const std::vector<XmlNode>& marks) const {
        const size_t threads = std::max<size_t>(2, std::thread::hardware_concurrency());
        const size_t count = std::min({marks.size(), kRanges, threads});
        std::vector<Range> ranges(count);
        for (size_t r = 0; r < count; ++r) {
            ranges[r].first = marks[r * marks.size() / count];
            if (r + 1 < count) ranges[r].end = marks[(r + 1) * marks.size() / count];
        }
        return ranges;
    }

    // Reads the range's elements; touches nothing but the range, so that
    // several ranges are read at once.
    void ReadRange(const XmlNode& root, Range& range) const {
        std::optional<std::string_view> picked[4];
        std::string path, folder, display, description;
        bool instrument = false, haveFolder = false;
        std::unordered_set<std::string> seen;  // the folders met
        root.VisitChildElementBatches(
            "Symbol", range.first, range.end, [&](const XmlElementTexts* elements, size_t count) {
                for (size_t e = 0; e < count; ++e) {
                    Pick(elements[e].attributes, elements[e].count, picked);
                    if (!TakePath(picked[0], path)) continue;
                    const size_t cut = path.rfind('\\');
                    const size_t slash = cut == std::string::npos ? 0 : cut + 1;
                    if (!IsSymbolFile(std::string_view(path).substr(slash))) continue;
                    const std::string_view folderText =
                        std::string_view(path).substr(0, slash ? slash - 1 : 0);
                    if (!haveFolder || folderText != folder) {
                        // As FolderOf judges a folder new to it.
                        folder.assign(folderText);
                        haveFolder = true;
                        if (seen.insert(folder).second) range.folderBytes += 2 * folder.size();
                        instrument = m_rootInstrument ||
                                     (m_rootTail + folder).find(kInstruments) != std::string::npos;
                    }
                    const std::string_view desc =
                        DescriptionText(picked[2], *elements[e].node, description);
                    ReadSymbol(range, path, slash, picked, instrument ? &display : nullptr, desc);
                }
                return true;
            });
    }

    // One usable Symbol element into the range; display, in an instrument
    // folder, receives the instrument name.
    static void ReadSymbol(Range& range, std::string_view path, size_t slash,
                           const std::optional<std::string_view>* picked, std::string* display,
                           std::string_view description) {
        Range::Symbol symbol;
        const std::string_view file = path.substr(slash);
        const std::string_view stem = *Stem(file);
        std::string& text = range.text;
        symbol.hash = HashText(path);
        symbol.folderHash = HashText(path.substr(0, slash ? slash - 1 : 0));
        symbol.path = static_cast<uint32_t>(text.size());
        symbol.pathLength = static_cast<uint16_t>(path.size());
        symbol.fileLength = static_cast<uint16_t>(file.size());
        text.append(path);
        const std::string_view name = Cut(picked[1].value_or(std::string_view()), 1024);
        symbol.name = static_cast<uint32_t>(text.size());
        symbol.nameLength = static_cast<uint16_t>(name.size());
        text.append(name);
        if (display) {
            *display = ctlSymbolLibrary::InstrumentDisplayName(std::string(stem));
            symbol.display = static_cast<uint32_t>(text.size());
            symbol.displayLength = static_cast<uint16_t>(display->size());
            text.append(*display);
        } else {
            symbol.display = symbol.path + static_cast<uint32_t>(slash);
            symbol.displayLength = static_cast<uint16_t>(stem.size());
        }
        symbol.kind = KindOf(picked[3]);
        symbol.folded = static_cast<uint32_t>(range.folded.size());
        symbol.lengths = AppendFoldedSymbol(
            range.folded,
            {stem, name, display ? std::string_view(*display) : std::string_view(), description});
        range.symbols.push_back(symbol);
    }

    // Room for the ranges' texts and their folders'.
    void ReserveRangesText(const std::vector<Range>& ranges) {
        size_t room = m_index.m_text.size();
        for (const Range& range : ranges) room += range.text.size() + range.folderBytes;
        m_index.m_text.reserve(room);
    }

    // The range's symbols numbered after those before it, their folders
    // numbered and a path seen before passed over, as the single pass does.
    void MergeRange(Range& range) {
        std::string& text = m_index.m_text;
        if (text.capacity() < text.size() + range.text.size())
            text.reserve(std::max(text.size() + range.text.size(), text.capacity() * 3 / 2));
        const auto base = static_cast<uint32_t>(text.size());
        text.append(range.text);
        range.firstNumber = static_cast<uint32_t>(m_index.m_entries.size());
        const size_t mask = m_pathSlots.size() - 1;
        for (uint32_t i = 0; i < range.symbols.size(); ++i) {
            const Range::Symbol& s = range.symbols[i];
            // The path slot of a symbol further on asked for while this one is taken.
            if (i + kAhead < range.symbols.size())
                __builtin_prefetch(&m_pathSlots[range.symbols[i + kAhead].hash & mask]);
            const uint32_t slash = uint32_t{s.pathLength} - s.fileLength;
            Entry entry;
            entry.path = base + s.path;
            entry.folder = StoredFolderOf(entry.path, slash ? slash - 1 : 0, s.folderHash);
            const size_t pathSlot = PathSlot(m_index.Text(entry.path, s.pathLength), s.hash);
            if (m_pathSlots[pathSlot]) continue;  // a path seen before
            const auto number = static_cast<uint32_t>(m_index.m_entries.size());
            m_pathSlots[pathSlot] = uint64_t{s.hash} << 32 | (number + 1);
            entry.pathLength = s.pathLength;
            entry.fileLength = s.fileLength;
            entry.name = base + s.name;
            entry.nameLength = s.nameLength;
            entry.display = base + s.display;
            entry.displayLength = s.displayLength;
            entry.kind = s.kind;
            entry.folded = static_cast<uint32_t>(m_foldedBase) + s.folded;
            entry.foldedNamesLength = s.lengths.names;
            entry.foldedDescriptionLength = s.lengths.description;
            m_index.m_entries.push_back(entry);
            range.kept.push_back(i);
        }
        m_foldedBase += range.folded.size();
    }

    // The number of the folder whose path lies in the index's text; the
    // path is copied before a new folder's texts are stored after it.
    uint32_t StoredFolderOf(uint32_t offset, size_t length, uint32_t hash) {
        const std::string_view folder = m_index.Text(offset, length);
        if (m_haveLast && m_index.Folder(m_lastFolderId) == folder) return m_lastFolderId;
        m_folder.assign(folder);
        return FolderOf(m_folder, hash);
    }

    // The words of the range's kept symbols, in a table of the range's own.
    static void InternRange(Range& range) {
        WordTable::Builder builder(range.kept.size());
        const std::string_view folded = range.folded;
        uint32_t number = range.firstNumber;
        for (const uint32_t i : range.kept) {
            const Range::Symbol& s = range.symbols[i];
            builder.Add(number++,
                        {folded.substr(s.folded, s.lengths.names),
                         folded.substr(s.folded + s.lengths.names, s.lengths.description)});
        }
        range.words = builder.Finish();
        // What the merge and the words needed goes here, on the range's thread.
        std::string().swap(range.text);
        std::vector<Range::Symbol>().swap(range.symbols);
        std::vector<uint32_t>().swap(range.kept);
    }

    // A range read on its own thread, then, once merged, its words interned.
    void ReadAndIntern(const XmlNode& root, Range& range, size_t r, Handover& handover) const {
        try {
            ReadRange(root, range);
        } catch (...) {
            range.failure = std::current_exception();
        }
        handover.MarkRead(r);
        if (!range.failure && handover.WaitPast(r)) InternRange(range);
    }

    // The ranges' folded texts one after another, as the entries count them.
    void JoinFolded(std::vector<Range>& ranges) {
        std::string& folded = m_index.m_folded;
        folded.reserve(m_foldedBase);
        for (Range& range : ranges) {
            folded.append(range.folded);
            std::string().swap(range.folded);
        }
    }

    // The slot of path in the path table: the one that holds it, else the
    // free one where it goes. The table has room for every element.
    size_t PathSlot(std::string_view path, uint32_t hash) const {
        const size_t mask = m_pathSlots.size() - 1;
        size_t slot = hash & mask;
        for (; const uint64_t taken = m_pathSlots[slot]; slot = (slot + 1) & mask) {
            const Entry& other = m_index.m_entries[static_cast<uint32_t>(taken) - 1];
            if (taken >> 32 == hash && m_index.Text(other.path, other.pathLength) == path) break;
        }
        return slot;
    }

    // Room for the texts of every element, reckoned from those of the
    // first ones, so that the text is not copied as it grows. Where the
    // document was parsed from text, the symbols' texts are reckoned by the
    // share of the source the first ones took (their numbers and names
    // grow longer further on); else by their count. The folders' texts are
    // counted apart: the first symbols may well each open a folder of their
    // own, which the later ones share.
    void ReserveText(const XmlNode& sampleEnd) {
        m_reserved = true;
        std::string& text = m_index.m_text;
        const double symbols = static_cast<double>(text.size() - m_folderBytes);
        const std::ptrdiff_t end = sampleEnd.SourceOffset();
        double expected = symbols / kSample * static_cast<double>(m_elements);
        if (m_firstOffset >= 0 && end > m_firstOffset && m_lastOffset >= end) {
            const auto span = static_cast<double>(end - m_firstOffset);
            // The last element's own text counted as an average one's.
            const double whole = static_cast<double>(m_lastOffset - m_firstOffset) + span / kSample;
            expected = std::max(expected, symbols / span * whole);
        }
        const double scale = expected / std::max(symbols, 1.0) * (1.0 + 1.0 / 32);
        const auto room = static_cast<size_t>(symbols * scale) + m_folderBytes;
        if (room > text.capacity()) text.reserve(room);
        // The folded texts grow as the stored ones do.
        m_words->Expect(scale);
    }

    // Find's table: the symbol numbers alone, placed again in a smaller
    // table where many elements were left out.
    void FinishPaths() {
        std::vector<uint32_t>& slots = m_index.m_pathSlots;
        const size_t kept = m_index.m_entries.size();
        if (TableSize(kept) == m_pathSlots.size()) {
            slots.resize(m_pathSlots.size());
            for (size_t s = 0; s < m_pathSlots.size(); ++s)
                slots[s] = static_cast<uint32_t>(m_pathSlots[s]);
        } else {
            slots.assign(TableSize(kept), 0);
            const size_t mask = slots.size() - 1;
            for (const uint64_t taken : m_pathSlots) {
                if (!taken) continue;
                size_t slot = (taken >> 32) & mask;
                while (slots[slot]) slot = (slot + 1) & mask;
                slots[slot] = static_cast<uint32_t>(taken);
            }
        }
        std::vector<uint64_t>().swap(m_pathSlots);
    }

    // The Path attribute into path: "/" made "\", leading "\" dropped;
    // false when there is none, it is too long, or nothing is left of it.
    static bool TakePath(const std::optional<std::string_view>& attribute, std::string& path) {
        if (!attribute || attribute->size() > kMaxField) return false;
        path.assign(*attribute);
        if (path.find('/') != std::string::npos) std::replace(path.begin(), path.end(), '/', '\\');
        const size_t lead = path.find_first_not_of('\\');
        if (lead == std::string::npos) return false;
        if (lead > 0) path.erase(0, lead);
        return true;
    }

    // The Description attribute, else the text of the first Description
    // child; cut to the field limit. The text may live in m_description.
    std::string_view DescriptionOf(std::optional<std::string_view> description,
                                   const XmlNode& child) {
        return DescriptionText(description, child, m_description);
    }
    // The same with the child's text gathered in scratch.
    static std::string_view DescriptionText(std::optional<std::string_view> description,
                                            const XmlNode& child, std::string& scratch) {
        scratch.clear();
        if (!description && child.HasChildNodes()) {
            if (XmlNode element = child.FirstChildElement("Description")) {
                for (XmlNode part = element.FirstChild(); part; part = part.NextSibling())
                    scratch += part.Value();
                description = scratch;
            }
        }
        return description ? Cut(*description) : std::string_view();
    }

    // BehaviourKind as a whole number (leading blanks and "+" allowed); 0
    // when there is none or it does not begin with a number.
    static int32_t KindOf(const std::optional<std::string_view>& kind) {
        if (!kind) return 0;
        std::string_view digits = *kind;
        while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        int32_t value = 0;
        if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc())
            return value;
        return 0;
    }

    uint32_t Store(std::string_view text) {
        const auto offset = static_cast<uint32_t>(m_index.m_text.size());
        m_index.m_text.append(text);
        return offset;
    }

    // The number of a folder, added when it is new; the last one is tried
    // first. hash is the folder's HashText.
    uint32_t FolderOf(std::string_view folder, uint32_t hash) {
        if (m_haveLast && m_index.Folder(m_lastFolderId) == folder) return m_lastFolderId;
        m_haveLast = true;
        const size_t mask = m_folderTable.size() - 1;
        size_t slot = hash & mask;
        for (;; slot = (slot + 1) & mask) {
            const FolderSlot& taken = m_folderTable[slot];
            if (!taken.number) break;
            if (taken.hash == hash && m_index.Text(taken.text, taken.length) == folder)
                return m_lastFolderId = taken.number - 1;
        }
        FolderEntry f;
        f.path = Store(folder);
        f.pathLength = static_cast<uint32_t>(folder.size());
        f.folded = static_cast<uint32_t>(m_index.m_text.size());
        AppendFolded(m_index.m_text, folder);
        f.foldedLength = static_cast<uint32_t>(m_index.m_text.size() - f.folded);
        m_folderBytes += f.pathLength + f.foldedLength;
        m_index.m_folders.push_back(f);
        const auto id = static_cast<uint32_t>(m_index.m_folders.size() - 1);
        const std::string full = m_rootTail + std::string(folder);
        m_instrumentFolder.push_back(m_rootInstrument ||
                                     full.find(kInstruments) != std::string::npos);
        m_folderTable[slot] = {hash, id + 1, f.path, f.pathLength};
        if (m_index.m_folders.size() * 2 > m_folderTable.size()) GrowFolders();
        return m_lastFolderId = id;
    }

    // The folder table at twice its size, every folder placed again.
    void GrowFolders() {
        std::vector<FolderSlot> table(m_folderTable.size() * 2);
        const size_t mask = table.size() - 1;
        for (const FolderSlot& taken : m_folderTable) {
            if (!taken.number) continue;
            size_t s = taken.hash & mask;
            while (table[s].number) s = (s + 1) & mask;
            table[s] = taken;
        }
        m_folderTable = std::move(table);
    }

    // FindFolder's table: the folder numbers alone.
    void FinishFolders() {
        std::vector<uint32_t>& slots = m_index.m_folderSlots;
        slots.resize(m_folderTable.size());
        for (size_t s = 0; s < m_folderTable.size(); ++s) slots[s] = m_folderTable[s].number;
        std::vector<FolderSlot>().swap(m_folderTable);
    }

    SymbolIndex& m_index;
    const bool m_rootInstrument;
    const std::string m_rootTail;
    const size_t m_elements;
    // Where the first kept and the last element begin in the document's
    // source text; -1 for a document built in memory.
    std::ptrdiff_t m_firstOffset = -1;
    const std::ptrdiff_t m_lastOffset;
    bool m_reserved = false;
    size_t m_folderBytes = 0;  // the bytes of m_index.m_text the folders hold
    // While building, a slot holds the path's hash above the symbol's
    // number + 1, so that a probe compares texts only when the hashes agree.
    std::vector<uint64_t> m_pathSlots;
    std::optional<WordTableFeed> m_words;  // the single pass's folding and words
    size_t m_foldedBase = 0;               // the folded bytes of the ranges merged so far
    std::string m_folder;                  // a folder's path while it is numbered
    std::vector<char> m_instrumentFolder;  // one flag per folder number
    // While building, a folder's slot holds its hash and where its path is,
    // so that a probe reads no other table.
    struct FolderSlot {
        uint32_t hash = 0, number = 0;  // number: the folder's number + 1, 0 for a free slot
        uint32_t text = 0, length = 0;  // its path in m_index.m_text
    };
    std::vector<FolderSlot> m_folderTable;
    uint32_t m_lastFolderId = 0;
    bool m_haveLast = false;
    Ahead m_ahead[kAhead];      // the elements met and not yet taken, kAhead at most
    std::string m_display;      // its instrument name
    std::string m_description;  // its Description child's text
};

SymbolIndex SymbolIndex::Build(const XmlDocument& catalogue, const std::string& symbolRoot) {
    return Build(catalogue, symbolRoot, kSplitFrom);
}

SymbolIndex SymbolIndex::Build(const XmlDocument& catalogue, const std::string& symbolRoot,
                               size_t splitFrom) {
    SymbolIndex index;
    XmlNode root = catalogue.DocumentElement();
    if (!root) return index;
    const XmlNode::ChildElementMarks marks = root.MarkChildElements(Builder::MarkStep(splitFrom));
    const bool split = marks.count >= splitFrom && marks.marks.size() > 1;
    Builder builder(index, symbolRoot, Builder::Measure(marks), split);
    if (split) {
        builder.AddRanges(root, marks.marks);
        builder.FinishRanges();
    } else {
        builder.AddSymbols(root);
        builder.Finish();
    }
    index.IndexFolders();
    return index;
}

void SymbolIndex::IndexFolders() {
    m_folderFirst.assign(m_folders.size() + 1, 0);
    for (const Entry& e : m_entries) ++m_folderFirst[e.folder + 1];
    for (size_t f = 0; f < m_folders.size(); ++f) m_folderFirst[f + 1] += m_folderFirst[f];
    m_folderSymbols.resize(m_entries.size());
    std::vector<uint32_t> next(m_folderFirst.begin(), m_folderFirst.end() - 1);
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_folderSymbols[next[m_entries[i].folder]++] = static_cast<uint32_t>(i);
    m_vocabulary = WordVocabulary::Build(m_words);
}

void SymbolIndex::ReleaseSpareRoom() {
    if (m_text.capacity() > m_text.size() + m_text.size() / 8) m_text.shrink_to_fit();
    if (m_entries.capacity() > m_entries.size() + m_entries.size() / 8) m_entries.shrink_to_fit();
    m_folders.shrink_to_fit();
}

SymbolView SymbolIndex::Symbol(uint32_t symbol) const {
    const Entry& e = m_entries.at(symbol);
    SymbolView view;
    view.path = Text(e.path, e.pathLength);
    view.file = view.path.substr(view.path.size() - e.fileLength);
    view.name = Text(e.name, e.nameLength);
    view.display = Text(e.display, e.displayLength);
    view.folder = Folder(e.folder);
    view.description = Description(e);
    view.kind = e.kind;
    view.folderId = e.folder;
    return view;
}

std::string_view SymbolIndex::Folder(uint32_t folderId) const {
    const FolderEntry& f = m_folders.at(folderId);
    return Text(f.path, f.pathLength);
}

std::optional<uint32_t> SymbolIndex::Lookup(const std::vector<uint32_t>& slots,
                                            std::string_view key, bool folders) const {
    if (slots.empty()) return std::nullopt;
    std::string normal(key);
    for (char& c : normal)
        if (c == '/') c = '\\';
    size_t slot = HashText(normal) & (slots.size() - 1);
    while (const uint32_t taken = slots[slot]) {
        const std::string_view text =
            folders ? Folder(taken - 1)
                    : Text(m_entries[taken - 1].path, m_entries[taken - 1].pathLength);
        if (text == normal) return taken - 1;
        slot = (slot + 1) & (slots.size() - 1);
    }
    return std::nullopt;
}

std::optional<uint32_t> SymbolIndex::Find(std::string_view path) const {
    return Lookup(m_pathSlots, path, false);
}

std::optional<uint32_t> SymbolIndex::FindFolder(std::string_view folder) const {
    return Lookup(m_folderSlots, folder, true);
}

int SymbolIndex::Rank(const Entry& entry, std::string_view whole,
                      const std::vector<std::string_view>& words, uint64_t folderWords) const {
    const std::string_view names = Names(entry);
    int best = ScoreNone;
    for (size_t start = 0; start <= names.size();) {
        size_t end = names.find('\n', start);
        if (end == std::string_view::npos) end = names.size();
        const std::string_view field = names.substr(start, end - start);
        if (field == whole) return ScoreExact;
        if (field.size() > whole.size() && field.compare(0, whole.size(), whole) == 0)
            best = ScoreNamePrefix;
        start = end + 1;
    }
    if (best) return best;

    const std::string_view description = Description(entry);
    bool allWordStarts = true, allInNames = true;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        size_t pos = names.find(word);
        if (pos == std::string_view::npos) {
            allInNames = allWordStarts = false;
            if (!(folderWords >> i & 1) && description.find(word) == std::string_view::npos)
                return ScoreNone;
            continue;
        }
        if (!allWordStarts) continue;
        while (pos != std::string_view::npos && !StartsWord(names, pos))
            pos = names.find(word, pos + 1);
        if (pos == std::string_view::npos) allWordStarts = false;
    }
    if (allWordStarts) return ScoreWordPrefix;
    return allInNames ? ScoreSubstring : ScoreOther;
}

bool SymbolIndex::FoundOutsideNames(const Entry& entry, std::string_view word,
                                    bool inFolder) const {
    if (inFolder) return true;
    const std::string_view description = Description(entry);
    return description.find(word) != std::string_view::npos;
}

std::string_view SymbolIndex::FoldedNames(uint32_t symbol) const {
    const Entry& entry = m_entries[symbol];
    return Names(entry);
}

void SymbolIndex::AddForgiven(const std::vector<std::string_view>& words,
                              const std::vector<uint64_t>& folderWords,
                              const std::vector<char>* allowed, const Bitmap& matched,
                              std::vector<Hit>& hits) const {
    // Per symbol: the words the forgiving search found in its names, and
    // the edits they needed (the fewest for each word).
    struct Candidate {
        uint64_t found = 0;
        int edits = 0;
    };
    std::unordered_map<uint32_t, Candidate> candidates;
    for (size_t i = 0; i < words.size(); ++i) {
        std::unordered_map<uint32_t, int> best;
        m_vocabulary.Match(
            words[i], m_words, [this](uint32_t symbol) { return FoldedNames(symbol); },
            [&](uint32_t symbol, int edits) {
                auto [at, added] = best.try_emplace(symbol, edits);
                if (!added) at->second = std::min(at->second, edits);
            });
        for (const auto& [symbol, edits] : best) {
            Candidate& candidate = candidates[symbol];
            candidate.found |= uint64_t{1} << i;
            candidate.edits += edits;
        }
    }
    for (const auto& [symbol, candidate] : candidates) {
        const Entry& entry = m_entries[symbol];
        if (TestBit(matched, symbol) ||
            (allowed && (entry.folder >= allowed->size() || !(*allowed)[entry.folder])))
            continue;
        const std::string_view names = Names(entry);
        bool all = true, inNames = true;
        for (size_t i = 0; i < words.size() && all; ++i) {
            if (candidate.found >> i & 1 || names.find(words[i]) != std::string_view::npos)
                continue;
            inNames = false;
            all = FoundOutsideNames(entry, words[i], folderWords[entry.folder] >> i & 1);
        }
        if (all)
            hits.push_back({symbol, inNames ? ScoreSubstring : ScoreOther, candidate.edits, 0});
    }
}

int SymbolIndex::Coverage(const Entry& entry, const std::vector<std::string_view>& words) const {
    // The share of the symbol's name (its Name, else the list's name) the
    // query's letters fill; one division, as every hit of a short query gets it.
    size_t letters = 0;
    for (auto word : words) letters += word.size();
    const size_t name = entry.nameLength ? entry.nameLength : entry.displayLength;
    return static_cast<int>(std::min<size_t>(1000, letters * 1000 / std::max<size_t>(1, name)));
}

bool SymbolIndex::Better(const Hit& a, const Hit& b) const {
    if ((a.edits == 0) != (b.edits == 0)) return a.edits == 0;
    if (a.score != b.score) return a.score > b.score;
    if (a.edits != b.edits) return a.edits < b.edits;
    if (a.coverage != b.coverage) return a.coverage > b.coverage;
    const Entry& x = m_entries[a.symbol];
    const Entry& y = m_entries[b.symbol];
    if (const int c = FileSystem::CompareNames(Text(x.display, x.displayLength),
                                               Text(y.display, y.displayLength)))
        return c < 0;
    return FileSystem::CompareNames(Text(x.path, x.pathLength), Text(y.path, y.pathLength)) < 0;
}

namespace {

// The query folded and cut into its words.
std::vector<std::string_view> SplitWords(std::string_view whole) {
    std::vector<std::string_view> words;
    for (size_t start = 0; start < whole.size() && words.size() < kMaxWords;) {
        size_t end = whole.find(' ', start);
        if (end == std::string::npos) end = whole.size();
        words.push_back(whole.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

}  // namespace

std::vector<uint64_t> SymbolIndex::FolderWords(const std::vector<std::string_view>& words,
                                               const std::vector<char>* allowed) const {
    std::vector<uint64_t> folderWords(m_folders.size(), 0);
    for (size_t f = 0; f < m_folders.size(); ++f) {
        if (allowed && (f >= allowed->size() || !(*allowed)[f])) continue;
        const std::string_view folded = Text(m_folders[f].folded, m_folders[f].foldedLength);
        for (size_t i = 0; i < words.size(); ++i)
            if (folded.find(words[i]) != std::string_view::npos) folderWords[f] |= uint64_t{1} << i;
    }
    return folderWords;
}

void SymbolIndex::Finish(const Words& query, const std::vector<uint64_t>& folderWords,
                         const std::vector<char>* allowed, const Bitmap& matched, size_t limit,
                         std::vector<Hit>& hits, size_t exact, size_t* total) const {
    const size_t before = hits.size();
    AddForgiven(query.words, folderWords, allowed, matched, hits);
    for (size_t i = before; i < hits.size(); ++i)
        hits[i].coverage = Coverage(m_entries[hits[i].symbol], query.words);
    if (total) *total = exact + hits.size() - before;
    auto better = [this](const Hit& a, const Hit& b) { return Better(a, b); };
    if (hits.size() > limit) {
        std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(limit),
                          hits.end(), better);
        hits.resize(limit);
    } else {
        std::sort(hits.begin(), hits.end(), better);
    }
}

std::vector<SymbolIndex::Hit> SymbolIndex::QueryByScan(std::string_view query,
                                                       const std::vector<char>* allowed,
                                                       size_t limit, size_t* total) const {
    if (total) *total = 0;
    Words q{Fold(query), {}};
    std::vector<Hit> hits;
    if (q.whole.empty() || limit == 0) return hits;
    q.words = SplitWords(q.whole);
    const std::vector<uint64_t> folderWords = FolderWords(q.words, allowed);
    Bitmap matched = Bits(m_entries.size(), false);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        if (allowed && (entry.folder >= allowed->size() || !(*allowed)[entry.folder])) continue;
        if (const int score = Rank(entry, q.whole, q.words, folderWords[entry.folder])) {
            hits.push_back({static_cast<uint32_t>(i), score, 0, 0});
            SetBit(matched, static_cast<uint32_t>(i));
        }
    }
    for (Hit& h : hits) h.coverage = Coverage(m_entries[h.symbol], q.words);
    const size_t exact = hits.size();
    Finish(q, folderWords, allowed, matched, limit, hits, exact, total);
    return hits;
}

SymbolIndex::FolderLimit SymbolIndex::Limit(std::vector<char> folders) const {
    FolderLimit limit;
    folders.resize(m_folders.size(), 0);
    const bool every = std::all_of(folders.begin(), folders.end(), [](char flag) { return flag; });
    limit.m_folders = std::move(folders);
    limit.m_symbols = Bits(m_entries.size(), every);
    if (every) return limit;
    for (uint32_t f = 0; f < m_folders.size(); ++f)
        if (limit.m_folders[f])
            for (uint32_t i = m_folderFirst[f]; i < m_folderFirst[f + 1]; ++i)
                SetBit(limit.m_symbols, m_folderSymbols[i]);
    return limit;
}

void SymbolIndex::Widen(FolderLimit& limit, uint32_t folderId) const {
    if (folderId >= m_folders.size() || limit.m_folders.size() != m_folders.size() ||
        limit.m_folders[folderId])
        return;
    limit.m_folders[folderId] = 1;
    for (uint32_t i = m_folderFirst[folderId]; i < m_folderFirst[folderId + 1]; ++i)
        SetBit(limit.m_symbols, m_folderSymbols[i]);
}

void SymbolIndex::MarkWord(const Words& query, size_t i, const std::vector<uint64_t>& folderWords,
                           Matches& m) const {
    const std::string_view word = query.words[i];
    const bool single = query.words.size() == 1;
    std::fill(m.wordNames.begin(), m.wordNames.end(), 0);
    std::fill(m.wordStarts.begin(), m.wordStarts.end(), 0);
    std::fill(m.wordAny.begin(), m.wordAny.end(), 0);
    m_words.EachHolding(word, [&](uint32_t id, bool atStart) {
        const bool same = atStart && m_words.Word(id).size() == word.size();
        for (const uint32_t posting : m_words.Postings(id)) {
            const uint32_t symbol = posting & WordTable::kSymbolMask;
            SetBit(m.wordAny, symbol);
            if (!(posting & WordTable::kInNames)) continue;
            SetBit(m.wordNames, symbol);
            if (!atStart) continue;
            SetBit(m.wordStarts, symbol);
            if (i != 0 || !(posting & WordTable::kStartsField)) continue;
            // A name field that begins with the first word may begin with the
            // whole query: for a one-word query it does, and it is the whole
            // query when the field is that word alone.
            if (single && same && (posting & WordTable::kWholeField))
                SetBit(m.exact, symbol);
            else if (single || same)
                SetBit(m.prefix, symbol);
        }
    });
    size_t inFolders = 0;
    for (const uint64_t bits : folderWords) inFolders += bits >> i & 1;
    if (inFolders == m_folders.size() && inFolders) {
        std::fill(m.wordAny.begin(), m.wordAny.end(), ~uint64_t{0});
    } else if (inFolders) {
        for (size_t f = 0; f < m_folders.size(); ++f)
            if (folderWords[f] >> i & 1)
                for (uint32_t s = m_folderFirst[f]; s < m_folderFirst[f + 1]; ++s)
                    SetBit(m.wordAny, m_folderSymbols[s]);
    }
    for (size_t w = 0; w < m.all.size(); ++w) {
        m.all[w] &= m.wordAny[w];
        m.inNames[w] &= m.wordNames[w];
        m.starts[w] &= m.wordStarts[w];
    }
}

SymbolIndex::Matches SymbolIndex::Match(const Words& query,
                                        const std::vector<uint64_t>& folderWords,
                                        const Bitmap* symbols) const {
    const size_t n = m_entries.size();
    Matches m;
    m.all = symbols ? *symbols : Bits(n, true);
    m.inNames = m.all;
    m.starts = m.all;
    m.exact = m.prefix = m.wordNames = m.wordStarts = m.wordAny = Bits(n, false);
    for (size_t i = 0; i < query.words.size(); ++i) MarkWord(query, i, folderWords, m);
    for (size_t w = 0; w < m.all.size(); ++w) {
        m.exact[w] &= m.all[w];
        m.prefix[w] &= m.all[w] & m.starts[w] & ~m.exact[w];
    }
    if (query.words.size() == 1) return m;
    // Several words: the fields that begin with the first one are looked at.
    const Bitmap candidates = m.prefix;
    std::fill(m.prefix.begin(), m.prefix.end(), 0);
    EachBit(candidates, [&](uint32_t symbol) {
        const int score = Rank(m_entries[symbol], query.whole, query.words, 0);
        if (score == ScoreExact) SetBit(m.exact, symbol);
        if (score == ScoreNamePrefix) SetBit(m.prefix, symbol);
    });
    return m;
}

std::vector<SymbolIndex::Hit> SymbolIndex::Best(const Matches& m, const Words& query,
                                                size_t limit) const {
    std::vector<Hit> hits;
    const size_t words = m.all.size();
    Bitmap level(words);
    for (int score = ScoreExact; score > ScoreNone && hits.size() < limit; --score) {
        for (size_t w = 0; w < words; ++w) {
            const uint64_t names = m.inNames[w] & m.all[w], starts = m.starts[w] & names;
            switch (score) {
                case ScoreExact:
                    level[w] = m.exact[w];
                    break;
                case ScoreNamePrefix:
                    level[w] = m.prefix[w];
                    break;
                case ScoreWordPrefix:
                    level[w] = starts & ~(m.exact[w] | m.prefix[w]);
                    break;
                case ScoreSubstring:
                    level[w] = names & ~starts;
                    break;
                default:
                    level[w] = m.all[w] & ~names;
                    break;
            }
        }
        KeepBest(level, score, query, limit, hits);
    }
    return hits;
}

void SymbolIndex::KeepBest(const Bitmap& level, int score, const Words& query, size_t limit,
                           std::vector<Hit>& hits) const {
    const size_t room = limit - hits.size();
    if (CountBits(level) <= room) {
        EachBit(level, [&](uint32_t symbol) {
            hits.push_back({symbol, score, 0, Coverage(m_entries[symbol], query.words)});
        });
        return;
    }
    // More than the room left: the best are kept in a heap whose top is the
    // worst of them, so a level of a million matches is never held whole.
    auto better = [this](const Hit& a, const Hit& b) { return Better(a, b); };
    const auto start = static_cast<std::ptrdiff_t>(hits.size());
    EachBit(level, [&](uint32_t symbol) {
        const Hit hit{symbol, score, 0, Coverage(m_entries[symbol], query.words)};
        if (hits.size() < limit) {
            hits.push_back(hit);
            std::push_heap(hits.begin() + start, hits.end(), better);
        } else if (better(hit, hits[static_cast<size_t>(start)])) {
            std::pop_heap(hits.begin() + start, hits.end(), better);
            hits.back() = hit;
            std::push_heap(hits.begin() + start, hits.end(), better);
        }
    });
    std::sort_heap(hits.begin() + start, hits.end(), better);
}

std::vector<SymbolIndex::Hit> SymbolIndex::Query(std::string_view query,
                                                 const std::vector<char>* allowed, size_t limit,
                                                 size_t* total) const {
    if (!allowed) return QueryWithin(query, nullptr, nullptr, limit, total);
    const FolderLimit folders = Limit(*allowed);
    return QueryWithin(query, &folders.m_folders, &folders.m_symbols, limit, total);
}

std::vector<SymbolIndex::Hit> SymbolIndex::Query(std::string_view query, const FolderLimit& folders,
                                                 size_t limit, size_t* total) const {
    // A limit made by another index (or none) limits to nothing known here.
    if (folders.m_folders.size() != m_folders.size())
        return Query(query, &folders.m_folders, limit, total);
    return QueryWithin(query, &folders.m_folders, &folders.m_symbols, limit, total);
}

std::vector<SymbolIndex::Hit> SymbolIndex::QueryWithin(std::string_view query,
                                                       const std::vector<char>* allowed,
                                                       const Bitmap* symbols, size_t limit,
                                                       size_t* total) const {
    if (total) *total = 0;
    Words q{Fold(query), {}};
    std::vector<Hit> hits;
    if (q.whole.empty() || limit == 0) return hits;
    q.words = SplitWords(q.whole);
    const std::vector<uint64_t> folderWords = FolderWords(q.words, allowed);
    const Matches matches = Match(q, folderWords, symbols);
    hits = Best(matches, q, limit);
    Finish(q, folderWords, allowed, matches.all, limit, hits, CountBits(matches.all), total);
    return hits;
}

size_t SymbolIndex::MemoryBytes() const {
    return sizeof(*this) + m_text.capacity() + m_folded.capacity() +
           m_entries.capacity() * sizeof(Entry) + m_folders.capacity() * sizeof(FolderEntry) +
           (m_pathSlots.capacity() + m_folderSlots.capacity()) * sizeof(uint32_t) +
           (m_folderFirst.capacity() + m_folderSymbols.capacity()) * sizeof(uint32_t) +
           m_words.MemoryBytes() + m_vocabulary.MemoryBytes();
}

}  // namespace symlib::search
