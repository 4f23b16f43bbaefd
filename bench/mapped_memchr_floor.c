/* The floor for one pass over a big file: map it in 4 MiB windows, one after
 * the other, and look through each with memchr for a byte that is not there.
 * Nothing a search of the file could do is cheaper. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat about;
    if (fd < 0 || fstat(fd, &about) != 0) return 1;
    const size_t window = 4u << 20, size = (size_t)about.st_size;
    size_t hits = 0;
    for (size_t at = 0; at < size; at += window) {
        size_t length = size - at < window ? size - at : window;
        const char* data = mmap(NULL, length, PROT_READ, MAP_PRIVATE, fd, (off_t)at);
        if (data == MAP_FAILED) return 1;
        if (memchr(data, argv[2][0], length) != NULL) ++hits;
        munmap((void*)data, length);
    }
    printf("%zu\n", hits);
    return 0;
}
