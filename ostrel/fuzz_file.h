// An anonymous in-memory file, reachable by path through /proc, for the fuzz
// targets that feed their input to readers of files.
#ifndef QELVOR_OSTREL_FUZZ_FILE_H
#define QELVOR_OSTREL_FUZZ_FILE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

// Owns one memfd for its whole life; copying is deleted because the destructor closes the
// descriptor, so two copies would close it twice.
class FuzzFile {
public:
    explicit FuzzFile(const char* name) : m_fd(memfd_create(name, 0))
    {
        if (m_fd < 0) {
            perror("memfd_create");
            abort();
        }
        // Readers that take only a path open this same memory file through the link while m_fd
        // stays open.
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~FuzzFile() { close(m_fd); }
    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;

    const std::string& path() const { return m_path; }

    void write(const uint8_t* data, size_t size)
    {
        // Truncating first drops the tail of a longer earlier input; pwrite at offset 0 leaves the
        // descriptor's offset alone, so each new input replaces the last whole.
        if (ftruncate(m_fd, 0) != 0 || pwrite(m_fd, data, size, 0) != static_cast<ssize_t>(size)) {
            perror("memfd write");
            abort();
        }
    }

    std::string read() const
    {
        std::string bytes;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(m_fd, buf, sizeof buf, at)) > 0; at += n)
            bytes.append(buf, static_cast<size_t>(n));
        return bytes;
    }

private:
    int m_fd;
    std::string m_path;
};

#endif
