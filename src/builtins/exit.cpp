// exit: the status with which the shell is to end, taken from the first word.
#include "builtins/builtins.h"
#include "support/support.h"
#include "utils/utils.h"

namespace {

// ko_atoi_check's answers other than 0, a number in range.
constexpr int kNotNumeric = 1;
constexpr int kOutOfRange = 2;

constexpr char kNumeric[] = "numeric argument required";
constexpr char kTooMany[] = "too many arguments";

// Writes "tindrevel: exit ", the problem word and ": " when there is one, and the reason,
// without a newline, in one output call; returns err.
int error(int err, const char *reason, char *problem) {
    if (problem != NULL)
        ko_eprintf("tindrevel: exit %s: %s", problem, reason);
    else
        ko_eprintf("tindrevel: exit %s", reason);
    return err;
}

} // namespace

int ko_exit(char **args) {
    if (args == NULL || args[0] == NULL)
        return 0;
    const int check = ko_atoi_check(args[0]);
    if (check == kNotNumeric)
        return error(1, kNumeric, args[0]);
    if (args[1] != NULL)
        return error(1, kTooMany, NULL);
    if (check == kOutOfRange)
        return error(2, kNumeric, args[0]);
    int n = ko_atoi(args[0]);
    return (n % 256 + 256) % 256;
}
