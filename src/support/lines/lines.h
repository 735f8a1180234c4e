// Buffered line reader with one carried-over text shared by every caller.
#pragma once

char *ko_fetch_line(int fd);
char *ko_getstash(int fd);
char *ko_getline(int fd);
char *ko_getreturn(char *str);
char *ko_getextra(char *str);

// One byte: the carried-over text first, then fd.
// Returns the byte as an unsigned value, or -1 at end of input or on a read error.
int ko_stash_getc(int fd);
// Reads one large block from fd onto the carried-over text when that holds no full line, so
// that a long input is not read 42 bytes at a time; the lines later taken from it are the
// same. 1 when bytes were read.
int ko_stash_fill(int fd);

// 1 when the carried-over text holds at least one byte.
int ko_stash_pending(void);
// Drops the carried-over text and its buffer (for tests; the shell never releases it).
void ko_stash_reset(void);
