// The seven built-in commands, run inside the shell process.
#pragma once

#include "output/output.h"
#include "support/strings/list.h"
#include "support/strings/strings.h"

// Each built-in that writes comes in two forms: onto a descriptor, and into a sink, which the
// executor gives a built-in whose output goes into a pipe (the sink keeps it until the reader
// has started). The descriptor form is the sink form with a sink that writes onto fd.
int pwd(int fd);
int pwd(const t_sink *out);
char *get_pwd(const t_sink *out);               // get_pwd (data.h), its message going into out
bool ko_pwd_into(char *buf, const t_sink *out); // ko_pwd_into (data.h) into out
int echo(int fd, char **strs);
int echo(const t_sink *out, char **strs);
int is_space(char c);
int check_argument(char *str, int *check);
int move_folder(char **args, int fd);
int move_folder(char **args, const t_sink *out);
int make_move(char *path, int fd);
int make_move(char *path, const t_sink *out);

int ko_export(t_list **env, char **args, int fd);
int ko_export(t_list **env, char **args, const t_sink *out);
void print_export(t_list **env, int fd);
void print_export(t_list **env, const t_sink *out);
int add_export(t_list **env, char *args, int fd);
int add_export(t_list **env, char *args, const t_sink *out);
// 0 with *key and *value set, 1 for an empty name, kExportNoMemory when memory ran out (said).
constexpr int kExportNoMemory = 2;
int set_key_value_export(t_list **env, char *args, char **key, char **value);
int unset(t_list **env, char **args, int fd);
int unset(t_list **env, char **args, const t_sink *out);
int print_env(t_list **env, int fd);
int print_env(t_list **env, const t_sink *out);

int ko_exit(char **args);
