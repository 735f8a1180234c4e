// The decimal text of the exit code, rebuilt only at the points where $? is meant to catch up.
#include "data/data.h"

#include <cstdlib>

#include "support/support.h"

int ko_gen_exit_code(t_data *data) {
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
