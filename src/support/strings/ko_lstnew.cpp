// ko_lstnew: a new unlinked node.
#include <cstdlib>

#include "support/strings/list.h"

// The content pointer is stored as given, not copied; NULL when malloc fails.
t_list *ko_lstnew(void *content) {
    t_list *node = static_cast<t_list *>(malloc(sizeof(t_list)));

    if (node == NULL)
        return NULL;
    node->content = content;
    node->next = NULL;
    return node;
}
