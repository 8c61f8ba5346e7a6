// The Win32 serial device against recording fakes of the comm calls: which calls, in which
// order, with which arguments, and what a failure at each step leaves behind. The line
// settings text goes through the system's own BuildCommDCBA.

#include "link/device_messages_win32.h"
#include "link/log.h"
#include "link/win32/serial_device_win32.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>
// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on

using namespace kt::line;
using namespace kt::link;

namespace
{

// A handle the fakes hand out and expect back; checkHandle flags any other handle reaching a fake.
const HANDLE kPortHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x4C0));

// One serial port as the fakes see it.
struct FakePort {
    // failures, each with the error GetLastError() then gives
    DWORD createError = 0;
    // Failure switches: each makes the matching fake return FALSE after setting the error
    // GetLastError() then reports.
    bool getTimeoutsFails = false;
    bool setTimeoutsFails = false;
    bool getStateFails = false;
    bool readFails = false;
    bool writeFails = false;
    // With 0 a WriteFile takes no byte at all; with a small limit one write needs several calls.
    DWORD writeLimit = 0xFFFFFFFF; // bytes one WriteFile takes at most

    // what the port holds
    COMMTIMEOUTS timeouts{50, 2, 300, 4, 500};
    // SetUp fills this with portLeftWithHandshake(); SetCommState replaces it and GetCommState
    // copies it out.
    DCB dcb{};
    // Bytes ReadFile hands out one per call; PurgeComm empties it.
    std::deque<std::uint8_t> input;
    // Every byte any WriteFile took, in order.
    std::string written;

    // what was asked of it
    std::vector<std::string> calls;
    // Arguments recorded by the fakes, for checks after the call.
    std::string createdPath;
    // share and flags start at 0xFFFF so an expected 0 can only pass if CreateFileA actually
    // received 0.
    DWORD access = 0, share = 0xFFFF, disposition = 0, flags = 0xFFFF;
    bool securityOrTemplateGiven = false;
    // The DCBlength the caller put in its DCB before GetCommState, recorded even when the call
    // fails.
    DWORD dcbLengthOnGet = 0;
    // Every set of time-outs and states, in order, so a test can tell what open applied from what
    // close restored.
    std::vector<COMMTIMEOUTS> timeoutsSet;
    std::vector<DCB> statesSet;
};
// The fakes are plain function pointers without context, so the port they share is global and
// SetUp resets it.
FakePort g_port;

// COMMTIMEOUTS has no operator==, so all five fields are compared one by one.
bool sameTimeouts(const COMMTIMEOUTS &a, const COMMTIMEOUTS &b)
{
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout
           && a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier
           && a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant
           && a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier
           && a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

// Records every argument, then fails with createError through SetLastError when one is set;
// otherwise gives kPortHandle.
HANDLE WINAPI fakeCreateFile(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                             DWORD disposition, DWORD flags, HANDLE templateFile)
{
    g_port.calls.push_back("CreateFileA");
    g_port.createdPath = name;
    g_port.access = access;
    g_port.share = share;
    g_port.disposition = disposition;
    g_port.flags = flags;
    g_port.securityOrTemplateGiven = sa != nullptr || templateFile != nullptr;
    if (g_port.createError != 0) {
        ::SetLastError(g_port.createError);
        return INVALID_HANDLE_VALUE;
    }
    return kPortHandle;
}

// Both records a test failure and returns FALSE, so a fake given a wrong handle fails as the real
// call would.
BOOL checkHandle(HANDLE h)
{
    EXPECT_EQ(h, kPortHandle) << "a call on a handle the port did not give out";
    return h == kPortHandle;
}

// A failure here is what the device takes as "not a serial port" (PortError::NotATerminal in the
// tests).
BOOL WINAPI fakeGetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS t)
{
    g_port.calls.push_back("GetCommTimeouts");
    if (!checkHandle(h) || g_port.getTimeoutsFails) {
        ::SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    *t = g_port.timeouts;
    return TRUE;
}

// Updates the port's current time-outs as well as the record, so a restore at close can be checked
// against the starting values.
BOOL WINAPI fakeSetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS t)
{
    g_port.calls.push_back("SetCommTimeouts");
    if (!checkHandle(h) || g_port.setTimeoutsFails) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    g_port.timeoutsSet.push_back(*t);
    g_port.timeouts = *t;
    return TRUE;
}

