// The environment store: a chain of t_env nodes sorted by key that always ends in one empty
// tail node. Insertion moves variables one node toward the end and appends a fresh tail, so
// nodes are never relinked except by removal. Every walk, a lookup's or an insertion's, stops
// at the place where its name stands or would stand in that order.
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

// The store's order: ko_strcmp's (bytes taken as signed, so that bytes from 0x80 sort before
// every ASCII byte and before the end of a shorter name) between the first len bytes of name
// and a stored key. Negative when the name sorts before the key, 0 when they are equal.
int ko_key_order(const char *name, size_t len, const char *stored) {
    size_t i = 0;
    while (i < len && name[i] != '\0' && name[i] == stored[i])
        i++;
    const signed char mine = static_cast<signed char>(i < len ? name[i] : '\0');
    return mine - static_cast<signed char>(stored[i]);
}

// The one walk of the store: the node where the first len bytes of name stand, or would
// stand, in the store's order: the first node whose key sorts at or after the name, or the
// tail. *prev receives the node before it (NULL for the first node), *equal whether that
// node's key is the name. Every key after that place sorts after the name too, so the walk
// never goes further: a missing name costs what a stored one at its place costs.
t_list *ko_place(const char *name, size_t len, t_list **head, t_list **prev, bool *equal) {
    *prev = NULL;
    *equal = false;
    t_list *node = *head;
    for (; node->next != NULL; node = node->next) {
        const int order = ko_key_order(name, len, static_cast<t_env *>(node->content)->key);
        if (order <= 0) {
            *equal = order == 0;
            return node;
        }
        *prev = node;
    }
    return node;
}

// Inserts var at node, the place ko_place found for its key: var takes the node, every later
// variable moves one node toward the end and new_tail is appended as the new tail.
void ko_shift_in(t_list *node, t_env *var, t_list *new_tail) {
    void *carried = NULL;
    void *incoming = var;
    swap_env_3(&carried, &node->content, &incoming);
    while (node->next != NULL) {
        node = node->next;
        swap_env(&carried, &node->content);
    }
    node->next = new_tail;
}

// Inserts var at its sorted place, before any variable of an equal key. The new tail node is
// allocated before anything moves, so a failure (false) leaves the store exactly as it was and
// var still belongs to the caller.
bool insert_sorted(t_list **head, t_env *var) {
    t_list *new_tail = static_cast<t_list *>(ko_calloc(1, sizeof(t_list)));
    if (new_tail == NULL)
        return false;
    t_list *prev;
    bool equal;
    ko_shift_in(ko_place(var->key, ko_strlen(var->key), head, &prev, &equal), var, new_tail);
    return true;
}

// The node holding the first variable whose key is the first len bytes of key, or NULL; *prev
// receives the node before it (NULL for the first node).
t_list *find_node_n(const char *key, size_t len, t_list **head, t_list **prev) {
    *prev = NULL;
    if (head == NULL || *head == NULL)
        return NULL;
    bool equal;
    t_list *node = ko_place(key, len, head, prev, &equal);
    return equal ? node : NULL;
}

// The same for the whole of key.
t_list *find_node(char *key, t_list **head, t_list **prev) {
    *prev = NULL;
    return key == NULL ? NULL : find_node_n(key, ko_strlen(key), head, prev);
}

// Stores var, which is the caller's until this returns true: a name already stored takes var's
// value (var's key is released), any other is inserted at its place. One walk either way.
bool ko_store_var(t_list **head, t_env *var) {
    t_list *new_tail = static_cast<t_list *>(ko_calloc(1, sizeof(t_list)));
    if (new_tail == NULL)
        return false;
    t_list *prev;
    bool equal;
    t_list *node = ko_place(var->key, ko_strlen(var->key), head, &prev, &equal);
    if (!equal) {
        ko_shift_in(node, var, new_tail);
        return true;
    }
    free(new_tail);
    t_env *stored = static_cast<t_env *>(node->content);
    free(stored->value);
    stored->value = var->value;
    var->value = NULL;
    env_del(var);
    return true;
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
        if (!ko_store_var(head, var)) {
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
