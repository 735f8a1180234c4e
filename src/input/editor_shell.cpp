// In the line editor module: the shell's functions that editor.cpp calls by their own names,
// each handed on to the shell through its table. Only in the module, where the shell's own
// definitions are not.
#include "input/editor_shell.h"

#include "input/terminal.h"
#include "output/output.h"
#include "support/printf/printf.h"
#include "support/strings/strings.h"

int ko_write_all(int fd, const char *s, size_t n) {
    return ko_editor_shell()->write_all(fd, s, n);
}

void ko_malloc_failed(void) {
    ko_editor_shell()->malloc_failed();
}

void ko_putchar_fd(char c, int fd) {
    ko_editor_shell()->write_all(fd, &c, 1);
}

bool ko_block_again(int fd) {
    return ko_editor_shell()->block_again(fd);
}

void ko_clear_write_error(void) {
    ko_editor_shell()->clear_write_error();
}

void ko_terminal_mend_file(void) {
    ko_editor_shell()->terminal_mend_file();
}

bool ko_terminal_reclaim(int fd) {
    return ko_editor_shell()->terminal_reclaim(fd);
}