// DCBlength is recorded before the checks, so the test sees what the caller set even on a failed
// call.
BOOL WINAPI fakeGetCommState(HANDLE h, LPDCB dcb)
{
    g_port.calls.push_back("GetCommState");
    g_port.dcbLengthOnGet = dcb->DCBlength;
    if (!checkHandle(h) || g_port.getStateFails) {
        ::SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    *dcb = g_port.dcb;
    return TRUE;
}

// Passes the text to the real BuildCommDCBA, so the platform decides which texts parse; the text
// goes into the call record.
BOOL WINAPI fakeBuildCommDcb(LPCSTR text, LPDCB dcb)
{
    g_port.calls.push_back(std::string("BuildCommDCBA ") + text);
    return ::BuildCommDCBA(text, dcb);
}

// Fails only on a wrong handle; there is no switch to refuse a state.
BOOL WINAPI fakeSetCommState(HANDLE h, LPDCB dcb)
{
    g_port.calls.push_back("SetCommState");
    if (!checkHandle(h))
        return FALSE;
    g_port.statesSet.push_back(*dcb);
    g_port.dcb = *dcb;
    return TRUE;
}

// Takes at most writeLimit bytes and reports that count, so a partial write makes the device loop.
// *written is zeroed first so a failed call reports no bytes.
BOOL WINAPI fakeWriteFile(HANDLE h, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED ov)
{
    g_port.calls.push_back("WriteFile");
    EXPECT_EQ(ov, nullptr);
    *written = 0;
    if (!checkHandle(h) || g_port.writeFails) {
        ::SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    const DWORD n = count < g_port.writeLimit ? count : g_port.writeLimit;
    g_port.written.append(static_cast<const char *>(data), n);
    *written = n;
    return TRUE;
}

// The device must read one byte per call. An empty queue gives TRUE with *got 0, as a read
// time-out does, which the device reports as Empty rather than Failed.
BOOL WINAPI fakeReadFile(HANDLE h, LPVOID data, DWORD count, LPDWORD got, LPOVERLAPPED ov)
{
    g_port.calls.push_back("ReadFile");
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ov, nullptr);
    *got = 0;
    if (!checkHandle(h) || g_port.readFails) {
        ::SetLastError(ERROR_ACCESS_DENIED); // what an unplugged USB converter gives
        return FALSE;
    }
    if (!g_port.input.empty()) {
        *static_cast<std::uint8_t *>(data) = g_port.input.front();
        g_port.input.pop_front();
        *got = 1;
    }
    return TRUE;
}

BOOL WINAPI fakeCloseHandle(HANDLE h)
{
    g_port.calls.push_back("CloseHandle");
    return checkHandle(h);
}

BOOL WINAPI fakePurgeComm(HANDLE h, DWORD flags)
{
    // Only the input goes: a purge of the output would cut a frame on its way out.
    g_port.calls.push_back(flags == PURGE_RXCLEAR ? "PurgeComm RX" : "PurgeComm other");
    // Whatever the flags, the fake clears all waiting input; the recorded name shows whether only
    // PURGE_RXCLEAR was asked.
    if (!checkHandle(h))
        return FALSE;
    g_port.input.clear();
    return TRUE;
}

// The order must match CommApi's members, which are filled by position.
CommApi fakeApi()
{
    return {fakeCreateFile,   fakeGetCommTimeouts, fakeSetCommTimeouts, fakeGetCommState,
            fakeBuildCommDcb, fakeSetCommState,    fakeWriteFile,       fakeReadFile,
            fakeCloseHandle,  fakePurgeComm};
}

// A port as another program left it: 9600 baud, odd parity, every kind of handshake on. The
// fields not named are zero.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
DCB portLeftWithHandshake()
{
    // Every value differs from the texts the tests use (9600, odd parity, 7 data bits, two stop
    // bits), so a state kept from the port is told apart from one built from the text.
    return {.DCBlength = sizeof(DCB),
            .BaudRate = CBR_9600,
            .fBinary = TRUE,
            .fParity = TRUE,
            .fOutxCtsFlow = TRUE,
            .fOutxDsrFlow = TRUE,
            .fDtrControl = DTR_CONTROL_HANDSHAKE,
            .fDsrSensitivity = TRUE,
            .fOutX = TRUE,
            .fInX = TRUE,
            .fRtsControl = RTS_CONTROL_HANDSHAKE,
            .fAbortOnError = TRUE,
            .ByteSize = 7,
            .Parity = ODDPARITY,
            .StopBits = TWOSTOPBITS};
}
#pragma GCC diagnostic pop

std::vector<std::string> g_warnings;
// Only warnings are kept; other levels are dropped.
void collectWarnings(const kt::log::Category &, kt::log::Level level, std::string_view message)
{
    if (level == kt::log::Level::Warning)
        g_warnings.emplace_back(message);
}

class WinSerialDeviceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_port = FakePort{};
        g_port.dcb = portLeftWithHandshake();
        g_warnings.clear();
        // The previous sink is saved so TearDown puts it back.
        m_previousSink = kt::log::setSink(collectWarnings);
    }
    void TearDown() override { kt::log::setSink(m_previousSink); }

    // One device per test; its fakes share g_port, which SetUp resets.
    WinSerialDevice device{fakeApi()};

