// ko_lstdelone: release one node and its content, leaving its neighbours alone.
#include <cstdlib>

#include "support/strings/list.h"

void ko_lstdelone(t_list *lst, void (*del)(void *)) {
    if (lst == NULL || del == NULL)
        return;
    if (lst->content != NULL)
        del(lst->content);
    free(lst);
}
