// What /proc tells of a program that reads a terminal (x86-64 system call numbers): how many
// bytes it has read so far, and whether it waits for a key with no time limit.
#pragma once

#include <fstream>
#include <string>

namespace proc {

// The bytes the process has read by read(2) and its kind, files included; -1 when unknown.
inline long long bytes_read(int pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string field; io >> field;) {
        if (field == "rchar:") {
            long long n = -1;
            io >> n;
            return n;
        }
    }
    return -1;
}

// Blocked in read(2) of descriptor 0, in poll, ppoll, or pselect6 without a timeout (as
// readline() waits for a key); not in select or a pselect6 with a timeout, which Readline uses
// to see whether more keys follow within a time.
inline bool waiting_for_key(int pid) {
    std::ifstream sc("/proc/" + std::to_string(pid) + "/syscall");
    std::string nr;
    std::string arg[5];
    if (!(sc >> nr >> arg[0] >> arg[1] >> arg[2] >> arg[3] >> arg[4]))
        return false; // "running", or gone
    return (nr == "0" && arg[0] == "0x0") || nr == "7" || nr == "271" ||
           (nr == "270" && arg[4] == "0x0");
}

} // namespace proc
