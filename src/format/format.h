// Normalises a checked line: every operator run a word of its own between single spaces.
#pragma once

char *ko_formater(char *str);
// Whether ko_formater would change str: false only when str already is its own formatted
// copy, so that a caller may use str as it stands. One scan, nothing allocated.
bool ko_format_needed(const char *str);
