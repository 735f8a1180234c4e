// exit: the status with which the shell is to end, taken from the first word.
#include "builtins/builtins.h"
#include "support/support.h"
#include "utils/utils.h"

namespace {

constexpr char kNumeric[] = "numeric argument required";
constexpr char kTooMany[] = "too many arguments";

// Writes "tindrevel: exit ", the problem word and ": " when there is one, and the reason,
// without a newline; returns err.
int error(int err, const char *reason, char *problem) {
    ko_putstr_fd(const_cast<char *>("tindrevel: exit "), 2);
    if (problem != NULL) {
        ko_putstr_fd(problem, 2);
        ko_putstr_fd(const_cast<char *>(": "), 2);
    }
    ko_putstr_fd(const_cast<char *>(reason), 2);
    return err;
}

} // namespace

int ko_exit(char **args) {
    if (args == NULL || args[0] == NULL)
        return 0;
    int check = ko_atoi_check(args[0]);
    if (check == 1)
        return error(1, kNumeric, args[0]);
    if (args[1] != NULL)
        return error(1, kTooMany, NULL);
    if (check == 2)
        return error(2, kNumeric, args[0]);
    int n = ko_atoi(args[0]);
    return (n % 256 + 256) % 256;
}
