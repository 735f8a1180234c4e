// The decimal text of the exit code, rebuilt only at the points where $? is meant to catch up.
#include "data/data.h"

#include <cstdlib>

#include "support/support.h"

// Most commands leave the code as it was: a text that already stands for it is kept, which
// saves every such command an allocation. ko_itoa's text reads back exactly with ko_atoi.
int ko_gen_exit_code(t_data *data) {
    if (data->exit_code_str != NULL && ko_atoi(data->exit_code_str) == data->exit_code)
        return 0;
    if (data->exit_code_str != NULL) {
        free(data->exit_code_str);
        data->exit_code_str = NULL;
    }
    char *str = ko_itoa(data->exit_code);
    if (str == NULL) {
        ko_malloc_failed();
        return 1;
    }
    data->exit_code_str = str;
    return 0;
}
