// The seven built-in commands, run inside the shell process.
#pragma once

#include "support/strings/list.h"

int pwd(int fd);
int echo(int fd, char **strs);
int is_space(char c);
int check_argument(char *str, int *check);
int move_folder(char **args, int fd);
int make_move(char *path, int fd);

int ko_export(t_list **env, char **args, int fd);
void print_export(t_list **env, int fd);
int add_export(t_list **env, char *args, int fd);
int set_key_value_export(t_list **env, char *args, char **key, char **value);
int unset(t_list **env, char **args, int fd);
int print_env(t_list **env, int fd);

int ko_exit(char **args);
