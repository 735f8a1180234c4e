// Further string helpers of the support library: comparison as signed bytes, joins, freeing.
#pragma once

#include <cstddef>
#include <sys/types.h>

int ko_contain_only(char *str, char c);
int ko_contain_only_str(char *str, char *to_find);
void ko_freer_ultimate(size_t len, ...);
void ko_freer_tab(char **tab);
void ko_freer_tab_ultimate(size_t len, ...);
int ko_is_in(char *str, char c);
ssize_t ko_strchri(char *str, char c);
int ko_strcmp(char *s1, char *s2);     // bytes taken as signed
char *ko_strfjoin(char *s1, char *s2); // consumes both on success only
char *ko_strmerger(size_t arg_len, ...);
char *ko_strndup(const char *src, size_t n); // NULL for an empty src