private:
    kt::log::Sink m_previousSink = nullptr;
};

using Calls = std::vector<std::string>;

} // namespace

TEST_F(WinSerialDeviceTest, OpensEveryPortNumberThroughTheDeviceNamespaceExclusively)
{
    // Ports from COM10 up open only through the "\\.\" device namespace, so low and high numbers
    // alike are opened that way.
    const std::pair<int, const char *> cases[] = {
        {1, "\\\\.\\COM1"},   {9, "\\\\.\\COM9"},     {10, "\\\\.\\COM10"},
        {16, "\\\\.\\COM16"}, {255, "\\\\.\\COM255"},
    };
    for (const auto &[number, path] : cases) {
        SCOPED_TRACE(number);
        g_port.calls.clear();
        ASSERT_TRUE(device.open(number, kt::line::parseLineSettings("19200,e,8,1")));
        EXPECT_EQ(g_port.createdPath, path);
        EXPECT_EQ(g_port.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
        EXPECT_EQ(g_port.share, 0u) << "the port must be held exclusively";
        EXPECT_EQ(g_port.disposition, static_cast<DWORD>(OPEN_EXISTING));
        EXPECT_EQ(g_port.flags, 0u) << "plain synchronous I/O, no overlapped handle";
        EXPECT_FALSE(g_port.securityOrTemplateGiven);
        // Closing between cases keeps the next open from being refused as AlreadyOpen.
        device.close();
    }
}

TEST_F(WinSerialDeviceTest, OpenPutsTheLinkTimeoutsAndTheTextOnThePortAndCloseRestores)
{
    const COMMTIMEOUTS before = g_port.timeouts;
    const DWORD baudBefore = g_port.dcb.BaudRate;
    // A starting baud rate other than 19200 keeps the restore check at close meaningful.
    ASSERT_NE(baudBefore, 19200u);
    ASSERT_TRUE(device.open(5, kt::line::parseLineSettings("19200,e,8,1")));
    EXPECT_TRUE(device.isOpen());
    // Time-outs are read and set before the line state, and waiting input is purged last, after
    // the line is configured.
    EXPECT_EQ(g_port.calls,
              (Calls{"CreateFileA", "GetCommTimeouts", "SetCommTimeouts", "GetCommState",
                     "BuildCommDCBA 19200,e,8,1", "SetCommState", "PurgeComm RX"}));
    // Only a total read time-out of 1 ms, so a read returns after at most about a millisecond with
    // what has arrived.
    EXPECT_TRUE(sameTimeouts(g_port.timeouts, COMMTIMEOUTS{0, 0, 1, 0, 0}));
    // 28 is sizeof(DCB): the device sets DCBlength before GetCommState.
    EXPECT_EQ(g_port.dcbLengthOnGet, 28u);
    EXPECT_EQ(g_port.dcb.BaudRate, 19200u);
    EXPECT_EQ(g_port.dcb.Parity, EVENPARITY);
    EXPECT_EQ(g_port.dcb.ByteSize, 8);
    EXPECT_EQ(g_port.dcb.StopBits, ONESTOPBIT);

    g_port.calls.clear();
    device.close();
    EXPECT_FALSE(device.isOpen());
    // The restore runs in reverse: line state, then time-outs, then the handle is closed.
    EXPECT_EQ(g_port.calls, (Calls{"SetCommState", "SetCommTimeouts", "CloseHandle"}));
    EXPECT_TRUE(sameTimeouts(g_port.timeouts, before)) << "the time-outs come back as they were";
    EXPECT_EQ(g_port.dcb.BaudRate, baudBefore) << "the line settings come back as they were";

    g_port.calls.clear();
    device.close();
    EXPECT_TRUE(g_port.calls.empty()) << "a second close has nothing to close";
}

TEST_F(WinSerialDeviceTest, TheLineNeverWaitsOnHandshakeWhateverTheText)
{
    const struct {
        std::string text;
        bool applied;
    } cases[] = {
        {"19200,e,8,1", true},
        {"115200,n,8,1", true},
        {"4800,n,8,1", true},
        {"fast please", false},
        {"", false},
        {std::string("19200,e,8,1\0junk", 16), false}, // a zero would hide the rest
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        g_port.dcb = portLeftWithHandshake();
        g_port.statesSet.clear();
        // When BuildCommDCBA rejects the text, the open still succeeds with the line state read
        // from the port.
        ASSERT_TRUE(device.open(3, kt::line::parseLineSettings(c.text)))
            << "a text the platform rejects still opens";
        // One SetCommState per open, whether or not the text parsed.
        ASSERT_EQ(g_port.statesSet.size(), 1u);
        const DCB &set = g_port.statesSet[0];
        if (c.applied) {
            EXPECT_NE(set.BaudRate, static_cast<DWORD>(CBR_9600));
        } else {
            // A rejected text keeps the port's own baud, parity, data bits and stop bits.
            EXPECT_EQ(set.BaudRate, static_cast<DWORD>(CBR_9600));
            EXPECT_EQ(set.Parity, ODDPARITY);
            EXPECT_EQ(set.ByteSize, 7);
            EXPECT_EQ(set.StopBits, TWOSTOPBITS);
        }
        EXPECT_FALSE(set.fOutxCtsFlow);
        EXPECT_FALSE(set.fOutxDsrFlow);
        EXPECT_FALSE(set.fDsrSensitivity);
        EXPECT_FALSE(set.fOutX);
        EXPECT_FALSE(set.fInX);
        EXPECT_FALSE(set.fAbortOnError);
        // DTR and RTS are held on steadily instead of by handshake, so no handshake line can stall
        // the link.
        EXPECT_EQ(set.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
        EXPECT_EQ(set.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
        device.close();
    }
}

TEST_F(WinSerialDeviceTest, RtsToggleForAnRs485ConverterStaysWhereTheTextKeepsTheLine)
{
    // RTS toggle, as an RS-485 converter uses, survives a text the platform does not understand,
    // whereas the handshake mode above is replaced by RTS_CONTROL_ENABLE.
    g_port.dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    ASSERT_TRUE(device.open(3, kt::line::parseLineSettings("not understood")));
    EXPECT_EQ(g_port.dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_TOGGLE));
}

TEST_F(WinSerialDeviceTest, AnUnreadableLineStateIsLeftAloneAndTheOpenStands)
{
    g_port.getStateFails = true;
    ASSERT_TRUE(device.open(3, kt::line::parseLineSettings("19200,e,8,1")));
    // With GetCommState failing, no state is set at all, yet the link time-outs were already in
    // place.
    EXPECT_TRUE(g_port.statesSet.empty()) << "no state built over an unread record";
    EXPECT_TRUE(sameTimeouts(g_port.timeouts, kLinkTimeouts));
}

TEST_F(WinSerialDeviceTest, AFailedOpenLeavesNothingBehind)
{
    struct Case {
        const char *what;
        // Puts the fake port into its failure before the open.
        std::function<void(FakePort &)> arrange; // the failure
        Calls calls;
        PortError kind;
    };
    std::vector<Case> cases = {
        {"not a serial port",
         [](FakePort &port) { port.getTimeoutsFails = true; },
         {"CreateFileA", "GetCommTimeouts", "CloseHandle"},
         PortError::NotATerminal},
        // Reads would then wait for a byte for ever.
        {"time-outs refused",
         [](FakePort &port) { port.setTimeoutsFails = true; },
         {"CreateFileA", "GetCommTimeouts", "SetCommTimeouts", "CloseHandle"},
         PortError::Other},
    };
    // Refused at the first call.
    const struct {
        const char *what;
        DWORD error;
        PortError kind;
    } refusals[] = {
        {"no such port", ERROR_FILE_NOT_FOUND, PortError::NoSuchDevice},
        {"held by another program", ERROR_ACCESS_DENIED, PortError::Busy},
        {"sharing violation", ERROR_SHARING_VIOLATION, PortError::Busy},
    };
    // Each CreateFileA refusal becomes a case where only that call is made, since there is no
    // handle to close.
    for (const auto &refusal : refusals)
        cases.push_back({refusal.what,
                         [error = refusal.error](FakePort &port) { port.createError = error; },
                         {"CreateFileA"},
                         refusal.kind});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh port per case; its line state is all zero here, not the handshake port of SetUp.
        g_port = FakePort{};
        g_warnings.clear();
        c.arrange(g_port);
        // Taken after the failure is arranged, to show a failed open leaves the time-outs as the
        // port had them.
        const COMMTIMEOUTS before = g_port.timeouts;
        EXPECT_FALSE(device.open(12, kt::line::parseLineSettings("19200,e,8,1")));
        EXPECT_FALSE(device.isOpen());
        EXPECT_EQ(g_port.calls, c.calls);
        EXPECT_TRUE(sameTimeouts(g_port.timeouts, before));
        EXPECT_FALSE(g_warnings.empty()) << "the log says why";
        EXPECT_EQ(device.openError().kind, c.kind);
        EXPECT_EQ(device.openError().port, 12);
        // The last warning logged is the same text the open error gives.
        EXPECT_EQ(g_warnings.back(), device.openError().text());

        g_port.calls.clear();
        device.close();
        std::uint8_t value = 0;
        // After a failed open, close, read and write call nothing on the port; the read reports
        // Failed and the write false.
        EXPECT_EQ(device.readByte(value), ReadResult::Failed);
        EXPECT_FALSE(device.write(std::vector<std::uint8_t>{1, 2}));
        EXPECT_TRUE(g_port.calls.empty()) << "nothing is called on a port that is not open";
    }
}

TEST_F(WinSerialDeviceTest, ASecondOpenLeavesTheOpenPortUntouched)
{
    ASSERT_TRUE(device.open(3, kt::line::parseLineSettings("19200,e,8,1")));
    g_port.calls.clear();
    // A second open is refused as AlreadyOpen without touching any port, and the first port keeps
    // 19200 and still writes.
    EXPECT_FALSE(device.open(4, kt::line::parseLineSettings("9600,n,8,1")));
    EXPECT_EQ(device.openError().kind, PortError::AlreadyOpen);
    EXPECT_TRUE(g_port.calls.empty());
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(g_port.dcb.BaudRate, 19200u);
    EXPECT_TRUE(device.write(std::vector<std::uint8_t>{0x09}));
    EXPECT_EQ(g_port.written, "\t");
}

TEST_F(WinSerialDeviceTest, PortNumbersBelowOneAreNoPorts)
{
    // INT_MIN is written as -2147483647 - 1 because 2147483648 does not fit an int literal. No
    // number below one reaches CreateFileA.
    for (const int number : {0, -1, -2147483647 - 1}) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(device.open(number, kt::line::parseLineSettings("19200,e,8,1")));
        EXPECT_TRUE(g_port.calls.empty());
    }
}

