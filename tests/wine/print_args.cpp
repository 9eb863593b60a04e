// Prints each of its arguments on a line of its own, between brackets, and
// exits with the code its first argument gives: what wine-run's test checks
// reaches a program through wine_launch.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        std::printf("[%s]\n", argv[i]);
    std::fflush(stdout);
    return argc > 1 ? std::atoi(argv[1]) : 0;
}
