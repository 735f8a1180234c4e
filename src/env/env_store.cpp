// The environment store: a chain of t_env nodes sorted by key that always ends in one empty
// tail node. Insertion moves variables one node toward the end and appends a fresh tail, so
// nodes are never relinked except by removal.
//
//   init_env             the store built from the process environment
//   add_sort             sorted insertion (takes the record)
//   get/set/create/delete_by_key   lookups and changes by exact key
//   find_var             the lookup of a name that is part of a longer text
//   env_to_strs          the KEY=VALUE array handed to execve
//   env_del              content release for ko_lstclear
//   swap_env, swap_env_3 the exchanges that shift variables along the chain
#include "env/env.h"

#include <cstdlib>

#include "support/support.h"

namespace {

// Inserts var at its sorted place. The new tail node is allocated before anything moves, so a
// failure (false) leaves the store exactly as it was and var still belongs to the caller.
bool insert_sorted(t_list **head, t_env *var) {
    t_list *new_tail = static_cast<t_list *>(ko_calloc(1, sizeof(t_list)));
    if (new_tail == NULL)
        return false;
    t_list *node = *head;
    while (node->next != NULL && ko_strcmp(var->key, static_cast<t_env *>(node->content)->key) > 0)
        node = node->next;
    void *carried = NULL;
    void *incoming = var;
    swap_env_3(&carried, &node->content, &incoming);
    while (node->next != NULL) {
        node = node->next;
        swap_env(&carried, &node->content);
    }
    node->next = new_tail;
    return true;
}

// The node holding the first variable whose key is the first len bytes of key, or NULL; *prev
// receives the node before it (NULL for the first node). The one walk of every lookup.
t_list *find_node_n(const char *key, size_t len, t_list **head, t_list **prev) {
    *prev = NULL;
    if (head == NULL)
        return NULL;
    for (t_list *node = *head; node != NULL && node->next != NULL; node = node->next) {
        const char *stored = static_cast<t_env *>(node->content)->key;
        if (ko_strncmp(stored, key, len) == 0 && stored[len] == '\0')
            return node;
        *prev = node;
    }
    return NULL;
}

// The same for the whole of key.
t_list *find_node(char *key, t_list **head, t_list **prev) {
    *prev = NULL;
    return key == NULL ? NULL : find_node_n(key, ko_strlen(key), head, prev);
}

// Frees the holder and every node and record reached from it.
void release_store(t_list **head) {
    ko_lstclear(head, env_del);
    free(head);
}

} // namespace

void swap_env(void **a, void **b) {
    void *tmp = *a;
    *a = *b;
    *b = tmp;
}

void swap_env_3(void **a, void **b, void **c) {
    void *old_a = *a;
    *a = *b;
    *b = *c;
    *c = old_a;
}

void env_del(void *env) {
    t_env *var = static_cast<t_env *>(env);
    if (var == NULL)
        return;
    free(var->key);
    free(var->value);
    free(var);
}

t_list **init_env(char **env) {
    t_list **head = static_cast<t_list **>(ko_calloc(1, sizeof(t_list *)));
    if (head == NULL)
        return NULL;
    *head = static_cast<t_list *>(ko_calloc(1, sizeof(t_list)));
    if (*head == NULL) {
        free(head);
        return NULL;
    }
    for (size_t i = 0; env != NULL && env[i] != NULL; i++) {
        // An entry without "=" names nothing that execve could pass on; it is left out.
        if (get_index(env[i], '=') < 0)
            continue;
        t_env *var = static_cast<t_env *>(ko_calloc(1, sizeof(t_env)));
        if (var == NULL) {
            release_store(head);
            return NULL;
        }
        var->key = get_key(env[i]);
        var->value = get_value(env[i]);
        var->original = true;
        if (var->key == NULL || var->value == NULL) {
            env_del(var);
            release_store(head);
            return NULL;
        }
        // A name that comes again keeps one variable, with the later value, so that programs
        // get one copy and unset removes the name.
        if (set_value_by_key(var->key, var->value, head) == kStored) {
            var->value = NULL;
            env_del(var);
            continue;
        }
        if (!insert_sorted(head, var)) {
            env_del(var);
            release_store(head);
            return NULL;
        }
    }
    return head;
}

void add_sort(t_list **head, t_env *var) {
    if (head == NULL || *head == NULL || var == NULL)
        return;
    if (!insert_sorted(head, var))
        env_del(var);
}

t_env *find_var(const char *name, size_t len, t_list **head) {
    t_list *prev;
    t_list *node = find_node_n(name, len, head, &prev);
    return node == NULL ? NULL : static_cast<t_env *>(node->content);
}

char *get_value_by_key(char *key, t_list **head) {
    t_list *prev;
    t_list *node = find_node(key, head, &prev);
    if (node == NULL)
        return NULL;
    return static_cast<t_env *>(node->content)->value;
}

int set_value_by_key(char *key, char *value, t_list **head) {
    t_list *prev;
    t_list *node = find_node(key, head, &prev);
    if (node == NULL)
        return kNotStored;
    t_env *var = static_cast<t_env *>(node->content);
    free(var->value);
    var->value = value;
    return kStored;
}

int create_value_by_key(char *key, char *value, t_list **head) {
    if (set_value_by_key(key, value, head) == kStored)
        return 0;
    if (head == NULL || *head == NULL)
        return 1;
    t_env *var = static_cast<t_env *>(ko_calloc(1, sizeof(t_env)));
    if (var == NULL)
        return 1;
    var->key = key;
    var->value = value;
    var->original = false;
    if (!insert_sorted(head, var)) {
        // Nothing was stored, so the strings stay the caller's.
        free(var);
        return 1;
    }
    return 0;
}

int delete_by_key(char *key, t_list **head) {
    t_list *prev;
    t_list *node = find_node(key, head, &prev);
    if (node == NULL)
        return kNotStored;
    if (prev != NULL)
        prev->next = node->next;
    else
        *head = node->next;
    ko_lstdelone(node, env_del);
    return kStored;
}

char **env_to_strs(t_list **head) {
    if (head == NULL)
        return NULL;
    int size = ko_lstsize(*head);
    char **strs = static_cast<char **>(ko_calloc(size > 0 ? size : 1, sizeof(char *)));
    if (strs == NULL)
        return NULL;
    char equal[] = "=";
    size_t filled = 0;
    for (t_list *node = *head; node != NULL && node->content != NULL; node = node->next) {
        t_env *var = static_cast<t_env *>(node->content);
        // A name without value has nothing to pass to a program.
        if (var->value == NULL)
            continue;
        strs[filled] = ko_strmerger(3, var->key, equal, var->value);
        if (strs[filled] == NULL) {
            ko_freer_tab(strs);
            return NULL;
        }
        filled++;
    }
    return strs;
}
