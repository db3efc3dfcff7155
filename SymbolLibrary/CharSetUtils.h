#pragma once
// Fixes the character set of controls' fonts on Japanese systems.

#include <vector>

#include "Widgets.h"

namespace CharSetUtils {

// The font character set of Japanese text.
inline constexpr int32_t SHIFTJIS_CHARSET = 128;

// On a system whose default locale is 1041 (Japanese) sets the font
// character set of every control to 128; elsewhere touches nothing. A control
// without a font, or a font that refuses, is skipped. Never fails.
void ApplySystemCharset(const std::vector<Widget*>& controls) noexcept;

}  // namespace CharSetUtils
