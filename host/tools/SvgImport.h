#pragma once
// symlib import-svg: plain SVG files wrapped into symbol files, made safe on
// the way in.
//
// Each SOURCE/rel/NAME.svg becomes DEST/rel/NAME.sym: a Symbol whose Name is
// the SVG's <title> (or NAME), whose Description is its <desc>, and whose
// drawing is the svg element itself, with a viewBox made from width and
// height when it has none. Removed on the way, each one reported: scripts,
// event attributes (on...), foreignObject, references (href) to anything
// but a local "#id", style sheets linked by processing instruction, and the
// DTD. No DTD or entity is ever resolved.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace symlib::tools {

struct SvgImportOptions {
    int32_t kind = 1;  // BehaviourKind of every symbol but connectors
    std::optional<std::string>
        connectorGlob;   // file names (without folders) matching it get kind 3
    bool force = false;  // replace symbol files that exist
};

struct SvgImportFile {
    std::string source;  // the SVG file
    std::string target;  // the symbol file (written or not)
    bool written = false;
    std::string refusal;                // why it was not written
    std::vector<std::string> removals;  // "line 4: <script> removed", ...
};

struct SvgImportReport {
    std::vector<SvgImportFile> files;  // in the order of the source tree, names sorted
    size_t Written() const;
    size_t Refused() const;
};

// The symbol text for one SVG text; raises nothing: an empty result with
// refusal set when the text is no SVG. name is used without a <title>.
std::string SvgToSymbol(const std::string& svgText, const std::string& name, int32_t kind,
                        std::vector<std::string>& removals, std::string& refusal);

// Imports source (an SVG file or a folder tree) into the folder dest, which
// is made when missing. Never raises; each file's outcome is in the report.
SvgImportReport ImportSvg(const std::string& source, const std::string& dest,
                          const SvgImportOptions& options);

}  // namespace symlib::tools
