// Shared by the environment tests. Include it in exactly one file of a test executable:
// it defines that executable's own ko_calloc and ko_malloc, so the library's copies (each alone
// in its object file) are left out. They behave like the library's, except that they can be
// told to fail the k-th call of either from now; every allocation of the store, the expansion
// and export goes through them.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "env/env.h"

static unsigned long g_fail_in = 0;

void *ko_calloc(size_t nmemb, size_t size) {
    if (g_fail_in != 0 && --g_fail_in == 0)
        return NULL;
    const size_t total = nmemb * size;
    if (nmemb != 0 && total / nmemb != size)
        return NULL;
    void *block = malloc(total);
    if (block != NULL)
        memset(block, 0, total);
    return block;
}

void *ko_malloc(size_t size) {
    if (g_fail_in != 0 && --g_fail_in == 0)
        return NULL;
    return malloc(size);
}

// A store built by init_env from KEY=VALUE entries; NULL when that failed.
inline t_list **ko_test_store(const std::vector<std::string> &entries) {
    std::vector<char *> env;
    for (const std::string &e : entries)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(NULL);
    return init_env(env.data());
}
