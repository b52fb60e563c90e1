/* The floor of the static-file benchmark: a plain libmicrohttpd server with
 * the file server's flags and options (epoll, its own thread pool of 4,
 * backlog 4096, address reuse) that answers /small.bin from memory, as the
 * file cache does, and every other file of the folder given second from its
 * descriptor (sendfile), with the same headers. Serves until killed. */
#include <fcntl.h>
#include <microhttpd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* folder;
static char* small;
static size_t smallSize;

static void addHeaders(struct MHD_Response* response) {
    MHD_add_response_header(response, "Accept-Ranges", "bytes");
    MHD_add_response_header(response, "Last-Modified", "Tue, 15 Dec 2026 02:00:00 GMT");
    MHD_add_response_header(response, "ETag", "\"1024-5f3a2b1c\"");
    MHD_add_response_header(response, "Content-Type", "application/octet-stream");
}

static enum MHD_Result answer(void* cls, struct MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* data, size_t* size, void** reqCls) {
    (void)cls;
    (void)method;
    (void)version;
    (void)data;
    (void)size;
    if (!*reqCls) {
        *reqCls = (void*)1; /* the first call only takes the request */
        return MHD_YES;
    }
    struct MHD_Response* response = NULL;
    if (strcmp(url, "/small.bin") == 0) {
        response = MHD_create_response_from_buffer(smallSize, small, MHD_RESPMEM_PERSISTENT);
    } else if (!strstr(url, "..")) {
        char path[4096];
        snprintf(path, sizeof path, "%s%s", folder, url);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        struct stat status;
        if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
            response = MHD_create_response_from_fd_at_offset64((uint64_t)status.st_size, fd, 0);
        else if (fd >= 0)
            close(fd);
    }
    if (!response) {
        response = MHD_create_response_from_buffer(0, "", MHD_RESPMEM_PERSISTENT);
        enum MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_NOT_FOUND, response);
        MHD_destroy_response(response);
        return queued;
    }
    addHeaders(response);
    enum MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    folder = argv[2];
    char path[4096];
    snprintf(path, sizeof path, "%s/small.bin", folder);
    FILE* in = fopen(path, "rb");
    if (!in)
        return 1;
    small = malloc(1 << 20);
    smallSize = fread(small, 1, 1 << 20, in);
    fclose(in);
    unsigned int flags = MHD_USE_EPOLL | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC;
    struct MHD_Daemon* daemon = MHD_start_daemon(
        flags, (uint16_t)atoi(argv[1]), NULL, NULL, answer, NULL, MHD_OPTION_LISTEN_BACKLOG_SIZE, 4096,
        MHD_OPTION_THREAD_POOL_SIZE, 4, MHD_OPTION_LISTENING_ADDRESS_REUSE, 1, MHD_OPTION_END);
    if (!daemon)
        return 1;
    for (;;)
        pause();
}
