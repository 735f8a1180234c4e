// ko_lstlast: the node whose next is NULL.
#include <cstddef>

#include "support/strings/list.h"

t_list *ko_lstlast(t_list *lst) {
    if (lst == NULL)
        return NULL;
    while (lst->next != NULL)
        lst = lst->next;
    return lst;
}
