// In the line editor module: the shell's functions that the module's code calls by their own
// names (the write loop, the terminal's care, the signals room's flags), each handed on to the
// shell through its table. Only in the module, where the shell's own
// definitions are not.
#include "input/editor_shell.h"

#include "input/terminal.h"
#include "output/output.h"
#include "signals/signals.h"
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

unsigned long ko_signals_interrupts(void) {
    return ko_editor_shell()->signals_interrupts();
}

void ko_signals_editing(bool on) {
    ko_editor_shell()->signals_editing(on);
}

void ko_signals_readline_passes(bool on) {
    ko_editor_shell()->signals_readline_passes(on);
}

bool ko_signals_echoed(void) {
    return ko_editor_shell()->signals_echoed();
}

void ko_signals_echo_reset(void) {
    ko_editor_shell()->signals_echo_reset();
}

bool ko_signals_redraw_asked(void) {
    return ko_editor_shell()->signals_redraw_asked();
}

void ko_signals_redraw_done(void) {
    ko_editor_shell()->signals_redraw_done();
}

void ko_signals_take_quit(void) {
    ko_editor_shell()->signals_take_quit();
}
