/* Preloaded into a program under Wine by wine_run_test.sh: makes the Unix
 * side of the process take 2 s to end after its Windows side has ended (a
 * destructor run by exit()), as a loaded or emulated machine can. Wine's
 * server kills such a process with SIGKILL after half a second. */
#include <unistd.h>

__attribute__((destructor)) static void slow_exit(void) {
    sleep(2);
}
