// Base string, memory and output primitives of the support library.
// Every returned string or block is a new malloc block owned by the caller, except where noted.
#pragma once

#include <cstddef>
#include <sys/types.h>

int ko_isdigit(int c);
int ko_isalnum(int c);

size_t ko_strlen(const char *s);
char *ko_strchr(const char *s, int c);                             // points into s
char *ko_strnstr(const char *big, const char *little, size_t len); // points into big
int ko_strncmp(const char *s1, const char *s2, size_t n);          // bytes taken as unsigned

int ko_atoi(const char *nptr); // wraps modulo 2^32
char *ko_itoa(int n);

void *ko_memset(void *s, int c, size_t n);
void ko_bzero(void *s, size_t n);
void *ko_calloc(size_t nmemb, size_t size);

char *ko_strdup(const char *s);
char *ko_substr(const char *s, unsigned int start, size_t len);
char *ko_strjoin(const char *s1, const char *s2);
char **ko_split(const char *s, char c);
void *ko_cancel(void **tab, size_t len);

void ko_putchar_fd(char c, int fd);
void ko_putstr_fd(char *s, int fd);
void ko_putendl_fd(char *s, int fd);
