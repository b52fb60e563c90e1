/* The floor of the servlet benchmarks: a plain libmicrohttpd server that
 * answers "hello" with the servlet server's flags and options (epoll, its
 * own thread pool of 4, backlog 4096, address reuse, a request record kept
 * from the first call to the completion callback; over plain HTTP also the
 * servlet server's defaults for a daemon that listens itself: a connection
 * silent 30 seconds is closed, one address holds at most 128 connections).
 * Given a PEM certificate and key file after the port, it serves HTTPS
 * through libmicrohttpd's own GnuTLS layer. Serves until killed. */
#include <microhttpd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void* logTarget(void* cls, const char* uri, struct MHD_Connection* connection) {
    (void)cls;
    (void)connection;
    return strdup(uri ? uri : "");
}

static void completed(void* cls, struct MHD_Connection* connection, void** reqCls,
                      enum MHD_RequestTerminationCode toe) {
    (void)cls;
    (void)connection;
    (void)toe;
    free(*reqCls);
    *reqCls = NULL;
}

static enum MHD_Result answer(void* cls, struct MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* data, size_t* size, void** reqCls) {
    (void)cls;
    (void)url;
    (void)method;
    (void)version;
    (void)data;
    (void)size;
    char* target = *reqCls;
    if (target && target[0] != '\1') {
        target[0] = '\1'; /* the first call only takes the request */
        return MHD_YES;
    }
    struct MHD_Response* response = MHD_create_response_from_buffer(5, "hello", MHD_RESPMEM_PERSISTENT);
    enum MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

/* The whole file as a NUL-terminated text; null when it cannot be read. */
static char* readText(const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file)
        return NULL;
    char* text = NULL;
    long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
    if (size >= 0 && fseek(file, 0, SEEK_SET) == 0 && (text = malloc((size_t)size + 1)) != NULL) {
        if (fread(text, 1, (size_t)size, file) == (size_t)size) {
            text[size] = '\0';
        } else {
            free(text);
            text = NULL;
        }
    }
    fclose(file);
    return text;
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4)
        return 2;
    unsigned int flags = MHD_USE_EPOLL | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC;
    char* certificate = NULL;
    char* key = NULL;
    if (argc == 4) {
        certificate = readText(argv[2]);
        key = readText(argv[3]);
        if (!certificate || !key)
            return 2;
        flags |= MHD_USE_TLS;
    }
    /* Over TLS the servlet server's daemon sits behind its front end and
     * gets neither default: 0 keeps libmicrohttpd's own (none). */
    unsigned int timeout = certificate ? 0 : 30;
    unsigned int perAddress = certificate ? 0 : 128;
    /* Without TLS the certificate options come after the end marker, unread. */
    struct MHD_Daemon* daemon = MHD_start_daemon(
        flags, (uint16_t)atoi(argv[1]), NULL, NULL, answer, NULL, MHD_OPTION_NOTIFY_COMPLETED, completed, NULL,
        MHD_OPTION_URI_LOG_CALLBACK, logTarget, NULL, MHD_OPTION_LISTEN_BACKLOG_SIZE, 4096,
        MHD_OPTION_THREAD_POOL_SIZE, 4, MHD_OPTION_LISTENING_ADDRESS_REUSE, 1, MHD_OPTION_CONNECTION_TIMEOUT, timeout,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, perAddress,
        certificate ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, certificate, MHD_OPTION_HTTPS_MEM_KEY, key,
        MHD_OPTION_END);
    if (!daemon)
        return 1;
    for (;;)
        pause();
}
