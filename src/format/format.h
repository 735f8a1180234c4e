// Normalises a checked line: every operator run a word of its own between single spaces.
#pragma once

char *ko_formater(char *str);
