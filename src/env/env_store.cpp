// The environment store: a chain of t_env nodes sorted by key that always ends in one empty
// tail node. Insertion moves variables one node toward the end and appends a fresh tail, so
// nodes are never relinked except by removal. Every walk, a lookup's or an insertion's, stops
// at the place where its name stands or would stand in that order; start-up sorts the entries
// first and so needs none.
//
//   init_env             the store built from the process environment
//   add_sort             sorted insertion (takes the record)
//   get/set/create/delete_by_key   lookups and changes by exact key
//   find_var             the lookup of a name that is part of a longer text
//   env_to_strs          the KEY=VALUE array handed to execve
//   env_del              content release for ko_lstclear
//   swap_env, swap_env_3 the exchanges that shift variables along the chain
#include "env/env.h"

#include <algorithm>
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

namespace {

// One entry of the process environment as a variable, and where the entry stood.
struct s_entry {
    t_env *var;
    size_t at;
};
typedef struct s_entry t_entry;

// Releases the variables of entries[from..count) and the array.
void release_entries(t_entry *entries, size_t from, size_t count) {
    for (size_t k = from; k < count; k++)
        env_del(entries[k].var);
    free(entries);
}

} // namespace

// The entries are sorted first, in the store's order, an entry after an earlier one of the
// same name: each variable then goes into the tail node, after every variable stored before
// it, with nothing to shift and no walk to find its place; a name that comes again keeps one
// variable, with the later value, so that programs get one copy and unset removes the name.
t_list **init_env(char **env) {
    t_list **head = static_cast<t_list **>(ko_calloc(1, sizeof(t_list *)));
    if (head == NULL)
        return NULL;
    *head = static_cast<t_list *>(ko_calloc(1, sizeof(t_list)));
    if (*head == NULL) {
        free(head);
        return NULL;
    }
    size_t count = 0;
    while (env != NULL && env[count] != NULL)
        count++;
    t_entry *entries = static_cast<t_entry *>(ko_malloc((count > 0 ? count : 1) * sizeof(t_entry)));
    if (entries == NULL) {
        release_store(head);
        return NULL;
    }
    size_t made = 0;
    for (size_t i = 0; i < count; i++) {
        // An entry without "=" names nothing that execve could pass on; it is left out.
        if (get_index(env[i], '=') < 0)
            continue;
        t_env *var = static_cast<t_env *>(ko_calloc(1, sizeof(t_env)));
        if (var != NULL) {
            var->key = get_key(env[i]);
            var->value = get_value(env[i]);
            var->original = true;
        }
        if (var == NULL || var->key == NULL || var->value == NULL) {
            env_del(var);
            release_entries(entries, 0, made);
            release_store(head);
            return NULL;
        }
        entries[made++] = {var, i};
    }
    std::sort(entries, entries + made, [](const t_entry &a, const t_entry &b) {
        const int order = ko_strcmp(a.var->key, b.var->key);
        return order != 0 ? order < 0 : a.at < b.at;
    });
    t_list *tail = *head;
    for (size_t k = 0; k < made; k++) {
        t_env *var = entries[k].var;
        if (k + 1 < made && ko_strcmp(var->key, entries[k + 1].var->key) == 0) {
            env_del(var);
            continue;
        }
        t_list *new_tail = static_cast<t_list *>(ko_calloc(1, sizeof(t_list)));
        if (new_tail == NULL) {
            release_entries(entries, k, made);
            release_store(head);
            return NULL;
        }
        ko_shift_in(tail, var, new_tail);
        tail = new_tail;
    }
    free(entries);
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
