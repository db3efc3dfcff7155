/*
 * Switches fonts to the Shift-JIS character set on Japanese systems, trapping each control
 * separately so that one failure does not stop the rest.
 */
#include "CharSetUtils.h"

#include "Failure.h"
#include "SystemInfo.h"

namespace CharSetUtils {

void ApplySystemCharset(const std::vector<Widget*>& controls) noexcept {
    if (SystemInfo::GetSystemDefaultLCID() != SystemInfo::LocaleJapanese) return;
    for (Widget* control : controls) {
        TrapSilently([control] { Ref(control->Font()).SetCharset(SHIFTJIS_CHARSET); });
    }
}

}  // namespace CharSetUtils
