// ko_lstsize: number of nodes, those with no content included.
#include <cstddef>

#include "support/strings/list.h"

int ko_lstsize(t_list *lst) {
    int size = 0;

    for (; lst != NULL; lst = lst->next)
        size++;
    return size;
}
