// The C floor of the /HttpRequest benchmark: the same transfers with libcurl
// alone, one easy handle per transfer as /HttpRequest makes them.
//   mrvm_http_client_bench download URL   prints the body's length
//   mrvm_http_client_bench gets URL N     N gets one after another; prints the bytes in all
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

size_t count(char*, size_t size, size_t n, void* total) {
    *static_cast<long long*>(total) += static_cast<long long>(size * n);
    return size * n;
}

bool get(const char* url, long long& total) {
    CURL* handle = curl_easy_init();
    if (!handle)
        return false;
    curl_easy_setopt(handle, CURLOPT_URL, url);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, count);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &total);
    bool ok = curl_easy_perform(handle) == CURLE_OK;
    curl_easy_cleanup(handle);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "gets") == 0 && argc < 4)) {
        std::fprintf(stderr, "usage: %s download URL | gets URL N\n", argv[0]);
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    long long total = 0;
    int rounds = std::strcmp(argv[1], "gets") == 0 ? std::atoi(argv[3]) : 1;
    for (int i = 0; i < rounds; i++)
        if (!get(argv[2], total))
            return 1;
    std::printf("%lld\n", total);
    return 0;
}
