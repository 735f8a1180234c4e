/* A libreadline.so.8 that loads but has none of Readline's names: put first on
   LD_LIBRARY_PATH, it makes the line editor module's load fail on a missing symbol. */
int no_readline_here;
