#pragma once
// The status line's words for a record of the error log: what happened, in
// a sentence, without the record's number, procedure or source (the
// error-log pane keeps the whole record).
//
//   ctlSymbolLibrary::GetSymbolBehaviour, "\"/w/Pumps/BadKind.sym\" is not a
//   symbol file: BehaviourKind \"pump\" is not a whole number"
//     -> Cannot place BadKind: BehaviourKind "pump" is not a whole number

#include <QString>

#include "ErrorLog.h"

namespace symlib::gui {

// The sentence for record: the deed its procedure was doing ("Cannot
// place NAME", "Could not open the workspace"...) and the reason, with any
// path in it shown with one kind of separator.
QString StatusWords(const ErrorLogRecord& record);

// Text with every quoted path that mixes "/" and "\" (or is absolute) shown
// with "/" only, the separator of this system's paths.
QString OneSeparator(const QString& text);

}  // namespace symlib::gui