TEST_F(WinSerialDeviceTest, WritesSendEveryByteInOrder)
{
    ASSERT_TRUE(device.open(3, kt::line::parseLineSettings("19200,e,8,1")));
    // Bytes 0 to 254, so any lost, doubled or reordered byte shows in the comparison.
    std::vector<std::uint8_t> block(255);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i);
    const std::string expected(block.begin(), block.end());

    const struct {
        DWORD limit;
        std::size_t calls;
    } cases[] = {{0xFFFFFFFF, 1}, {100, 3}, {1, 255}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit);
        g_port.writeLimit = c.limit;
        g_port.written.clear();
        g_port.calls.clear();
        EXPECT_TRUE(device.write(block));
        EXPECT_EQ(g_port.written, expected);
        EXPECT_EQ(g_port.calls.size(), c.calls);
    }
    g_port.calls.clear();
    // An empty block succeeds without any WriteFile.
    EXPECT_TRUE(device.write({}));
    EXPECT_TRUE(g_port.calls.empty()) << "no bytes, no write";
}

TEST_F(WinSerialDeviceTest, AWriteThatTakesNothingEndsInsteadOfSpinning)
{
    ASSERT_TRUE(device.open(3, kt::line::parseLineSettings("19200,e,8,1")));
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "WriteFile fails" : "WriteFile takes no byte");
        g_port.writeFails = fails;
        // With limit 0 a call that succeeds takes no byte; the device must give up after that one
        // call rather than retry for ever.
        g_port.writeLimit = 0;
        g_port.calls.clear();
        EXPECT_FALSE(device.write(std::vector<std::uint8_t>{1, 2, 3}));
        EXPECT_EQ(g_port.calls.size(), 1u);
    }
    // Both failed writes are on the same open, so only one warning is logged.
    EXPECT_EQ(g_warnings.size(), 1u) << "one line per open, not one per write";
}

