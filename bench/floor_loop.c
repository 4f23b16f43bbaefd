/* The floor for small commands: for every line on standard input, open the
 * named file, read it once, write what was read, close it. Nothing else. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

static char input[1 << 16];
static char block[1 << 16];

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    size_t held = 0;
    for (;;) {
        ssize_t got = read(0, input + held, sizeof input - held);
        if (got <= 0) break;
        held += (size_t)got;
        char* start = input;
        char* feed;
        while ((feed = memchr(start, '\n', (size_t)(input + held - start))) != NULL) {
            int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ssize_t n = read(fd, block, sizeof block);
                if (n > 0) write(1, block, (size_t)n);
                close(fd);
            }
            start = feed + 1;
        }
        held = (size_t)(input + held - start);
        memmove(input, start, held);
    }
    return 0;
}
