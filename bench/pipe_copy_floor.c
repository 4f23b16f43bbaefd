// The floor for writing a file into a pipe as copies: read 256 KiB blocks
// into a buffer and write each to standard output, which is raised to 1 MiB
// as textpeek raises it. Nothing more: no records, no zero bytes, no checks.
//   pipe_copy_floor FILE
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) return 1;
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1024 * 1024);
    enum { block = 256 * 1024 };
    char* buffer = aligned_alloc(4096, block);
    ssize_t got;
    while ((got = read(fd, buffer, block)) > 0) {
        for (ssize_t put = 0; put < got;) {
            ssize_t n = write(STDOUT_FILENO, buffer + put, (size_t)(got - put));
            if (n <= 0) return 1;
            put += n;
        }
    }
    return got < 0;
}
