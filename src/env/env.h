// The shell's sorted environment store and $ expansion.
#pragma once

#include "data/data.h"
#include "support/strings/list.h"

struct s_env {
    char *key;     // the name; may be empty
    char *value;   // the value, or NULL for a name without value
    bool original; // taken from the process environment at start-up
};
typedef struct s_env t_env;

t_list **init_env(char **env);
void add_sort(t_list **head, t_env *var);
char *get_value_by_key(char *key, t_list **head);
// The variable whose key is the first len bytes of name, or NULL: a lookup without a copy.
t_env *find_var(const char *name, size_t len, t_list **head);
// set_value_by_key and delete_by_key find the key, or answer that it is not stored.
constexpr int kStored = 0;
constexpr int kNotStored = 1;
int set_value_by_key(char *key, char *value, t_list **head);
int create_value_by_key(char *key, char *value, t_list **head);
int delete_by_key(char *key, t_list **head);
char **env_to_strs(t_list **head);
void env_del(void *env);
char *get_key(char *str);
char *get_value(char *str);
int get_index(char *s, char c);
// possible_key's answers; the third is export's append form NAME+=VALUE.
constexpr int kNotAName = 0;
constexpr int kName = 1;
constexpr int kNameThenPlus = 2;
int possible_key(char *key);
int possible_key(const char *key, size_t len); // the first len bytes of key as the name
void swap_env(void **a, void **b);
void swap_env_3(void **a, void **b, void **c);

char *ko_env_filler(t_data *data, const char *str);
