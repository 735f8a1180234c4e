// Singly linked list of untyped elements; a list is handed around as the address of its head.
#pragma once

struct s_list {
    void *content;       // the element; never looked inside, may be NULL
    struct s_list *next; // following node, NULL in the last one
};
typedef struct s_list t_list;

t_list *ko_lstnew(void *content);
int ko_lstsize(t_list *lst);
t_list *ko_lstlast(t_list *lst);
void ko_lstadd_back(t_list **lst, t_list *new_node);
void ko_lstclear(t_list **lst, void (*del)(void *));
void ko_lstdelone(t_list *lst, void (*del)(void *));
