// Services over systemd: names, the unit text, install and uninstall through
// a fake systemctl into a unit folder of the test's own, and serviceRun
// talking to a NOTIFY_SOCKET listener while requests arrive as signals.
#include "natives/system/system_services.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "platform/signals.h"
#include "system_natives_fixture.h"

namespace mrvm {
namespace {

namespace fs = std::filesystem;

TEST(ServiceNames, OnlyUnitNameCharacters) {
    struct Case {
        std::string name;
        bool valid;
    };
    // The longest valid name has 247 characters: with the 8 of ".service" the file name reaches
    // 255, the limit of common Linux file systems. A slash would lead out of the unit folder, and
    // systemd reads @ as the mark of a template.
    const Case cases[] = {
        {"mrvm-app_1.0:x", true}, {"", false},          {"a b", false},   {"a/b", false},
        {"a\nb", false},          {"a@b", false},       {"a\\b", false},  {std::string(247, 'n'), true},
        {std::string(248, 'n'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validServiceName(c.name), c.valid) << c.name;
}

TEST(ServiceUnit, TextQuotesTheProgramAndEscapesSpecifiers) {
    // The drive letter goes and backslashes become slashes. The percent sign is doubled because
    // systemd expands specifiers in Description, while $things stays as it is in a comment line.
    EXPECT_EQ(serviceUnitText("C:\\opt\\my app\\run", "My 100% app", "does $things"),
              "# does $things\n\n"
              "[Unit]\nDescription=My 100%% app\n\n"
              "[Service]\nType=notify\nNotifyAccess=main\nExecStart=\"/opt/my app/run\"\n\n"
              "[Install]\nWantedBy=multi-user.target\n");
    // In ExecStart the dollar sign is doubled against variable expansion, the quote gets a
    // backslash, and the final backslash turns into a slash. An empty description leaves out the
    // comment line and the blank one after it.
    EXPECT_EQ(serviceUnitText("/bin/x$HOME\"%i\\", "X", ""),
              "[Unit]\nDescription=X\n\n"
              "[Service]\nType=notify\nNotifyAccess=main\nExecStart=\"/bin/x$$HOME\\\"%%i/\"\n\n"
              "[Install]\nWantedBy=multi-user.target\n");
    // A newline would add lines of its own to the unit.
    const char* refused[][3] = {
        {"/bin/x", "name\nExecStartPre=/bin/evil", ""},
        {"/bin/x", "name", "line\r"},
        {"/bin/x\n", "name", ""},
        {"relative/x", "name", ""},
        {"", "name", ""},
    };
    // An empty text is the refusal; a program path must also be absolute.
    for (auto& r : refused)
        EXPECT_EQ(serviceUnitText(r[0], r[1], r[2]), "") << r[0] << "|" << r[1] << "|" << r[2];
}

class Services : public test::SystemNativesTest {
protected:
    void SetUp() override {
        SystemNativesTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so this one has to
        // stop by itself.
        if (HasFatalFailure())
            return;
        // mkdtemp writes the final name into its argument, so this must be a writable array.
        char pattern[] = "/tmp/mrvm-services-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "bin");
        fs::create_directories(root / "units");
        setServiceUnitFolder((root / "units").string());
        const char* path = getenv("PATH");
        // The path is copied because the setenv below may invalidate the pointer from getenv.
        savedPath = path ? path : "";
        fakeSystemctl(0);
        // PATH holds the fake's folder alone, so the real systemctl cannot be found. The script
        // still works, as it names its shell by full path and uses only shell built-ins.
        setenv("PATH", (root / "bin").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        unsetenv("NOTIFY_SOCKET");
        setServiceUnitFolder("");
        std::error_code ignored;
        fs::remove_all(root, ignored);
        SystemNativesTest::TearDown();
    }
    // A systemctl that logs its arguments and fails `enable` with `enableCode`.
    void fakeSystemctl(int enableCode) {
        fs::path script = root / "bin" / "systemctl";
        // The stream is a temporary and closes at the end of the statement, so the script is
        // complete before it is made executable.
        std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> " << (root / "log").string() << "\n"
                              << "[ \"$1\" = enable ] && exit " << enableCode << "\nexit 0\n";
        chmod(script.c_str(), 0755);
    }
    // Reading removes the file, so each call returns just the systemctl runs since the last one.
    // With no run there is no file and the answer is empty.
    std::string log() {
        std::stringstream text;
        text << std::ifstream(root / "log").rdbuf();
        fs::remove(root / "log");
        return text.str();
    }
    // A null text leaves its cell as clearCells left it. Both a raised exception and a false
    // answer count as failure; tests that care about the difference ask raised() themselves.
    bool install(const char* path, const char* name, const char* display, const char* description) {
        clearCells();
        const char* texts[] = {path, name, display, description};
        for (int i = 0; i < 4; i++)
            if (texts[i])
                cells[i].setString(texts[i], std::strlen(texts[i]));
        Value answer = call(systemInstallService, 4);
        return !raised() && answer.tag == kTagBool && answer.payload.boolean;
    }
    bool byName(NativeHandler handler, const char* name) {
        clearCells();
        cells[0].setString(name, std::strlen(name));
        Value answer = call(handler, 1);
        return !raised() && answer.tag == kTagBool && answer.payload.boolean;
    }
    std::string unit(const char* name) {
        std::stringstream text;
        text << std::ifstream(root / "units" / (std::string(name) + ".service")).rdbuf();
        return text.str();
    }

    fs::path root;
    std::string savedPath;
};

TEST_F(Services, InstallEnablesAndUninstallRemoves) {
    EXPECT_FALSE(byName(systemIsServiceInstalled, "demo"));
    ASSERT_TRUE(install("/usr/bin/demo", "demo", "Demo", nullptr));
    // systemd must reread its units before it can enable the new one. The query before the install
    // added no line, so it works without systemctl.
    EXPECT_EQ(log(), "daemon-reload\nenable demo.service\n");
    std::string written = unit("demo");
    EXPECT_NE(written.find("ExecStart=\"/usr/bin/demo\"\n"), std::string::npos) << written;
    EXPECT_TRUE(byName(systemIsServiceInstalled, "demo"));

    EXPECT_FALSE(install("/usr/bin/other", "demo", "Other", "x")) << "an existing unit";
    // The second install is refused before it writes or runs anything: the first unit is unchanged
    // and the log is empty.
    EXPECT_EQ(unit("demo"), written);
    EXPECT_EQ(log(), "");

    EXPECT_TRUE(byName(systemUninstallService, "demo"));
    // The service is stopped and disabled while its unit still exists; the reload follows so that
    // systemd forgets it.
    EXPECT_EQ(log(), "disable --now demo.service\ndaemon-reload\n");
    EXPECT_FALSE(byName(systemIsServiceInstalled, "demo"));
    EXPECT_FALSE(byName(systemUninstallService, "demo")) << "an unknown name";
}

TEST_F(Services, BadInputInstallsNothing) {
    EXPECT_FALSE(install("/usr/bin/demo", "bad name", "Demo", nullptr));
    EXPECT_FALSE(install("/usr/bin/demo", "demo", "Demo\n[Service]", nullptr));
    EXPECT_FALSE(install("demo", "demo", "Demo", nullptr));
    EXPECT_FALSE(byName(systemIsServiceInstalled, "../demo"));
    EXPECT_FALSE(byName(systemUninstallService, "a/b"));
    EXPECT_TRUE(fs::is_empty(root / "units"));
    EXPECT_EQ(log(), "");

    clearCells();
    // Only the path is given. A missing name raises, whereas a malformed one merely answers false.
    cells[0].setString("/usr/bin/demo", 13);
    call(systemInstallService, 4);
    EXPECT_TRUE(raised()) << "a null name";

    // enable fails: the unit goes again.
    fakeSystemctl(1);
    EXPECT_FALSE(install("/usr/bin/demo", "demo", "Demo", nullptr));
    EXPECT_TRUE(fs::is_empty(root / "units"));
    // The second daemon-reload follows the removal of the unit that could not be enabled.
    EXPECT_EQ(log(), "daemon-reload\nenable demo.service\ndaemon-reload\n");

    // No systemd at all.
    fakeSystemctl(0);
    // The unit folder contains no systemctl, so the command cannot be started, and no unit may
    // stay behind.
    setenv("PATH", (root / "units").c_str(), 1);
    EXPECT_FALSE(install("/usr/bin/demo", "demo", "Demo", nullptr));
    EXPECT_TRUE(fs::is_empty(root / "units"));
}

TEST_F(Services, RunWithoutSystemdAnswersZero) {
    unsetenv("NOTIFY_SOCKET");
    cells[0].setString("demo", 4);
    Value answer = call(systemServiceRun, 1);
    EXPECT_EQ(answer.tag, kTagInt);
    EXPECT_EQ(answer.payload.i32, 0);
}

// READY=1 first, a pause request reports paused without any handler, and a
// SIGTERM ends the run with STOPPING=1 and 1.
TEST_F(Services, RunReportsToSystemdUntilStopped) {
    int listener = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (root / "notify").string();
    // The path is about 32 characters long and fits the 108 bytes of sun_path.
    std::strcpy(address.sun_path, path.c_str());
    // The listener is bound before the service starts, otherwise the first message would have no
    // receiver.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit{20, 0};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    auto receive = [&] {
        char text[256];
        ssize_t got = recv(listener, text, sizeof text, 0);
        return got < 0 ? std::string("<none>") : std::string(text, size_t(got));
    };

    cells[0].setString("demo", 4);
    // The call blocks until the service is stopped, so it runs on a thread of its own. The test
    // leaves the cells alone until then.
    auto run = std::async(std::launch::async, [&] { return call(systemServiceRun, 1).payload.i32; });
    EXPECT_EQ(receive(), "READY=1\nSTATUS=running");
    postServiceControl(kServicePause);
    EXPECT_EQ(receive(), "STATUS=paused");
    // An interrogation repeats the current state without changing it. Each request waits for the
    // answer to the one before, which keeps the order of messages fixed.
    postServiceControl(kServiceInterrogate);
    EXPECT_EQ(receive(), "STATUS=paused");
    platform::raiseProcessSignal(SIGCONT);
    EXPECT_EQ(receive(), "STATUS=running");
    // By now READY=1 has arrived and the service catches SIGTERM; uncaught, the signal would end
    // the test process.
    platform::raiseProcessSignal(SIGTERM);
    EXPECT_EQ(receive(), "STATUS=stopped");
    EXPECT_EQ(receive(), "STOPPING=1");
    // Waiting for the result first ensures that the run is over when the next line asks whether
    // SIGTERM is still caught.
    EXPECT_EQ(run.get(), 1);
    EXPECT_FALSE(platform::catchingConsoleSignal(SIGTERM)) << "the service let its signals go";
    close(listener);
}

} // namespace
} // namespace mrvm
