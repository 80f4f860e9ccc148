#pragma once

#include "screen/Forms.h"

// The stored layout of the main window, designed at 120 pixels per inch.
const TFormDesc& DravikLayout();
