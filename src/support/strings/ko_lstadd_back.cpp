// ko_lstadd_back: append a node, or a whole chain starting at it.
#include <cstddef>

#include "support/strings/list.h"

void ko_lstadd_back(t_list **lst, t_list *new_node) {
    if (lst == NULL || new_node == NULL)
        return;
    if (*lst == NULL)
        *lst = new_node;
    else
        ko_lstlast(*lst)->next = new_node;
}
