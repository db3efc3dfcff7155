#pragma once
// symlib import-svg: plain SVG files wrapped into symbol files, made safe on
// the way in.
//
// Each SOURCE/rel/NAME.svg becomes DEST/rel/NAME.sym: a Symbol whose Name is
// the SVG's <title> (or NAME), whose Description is its <desc>, and whose
// drawing is the svg element itself, with a viewBox made from width and
// height when it has none. The drawing goes through the one sanitizer
// (host/workspace/SvgSanitizer.h): whatever is outside its allowlist is
// removed and reported, as are the DTD and processing instructions around
// the root. No DTD or entity is ever resolved. A source is read as UTF-8
// after transcoding from its byte-order mark or declared encoding. A sprite
// sheet (a drawing of <symbol> elements and nothing else drawn) becomes one
// symbol per <symbol>, in a folder named after the sheet.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace symlib::tools {

struct SvgImportOptions {
    int32_t kind = 1;  // BehaviourKind of every symbol but connectors
    std::optional<std::string>
        connectorGlob;           // file names (without folders) matching it get kind 3
    bool force = false;          // replace symbol files that exist
    bool dryRun = false;         // write nothing; report what would be written
    bool stripMetadata = false;  // also remove <metadata> and the editors' namespaces
};

// One thing removed from (or noted about) a drawing.
struct SvgRemoval {
    std::string code;  // the sanitizer's reason code, "doctype", or "no-viewbox" for the note
    size_t line = 0;   // 0 when it has no place
    std::string text;  // the report line: "line 4: <script> removed"
};

struct SvgImportFile {
    std::string source;    // the SVG file
    std::string target;    // the symbol file (written or not)
    bool written = false;  // written, or with dryRun would have been
    std::string refusal;   // why it was not written
    std::vector<SvgRemoval> removals;
};

struct SvgImportReport {
    std::vector<SvgImportFile> files;  // in the order of the source tree, names sorted
    size_t Written() const;
    size_t Refused() const;
};

// One symbol made from an SVG text: its file name without ".sym" (the
// sheet's stem, or in a sprite sheet "stem/ID"), its text and what was
// removed on the way.
struct SvgSymbol {
    std::string relative;
    std::string text;
    std::vector<SvgRemoval> removals;
};

// The symbols of one SVG text (UTF-8); raises nothing: none with refusal set
// when the text is no SVG. stem names the symbol without a <title>.
std::vector<SvgSymbol> SvgToSymbols(const std::string& svgText, const std::string& stem,
                                    int32_t kind, bool stripMetadata, std::string& refusal);

// The symbol text for one SVG text that is no sprite sheet, its removals as
// report lines; an empty result with refusal set when the text is no SVG
// (or a sprite sheet).
std::string SvgToSymbol(const std::string& svgText, const std::string& name, int32_t kind,
                        std::vector<std::string>& removals, std::string& refusal);

// The text of a source file as UTF-8, from its byte-order mark (UTF-8,
// UTF-16, UTF-32), its XML declaration's encoding, or else as UTF-8; false
// with why set for an unknown encoding or bytes that are not in it.
bool SvgSourceToUtf8(const std::string& bytes, std::string& utf8, std::string& why);

// Imports source (an SVG file or a folder tree) into the folder dest, which
// is made when missing; with source a file and dest a name ending in
// ".sym", into that file. Links to files are followed only when what they
// point at lies inside the source folder. Never raises; each file's outcome
// is in the report, and handed to each as soon as it is known.
SvgImportReport ImportSvg(const std::string& source, const std::string& dest,
                          const SvgImportOptions& options,
                          const std::function<void(const SvgImportFile&)>& each = {});

// Whether ImportSvg takes dest as the symbol file itself.
bool SvgTargetIsFile(const std::string& source, const std::string& dest);

}  // namespace symlib::tools