TEST_F(WinSerialDeviceTest, ReadsTellAByteFromNothingFromADeadPort)
{
    ASSERT_TRUE(device.open(3, kt::line::parseLineSettings("19200,e,8,1")));
    // 0x00 and 0xFF are included to show no byte value stands for "no data".
    g_port.input = {0x0A, 0x00, 0xFF};
    std::uint8_t value = 0x55;
    for (const std::uint8_t expected : {0x0A, 0x00, 0xFF}) {
        ASSERT_EQ(device.readByte(value), ReadResult::Byte);
        EXPECT_EQ(value, expected);
    }
    EXPECT_EQ(device.readByte(value), ReadResult::Empty);

    g_port.readFails = true;
    // Each failed read reports Failed, but the open logs the fault once.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(device.readByte(value), ReadResult::Failed);
    EXPECT_EQ(g_warnings.size(), 1u) << "one line per open, not one per read";

    device.close();
    // readFails is still set, so the new open's first read fails and logs again.
    ASSERT_TRUE(device.open(3, kt::line::parseLineSettings("19200,e,8,1")));
    EXPECT_EQ(device.readByte(value), ReadResult::Failed);
    EXPECT_EQ(g_warnings.size(), 2u) << "a new open logs again";
}

TEST_F(WinSerialDeviceTest, InputThatWaitedIsDroppedAtOpenAndOnRequestOnly)
{
    g_port.input = {0x0A, 0x30, 0x0D};
    ASSERT_TRUE(device.open(3, kt::line::parseLineSettings("19200,e,8,1")));
    std::uint8_t value = 0;
    // The three bytes waiting before the open were purged by it.
    EXPECT_EQ(device.readByte(value), ReadResult::Empty) << "a byte from before the open";

    g_port.input = {0x0A, 0x30};
    ASSERT_EQ(device.readByte(value), ReadResult::Byte);
    device.discardInput();
    EXPECT_EQ(device.readByte(value), ReadResult::Empty);
    // The Empty result came from a ReadFile on the port, not from a state kept by the device.
    EXPECT_EQ(g_port.calls.back(), "ReadFile");

    device.close();
    g_port.calls.clear();
    // On a closed device no PurgeComm is made.
    device.discardInput();
    EXPECT_TRUE(g_port.calls.empty()) << "nothing is called on a port that is not open";
}

