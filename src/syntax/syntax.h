// Checks a raw line before anything of it is split or run.
#pragma once

#include "data/data.h"

int ko_syntax_verif(t_data *data, const char *str);
