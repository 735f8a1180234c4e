// ko_lstclear: release a whole list and leave its holder empty for reuse.
#include <cstddef>

#include "support/strings/list.h"

void ko_lstclear(t_list **lst, void (*del)(void *)) {
    if (lst == NULL || del == NULL)
        return;
    while (*lst != NULL) {
        t_list *next = (*lst)->next;
        ko_lstdelone(*lst, del);
        *lst = next;
    }
}
