/*
 * Hands control to launcher_main and returns its result as exit code.
 */
#include "launcher/launcher_main.h"

int main() {
    return zorvi::launcher::launcher_main();
}
