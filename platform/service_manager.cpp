/*
 * Deals with systemd in three independent ways: state reports sent as datagrams, runs of
 * systemctl, and unit files handled with plain file calls. A ServiceNotifier must be opened before
 * send() does anything; it keeps the socket address in binary form, so the environment is read
 * only in open(). runSystemctl() does no PATH search of its own and suits the path findSystemctl()
 * returns.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

extern char** environ;

namespace mrvm::platform {

namespace {

// The address NOTIFY_SOCKET names and its length.
bool notifyAddress(sockaddr_un& address, socklen_t& size) {
    const char* name = getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@'))
        return false;
    std::string_view text(name);
    address = {};
    address.sun_family = AF_UNIX;
    // Leaves room for the closing zero byte a path needs.
    if (text.size() >= sizeof address.sun_path)
        return false;
    text.copy(address.sun_path, text.size());
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    // A path counts its closing zero, an abstract name must not, as each counted byte belongs to
    // the name. After the 2-byte family, "/run/n" gives 2 + 6 + 1 = 9 and "@abc" gives 2 + 4 = 6.
    size = socklen_t(offsetof(sockaddr_un, sun_path) + text.size() + (name[0] == '/' ? 1 : 0));
    return true;
}

} // namespace

bool ServiceNotifier::open() {
    sockaddr_un address;
    socklen_t size;
    if (!notifyAddress(address, size))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The earlier socket is closed only now, so a failed open() leaves it usable.
    close();
    fd_ = fd;
    address_.assign(reinterpret_cast<const char*>(&address), size);
    return true;
}

void ServiceNotifier::send(const std::string& message) const {
    if (fd_ < 0)
        return;
    sockaddr_un address{};
    std::memcpy(&address, address_.data(), address_.size());
    ssize_t sent;
    do {
        sent = ::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                        socklen_t(address_.size()));
    } while (sent < 0 && errno == EINTR);
}

void ServiceNotifier::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::string findSystemctl() {
    const char* path = getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    // An empty entry means the current folder: "/a::/b" tries /a, then ".", then /b.
    for (;;) {
        size_t end = rest.find(':');
        std::string folder(rest.substr(0, end));
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/systemctl";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string_view::npos)
            return {};
        rest.remove_prefix(end + 1);
    }
}

bool runSystemctl(const std::string& program, std::initializer_list<const char*> arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child;
    int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return false;
    int status;
    pid_t waited;
    // Waits without a time limit; giving up on an interrupted wait would leave the child unreaped.
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool unitFileExists(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a dangling link counts as present, just as O_EXCL below
    // refuses it.
    return ::lstat(path.c_str(), &info) == 0;
}

UnitWrite writeNewUnitFile(const std::string& path, const std::string& text) {
    // O_EXCL makes the check and the creation one step; the umask may narrow the mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return UnitWrite::notMade;
    bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    // close() stands first so that it runs even after a failed write.
    written = ::close(fd) == 0 && written;
    return written ? UnitWrite::written : UnitWrite::failed;
}

bool removeUnitFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

} // namespace mrvm::platform
