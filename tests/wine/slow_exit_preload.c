/* Preloaded into a program under Wine by wine_run_test.sh: makes the Unix
 * side of a Wine process take 10 s to end after its Windows side has ended
 * (a destructor run by exit()), as a loaded or emulated machine can. Wine's
 * server kills such a process with SIGKILL after half a second. Other
 * programs that inherit the preload (the shell, timeout, Wine's own server)
 * end as they would. */
#include <string.h>
#include <unistd.h>

static int is_wine_process(void) {
    char exe[4096];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        return 0;
    exe[length] = '\0';
    const char* name = strrchr(exe, '/');
    name = name != NULL ? name + 1 : exe;
    return strcmp(name, "wine") == 0 || strcmp(name, "wine-preloader") == 0;
}

__attribute__((destructor)) static void slow_exit(void) {
    if (is_wine_process())
        sleep(10);
}
