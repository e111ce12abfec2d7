/*
 * Hands control to shell_main and exits with status zero once it returns.
 */
#include "shell/setup.h"

int main() {
    zorvi::shell::shell_main();
}
