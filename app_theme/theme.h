// Brimloft's own theme: the kiv_ui base with the product's primary colour and a compact, flat,
// hairline-bordered look for every component the screens use.
#pragma once

#include "kiv_ui/tokens.h"

namespace brimloft {

kiv::ThemeData brimloftTheme(kiv::Brightness brightness);

}  // namespace brimloft
