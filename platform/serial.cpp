// Terminal settings through termios2 (TCGETS2/TCSETS2), which carries the
// baud rate as a number; <termios.h> cannot be included beside it.
#include "platform/serial.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace mrvm::platform {

namespace {

// The ioctl fails on a descriptor that is no terminal; isTerminal() and the -1 answers of the
// getters rest on that.
bool readSettings(int fd, termios2& settings) { return ioctl(fd, TCGETS2, &settings) == 0; }

// TCSETS2 takes effect at once: it neither waits for pending output nor discards unread input.
bool writeSettings(int fd, const termios2& settings) { return ioctl(fd, TCSETS2, &settings) == 0; }

// The rates that have a B-constant: terminal tools (stty) read only those.
struct NamedRate {
    uint32_t rate;
    tcflag_t constant;
};
constexpr NamedRate kNamedRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

} // namespace

bool isTerminal(int fd) {
    termios2 settings;
    return readSettings(fd, settings);
}

bool makeTerminalRaw(int fd) {
    termios2 settings;
    if (!readSettings(fd, settings))
        return false;
    // The fields cfmakeraw clears and sets.
    settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    settings.c_oflag &= ~OPOST;
    // Without ISIG, Ctrl-C arrives as the byte 3 instead of raising SIGINT.
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~(CSIZE | PARENB);
    // CREAD turns the receiver on; CLOCAL ignores the modem control lines, so a lost carrier does
    // not hang up the terminal.
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    // A blocking read waits without limit for the first byte, then returns with what is there.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (!writeSettings(fd, settings))
        return false;
    // A refusal here does not change the answer, since the terminal is already raw.
    ioctl(fd, TIOCEXCL);
    return true;
}

// The wider result keeps -1 apart from every 32-bit rate.
int64_t terminalBaudRate(int fd) {
    termios2 settings;
    return readSettings(fd, settings) ? static_cast<int64_t>(settings.c_ospeed) : -1;
}

// A driver may keep some settings as they were without failing (a
// pseudo-terminal never keeps parity): each setter reads its field back.
bool setTerminalBaudRate(int fd, uint32_t rate) {
    termios2 settings;
    if (!readSettings(fd, settings))
        return false;
    // BOTHER makes the kernel take the number in c_ospeed. A rate from the table replaces it:
    // 115200 is set as B115200, while 250000 stays with BOTHER.
    tcflag_t constant = BOTHER;
    for (const NamedRate& named : kNamedRates)
        if (named.rate == rate)
            constant = named.constant;
    // Input follows output (no input bits of its own).
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= constant;
    settings.c_ospeed = rate;
    settings.c_ispeed = rate;
    // The match must be exact. When a driver settles on a nearby rate the answer is false, but the
    // settings it took stay in place.
    return writeSettings(fd, settings) && terminalBaudRate(fd) == int64_t{rate};
}

int32_t terminalParity(int fd) {
    termios2 settings;
    if (!readSettings(fd, settings))
        return -1;
    tcflag_t flags = settings.c_cflag;
    if (!(flags & PARENB))
        return static_cast<int32_t>(Parity::none);
    // With CMSPAR the parity bit is constant, and PARODD selects its value: set for mark (1),
    // clear for space (0).
    if (flags & CMSPAR)
        return static_cast<int32_t>(flags & PARODD ? Parity::mark : Parity::space);
    return static_cast<int32_t>(flags & PARODD ? Parity::odd : Parity::even);
}

bool setTerminalParity(int fd, Parity parity) {
    termios2 settings;
    if (!readSettings(fd, settings))
        return false;
    tcflag_t& flags = settings.c_cflag;
    // Starting from no parity, each case only adds bits; otherwise a change from odd to even would
    // keep PARODD and still read back as odd.
    flags &= ~(PARENB | PARODD | CMSPAR);
    switch (parity) {
    case Parity::none:
        break;
    case Parity::odd:
        flags |= PARENB | PARODD;
        break;
    case Parity::even:
        flags |= PARENB;
        break;
    case Parity::mark:
        flags |= PARENB | PARODD | CMSPAR;
        break;
    case Parity::space:
        flags |= PARENB | CMSPAR;
        break;
    }
    // On a terminal that drops PARENB, asking for odd reads back as none (0 against 1) and answers
    // false, though the write itself succeeded.
    return writeSettings(fd, settings) && terminalParity(fd) == static_cast<int32_t>(parity);
}

int32_t terminalStopBits(int fd) {
    termios2 settings;
    if (!readSettings(fd, settings))
        return -1;
    // CSTOPB is a single bit, so the answer here is 0 or 2 and never 1.
    return settings.c_cflag & CSTOPB ? kTwoStopBits : kOneStopBit;
}

bool setTerminalStopBits(int fd, bool two) {
    termios2 settings;
    if (!readSettings(fd, settings))
        return false;
    if (two)
        settings.c_cflag |= CSTOPB;
    else
        settings.c_cflag &= ~CSTOPB;
    return writeSettings(fd, settings) && terminalStopBits(fd) == (two ? kTwoStopBits : kOneStopBit);
}

} // namespace mrvm::platform
