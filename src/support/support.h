// The whole support library.
#pragma once

#include "support/extra/extra.h"
#include "support/lines/lines.h"
#include "support/printf/printf.h"
#include "support/strings/list.h"
#include "support/strings/strings.h"
