// Preloaded into orvane-render by the tool tests (LD_PRELOAD). From the N-th thread that the C++
// library starts (std::thread, std::async) on, with N in ORVANE_THREADS_FAIL_FROM, pthread_create
// fails as it does when the system has no memory for another thread's stack. The OpenCL runtime's
// own threads start as usual. ORVANE_THREADS_COUNT_FILE names a file that receives how many such
// threads the process asked for.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*CreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static CreateFn realCreate;
static long failFrom;
static const char* countFile;
static atomic_long asked;

__attribute__((constructor)) static void setUp(void) {
    realCreate = (CreateFn)dlsym(RTLD_NEXT, "pthread_create");
    const char* from = getenv("ORVANE_THREADS_FAIL_FROM");
    failFrom = from != NULL ? atol(from) : 0;
    countFile = getenv("ORVANE_THREADS_COUNT_FILE");
}

__attribute__((destructor)) static void report(void) {
    if (countFile == NULL) return;
    FILE* f = fopen(countFile, "w");
    if (f == NULL) return;
    fprintf(f, "%ld\n", atomic_load(&asked));
    fclose(f);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    Dl_info caller;
    if (dladdr(__builtin_return_address(0), &caller) != 0 && caller.dli_fname != NULL &&
        strstr(caller.dli_fname, "libstdc++") != NULL) {
        const long n = atomic_fetch_add(&asked, 1) + 1;
        if (failFrom > 0 && n >= failFrom) return EAGAIN;
    }
    return realCreate(thread, attr, start, arg);
}