TEST_F(WinSerialDeviceTest, DestroyingAnOpenDeviceRestoresAndCloses)
{
    const COMMTIMEOUTS before = g_port.timeouts;
    {
        WinSerialDevice scoped(fakeApi());
        ASSERT_TRUE(scoped.open(7, kt::line::parseLineSettings("9600,n,8,1")));
        g_port.calls.clear();
    }
    // Leaving scope restores state and time-outs and closes the handle, the same three calls as
    // close().
    EXPECT_EQ(g_port.calls, (Calls{"SetCommState", "SetCommTimeouts", "CloseHandle"}));
    EXPECT_TRUE(sameTimeouts(g_port.timeouts, before));
}

// A port's device-change message as a driver sends it, its name read no further than the size
// the sender gave; ports far above those the test machine has, so that none is present.
TEST(DeviceMessages, APortsMessageIsTakenAtItsWordWithinItsSize)
{
    DeviceMessages events;
    // Zeroed and aligned for DEV_BROADCAST_PORT_W, with room for the header and the whole name.
    alignas(DEV_BROADCAST_PORT_W) unsigned char bytes[64] = {};
    auto *port = reinterpret_cast<DEV_BROADCAST_PORT_W *>(bytes);
    port->dbcp_devicetype = DBT_DEVTYP_PORT;
    // The sizes below cover five wide characters after nameAt, so the name read is "COM20".
    const wchar_t name[] = L"COM201"; // its NUL and the "1" left outside the size
    std::memcpy(port->dbcp_name, name, sizeof name);
    const DWORD nameAt = offsetof(DEV_BROADCAST_PORT_W, dbcp_name);
    // Sets the size the sender declares, then passes the buffer's address as the message's integer
    // parameter.
    const auto send = [&](WPARAM what, DWORD size) {
        port->dbcp_size = size;
        return events.deviceChanged(what, reinterpret_cast<std::intptr_t>(bytes));
    };

    // A first arrival of a port is a change; the same arrival again is not.
    EXPECT_TRUE(send(DBT_DEVICEARRIVAL, nameAt + 5 * sizeof(wchar_t)));
    EXPECT_FALSE(send(DBT_DEVICEARRIVAL, nameAt + 5 * sizeof(wchar_t))) << "told twice";
    // A query before removal is not reported as a change.
    EXPECT_FALSE(send(DBT_DEVICEQUERYREMOVE, nameAt + 5 * sizeof(wchar_t)));
    // A size ending where the name starts gives an empty name, which is refused, as is a size
    // smaller than the header and a null parameter.
    EXPECT_FALSE(send(DBT_DEVICEREMOVECOMPLETE, nameAt)) << "no name";
    EXPECT_FALSE(send(DBT_DEVICEREMOVECOMPLETE, 2)) << "less than a header";
    EXPECT_FALSE(events.deviceChanged(DBT_DEVICEARRIVAL, 0));
    // take() hands over the changes queued so far; only the first arrival was queued.
    std::vector<DeviceChange> changes = events.take();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::Added);
    EXPECT_EQ(changes[0].device, "COM20");

    // The removal of the port that arrived is accepted and queued.
    EXPECT_TRUE(send(DBT_DEVICEREMOVECOMPLETE, nameAt + 5 * sizeof(wchar_t)));
    changes = events.take();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::Removed);
    // take() empties the queue, so a second call has nothing.
    EXPECT_TRUE(events.take().empty());
}
