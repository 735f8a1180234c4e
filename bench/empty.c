/* A program that does nothing: linked to Readline as the shell is (empty_readline) and to
   libc alone (empty_libc), it is the floor of the shell's start-up in cmdline_bench.sh. */
int main(void) {
    return 0;
}
